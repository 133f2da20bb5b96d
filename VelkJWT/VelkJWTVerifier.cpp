/*
 * Answers each claim question with yes or no and leaves the choice of error to the caller. The
 * functions keep no state, and only the issuer check uses the network. An expectation that is
 * absent passes, except in hasMatchingValue, where a missing side fails.
 */
#include "VelkJWT/VelkJWTVerifier.h"

#include <algorithm>
#include <exception>

#include "VelkJWT/RequestsAPI.h"

namespace velk::jwt {

bool VelkJWTVerifier::hasValidIssuer(const std::optional<std::string>& issuer,
                                     const std::optional<std::string>& validIssuer,
                                     std::shared_ptr<platform::HttpSession> session) {
    if (!validIssuer) return true;
    if (!issuer) return false;
    std::optional<std::string> discovered;
    try {
        discovered = RequestsAPI::discoveredIssuer(*validIssuer, std::move(session));
    } catch (const std::exception&) {
        // An unreachable document leaves the configured issuer to compare with.
    }
    // A discovered issuer replaces the configured one: a token naming the configured text is
    // refused when the document names another.
    return *issuer == discovered.value_or(*validIssuer);
}

bool VelkJWTVerifier::hasValidAudience(const std::optional<std::vector<std::string>>& audience,
                                       const std::optional<std::string>& validAudience) {
    if (!validAudience) return true;
    if (!audience || audience->empty()) return false;
    return std::find(audience->begin(), audience->end(), *validAudience) != audience->end();
}

bool VelkJWTVerifier::hasExpired(const std::optional<platform::Date>& date, const std::optional<std::int64_t>& leeway) {
    return hasExpired(date, leeway, platform::Date::now());
}

bool VelkJWTVerifier::hasExpired(const std::optional<platform::Date>& date, const std::optional<std::int64_t>& leeway,
                                 platform::Date now) {
    if (!date) return false;
    const double tolerance = leeway ? static_cast<double>(*leeway) : 0.0;
    // Leeway extends the token's life: with expiry 1000 and leeway 60, a clock at 1060 compares
    // 1000 > 1000 and passes, while 1061 is expired.
    return now.addingTimeInterval(-tolerance) > *date;
}

bool VelkJWTVerifier::hasIssuedInFuture(const std::optional<platform::Date>& date,
                                        const std::optional<std::int64_t>& leeway) {
    return hasIssuedInFuture(date, leeway, platform::Date::now());
}

bool VelkJWTVerifier::hasIssuedInFuture(const std::optional<platform::Date>& date,
                                        const std::optional<std::int64_t>& leeway, platform::Date now) {
    if (!date) return false;
    const double tolerance = leeway ? static_cast<double>(*leeway) : 0.0;
    // Here leeway moves the clock forward: for date 1000 and leeway 60, 940 is accepted and 939 is
    // too early.
    return now.addingTimeInterval(tolerance) < *date;
}

bool VelkJWTVerifier::hasValidNonce(const std::string& nonce, const std::optional<std::string>& validNonce) {
    return !validNonce || nonce == *validNonce;
}

bool VelkJWTVerifier::hasMatchingValue(const std::optional<std::string>& value,
                                       const std::optional<std::string>& expected) {
    // Two absent values do not match, so a demanded value that is not text, which the validator
    // passes as absent, is never met.
    return value && expected && *value == *expected;
}

}  // namespace velk::jwt
