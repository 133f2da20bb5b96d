#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Date.h"
#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserMediationType.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/UserVerificationChallengeRequirement.h"

namespace quarnel {

// What a challenge-request token's payload says, read before the token is validated: which org sent it, which
// page asked for it and what the org expects of the user. Nothing here is checked: every decision that depends on
// the challenge being genuine waits for the validation (JWTValidator).
struct Challenge {
    std::optional<std::string> appInstanceName;
    std::optional<std::string> requestReferrer;
    // The referrer as an org URL: https, the host in lower case, a port kept, nothing else.
    std::optional<std::string> requestReferrerDomain;
    std::optional<std::string> transactionId;
    std::string orgID;   // "orgId"
    std::string orgURL;  // "iss"
    velk::sdk::_UserMediationType userMediation = velk::sdk::_UserMediationType::unknown;
    velk::sdk::UserVerificationChallengeRequirement userVerification =
        velk::sdk::UserVerificationChallengeRequirement::unknown;

    // The payload of a compact token (three parts, the second lenient base64url), or none when it does not
    // decode. Logs nothing itself.
    static std::optional<Challenge> fromToken(std::string_view token);

    // Strict: "orgId" and "iss" texts; the other keys texts, missing or null; unknown keys ignored. A value of
    // another kind anywhere fails the whole payload (platform::json::DecodingError).
    static Challenge decode(const platform::json::Json& payload);
};

// When a compact challenge-request token expires: its payload's "exp" (whole seconds since 1970), or none when the
// payload does not decode or has no such number. Read unchecked like the challenge: it means something only once
// the token has validated, which requires "exp".
std::optional<platform::Date> challengeExpiry(std::string_view token);

}  // namespace quarnel
