#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.h"
#include "Platform/HttpSession.h"

namespace velk::jwt {

// The claim rules of token validation. Dates compare by instant; being exactly at a limit is neither expired
// nor issued in the future. The date rules read the system clock unless given "now".
class VelkJWTVerifier {
public:
    // No expected issuer: yes. No issuer: no. Otherwise the issuer must equal the "issuer" member of the
    // expected issuer's discovery document (a blocking GET), or the expected issuer itself when that fetch
    // fails or the document has no such member. A null session is RequestsAPI's.
    static bool hasValidIssuer(const std::optional<std::string>& issuer, const std::optional<std::string>& validIssuer,
                               std::shared_ptr<platform::HttpSession> session = nullptr);
    // No expected audience: yes. No or an empty list: no. Otherwise the list must hold it.
    static bool hasValidAudience(const std::optional<std::vector<std::string>>& audience,
                                 const std::optional<std::string>& validAudience);
    // No date: no. Otherwise now - leeway after the date.
    static bool hasExpired(const std::optional<platform::Date>& date, const std::optional<std::int64_t>& leeway);
    static bool hasExpired(const std::optional<platform::Date>& date, const std::optional<std::int64_t>& leeway,
                           platform::Date now);
    // No date: no. Otherwise now + leeway before the date.
    static bool hasIssuedInFuture(const std::optional<platform::Date>& date, const std::optional<std::int64_t>& leeway);
    static bool hasIssuedInFuture(const std::optional<platform::Date>& date, const std::optional<std::int64_t>& leeway,
                                  platform::Date now);
    // No expected nonce: yes. Otherwise the two must be equal.
    static bool hasValidNonce(const std::string& nonce, const std::optional<std::string>& validNonce);
    // Both present and equal.
    static bool hasMatchingValue(const std::optional<std::string>& value, const std::optional<std::string>& expected);
};

}  // namespace velk::jwt
