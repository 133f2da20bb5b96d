/*
 * Reads the payload of a compact challenge token before anything has validated it. Both token
 * readers go through payloadOf, which cuts out the second part and parses it as JSON; fromToken
 * then hands the result to the strict decode, while challengeExpiry picks out one number. Decoding
 * errors stop at these two readers and become an empty result, whereas a direct caller of decode
 * gets the exception.
 */
#include "Authenticator/Manager/Challenge.h"

#include "Authenticator/Utils/OutsideJSON.h"
#include "Authenticator/Utils/URLUtil.h"
#include "Authenticator/Utils/UnvalidatedTokenPayload.h"

namespace quarnel {

namespace {

// The JSON payload of a compact token (three parts, the second lenient base64url); throws
// platform::json::DecodingError when it is not JSON, none when the token has no readable payload part.
std::optional<platform::json::Json> payloadOf(std::string_view token) {
    const auto payload = unvalidatedTokenPayload(token, 3, PayloadDecoding::skippingUnknownCharacters);
    if (!payload) return std::nullopt;
    return parseOutsideJSON(*payload);
}

}  // namespace

Challenge Challenge::decode(const platform::json::Json& payload) {
    using namespace platform::json;
    // Checked before any key is read, so an array or a bare text fails with this message.
    if (!payload.is_object()) throw DecodingError("the challenge payload is not a JSON object");
    Challenge challenge;
    challenge.appInstanceName = optionalString(payload, "appInstanceName");
    challenge.requestReferrer = optionalString(payload, "requestReferrer");
    challenge.transactionId = optionalString(payload, "transactionId");
    // The required texts throw when missing, and since the challenge is returned at the end, a
    // caller never sees one half filled.
    challenge.orgID = requireString(payload, "orgId");
    challenge.orgURL = requireString(payload, "iss");
    // An absent key skips the conversion and leaves the member's default, unknown;
    // userVerification below works the same way.
    if (const auto mediation = optionalString(payload, "userMediation")) {
        challenge.userMediation = velk::sdk::userMediationTypeFromRawValue(*mediation);
    }
    if (const auto verification = optionalString(payload, "userVerification")) {
        challenge.userVerification = velk::sdk::userVerificationChallengeRequirementFromRawValue(*verification);
    }
    if (challenge.requestReferrer) {
        // A referrer that does not parse as an org URL is no error: requestReferrer keeps the raw
        // text and requestReferrerDomain stays empty.
        if (const auto domain = URLUtil::parseOrgURL(*challenge.requestReferrer)) {
            challenge.requestReferrerDomain = domain->string();
        }
    }
    return challenge;
}

std::optional<Challenge> Challenge::fromToken(std::string_view token) {
    try {
        // Inside the try because payloadOf throws on text that is not JSON, just as decode does on
        // a wrong kind.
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
        // Unlike decode, a payload that is not an object gives none here without an exception.
        if (!payload || !payload->is_object()) return std::nullopt;
        const auto expiry = platform::json::optionalInt64(*payload, "exp");
        if (!expiry) return std::nullopt;
        // An "exp" of 1700000000 becomes the date that many seconds after 1970; a double holds
        // whole seconds of this size exactly.
        return platform::Date(static_cast<double>(*expiry));
    } catch (const platform::json::DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace quarnel
