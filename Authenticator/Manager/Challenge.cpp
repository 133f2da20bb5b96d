#include "Authenticator/Manager/Challenge.h"

#include <vector>

#include "Authenticator/Utils/OutsideJSON.h"
#include "Authenticator/Utils/URLUtil.h"
#include "VelkJWT/Utils.h"

namespace quarnel {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The JSON payload of a compact token (three parts, the second lenient base64url); throws
// platform::json::DecodingError when it is not JSON, none when the token has no readable payload part.
std::optional<platform::json::Json> payloadOf(std::string_view token) {
    const auto parts = split(token, '.');
    if (parts.size() < 3) return std::nullopt;
    const auto payload = velk::jwt::Utils::base64URLDecode(std::string(parts[1]));
    if (!payload) return std::nullopt;
    return parseOutsideJSON(*payload);
}

}  // namespace

Challenge Challenge::decode(const platform::json::Json& payload) {
    using namespace platform::json;
    if (!payload.is_object()) throw DecodingError("the challenge payload is not a JSON object");
    Challenge challenge;
    challenge.appInstanceName = optionalString(payload, "appInstanceName");
    challenge.requestReferrer = optionalString(payload, "requestReferrer");
    challenge.transactionId = optionalString(payload, "transactionId");
    challenge.orgID = requireString(payload, "orgId");
    challenge.orgURL = requireString(payload, "iss");
    if (const auto mediation = optionalString(payload, "userMediation")) {
        challenge.userMediation = velk::sdk::userMediationTypeFromRawValue(*mediation);
    }
    if (const auto verification = optionalString(payload, "userVerification")) {
        challenge.userVerification = velk::sdk::userVerificationChallengeRequirementFromRawValue(*verification);
    }
    if (challenge.requestReferrer) {
        if (const auto domain = URLUtil::parseOrgURL(*challenge.requestReferrer)) {
            challenge.requestReferrerDomain = domain->string();
        }
    }
    return challenge;
}

std::optional<Challenge> Challenge::fromToken(std::string_view token) {
    try {
        const auto payload = payloadOf(token);
        if (!payload) return std::nullopt;
        return decode(*payload);
    } catch (const platform::json::DecodingError&) {
        return std::nullopt;
    }
}

std::optional<platform::Date> challengeExpiry(std::string_view token) {
    try {
        const auto payload = payloadOf(token);
        if (!payload || !payload->is_object()) return std::nullopt;
        const auto expiry = platform::json::optionalInt64(*payload, "exp");
        if (!expiry) return std::nullopt;
        return platform::Date(static_cast<double>(*expiry));
    } catch (const platform::json::DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace quarnel
