#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.h"
#include "Platform/HttpTypes.h"
#include "Platform/KeyRef.h"
#include "Platform/Url.h"
#include "Platform/Value.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkUserConsentValue.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignalsModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/IntegrationData.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserMediationType.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/UserVerificationChallengeRequirement.h"
#include "VelkJWT/JSONWebToken.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// An org's signed sign-in challenge ("velk-devicebind+jwt" for device challenges, "velk-pushbind+jwt" for
// push): decoded and type-checked when made, validated against the org's published keys on request, and the
// source of the device's signed answer.
//
// Every claim is read when the object is made and never changes afterwards, so an object may be read from any
// thread. Validation and answer generation run on the caller's thread; validation may fetch the org's keys.
class VelkBindJWT {
public:
    using StringMap = std::map<std::string, std::string>;
    using Logger = std::shared_ptr<velk::logger::VelkLoggerProtocol>;

    static constexpr const char* kLogEventName = "VelkBindJWT";

    // The claims the generic claim reader knows, by their JSON names.
    enum class Claim {
        typ,
        orgId,
        nonce,
        iss,
        aud,
        iat,
        exp,
        verificationUri,
        mdmAttestationIssuers,
        keyTypes,
        transactionId,
        signals,
        integrations,
        signalProviders,
        method,
        appInstanceName,
        loginHint,
        userId,
        userVerification,
        userMediation,
        authenticatorEnrollmentId,
        requestReferrer,
    };

    // The enrolled method a challenge is for: "unknown", "signed_nonce", "push".
    enum class MethodType { unknown, signedNonce, push };
    // A kind of device key: "unknown", "proofOfPossession", "userVerification".
    enum class KeyType { unknown, proofOfPossession, userVerification };

    // Decodes the token and reads its claims. The eight required claims ("orgId", "nonce", "verificationUri",
    // "iss", "aud", "iat", "exp", "transactionId", read in that order) must be present with their JSON types;
    // the optional ones fall back to their defaults. A header "typ" must equal jwtType (letter case aside); a
    // header without one is accepted. Throws SecurityError::jwtError: "Invalid JWT structure", "<claim> claim
    // isn't present in JWT payload" or "verificationUri claim is invalid in JWT payload".
    //
    // accessGroupId names the user-defaults suite of the org-key cache; the clock (null: the system's) serves
    // the validation's time checks and the answer's times.
    VelkBindJWT(std::string_view string, std::optional<std::string> accessGroupId, bool validatePayload,
                StringMap customizableHeaders, std::string jwtType, std::int64_t allowedClockSkewInSeconds,
                Logger logger, std::shared_ptr<const platform::Clock> clock = nullptr);
    virtual ~VelkBindJWT() = default;

    // Required claims.
    const velk::jwt::JSONWebToken& jwt() const { return jwt_; }
    const std::string& nonce() const { return required_.nonce; }
    const platform::Url& verificationURL() const { return required_.verificationURL; }
    const std::string& orgId() const { return required_.orgId; }
    const std::string& iss() const { return required_.iss; }
    const std::string& aud() const { return required_.aud; }
    std::int64_t iat() const { return required_.iat; }
    std::int64_t exp() const { return required_.exp; }
    const std::string& transactionId() const { return required_.transactionId; }

    // What the caller gave.
    const std::string& jwtType() const { return jwtType_; }
    const std::optional<std::string>& accessGroupId() const { return accessGroupId_; }
    const std::string& rawChallenge() const { return rawChallenge_; }
    bool validatePayload() const { return validatePayload_; }
    std::int64_t allowedClockSkewInSeconds() const { return allowedClockSkewInSeconds_; }
    const StringMap& customizableHeaders() const { return customizableHeaders_; }
    const Logger& logger() const { return logger_; }

    // Optional claims: a claim that is absent, null or not wholly of its JSON type gives the default.
    const std::vector<std::string>& signals() const { return signals_; }
    const std::vector<StringMap>& requestedSignalIntegrations() const { return requestedSignalIntegrations_; }
    const std::vector<StringMap>& requestedSignalProviders() const { return requestedSignalProviders_; }
    const std::vector<velk::jwt::Json>& mdmAttestationIssuers() const { return mdmAttestationIssuers_; }
    // Texts that name no key type are dropped.
    const std::vector<KeyType>& keyTypes() const { return keyTypes_; }
    MethodType methodType() const { return methodType_; }
    const std::optional<std::string>& appInstanceName() const { return appInstanceName_; }
    const std::optional<std::string>& loginHint() const { return loginHint_; }
    const std::optional<std::string>& userId() const { return userId_; }
    // Present whenever the claim is a text; a text outside the known ones gives unknown.
    const std::optional<UserVerificationChallengeRequirement>& userVerification() const { return userVerification_; }
    const std::optional<_UserMediationType>& userMediation() const { return userMediation_; }
    const std::optional<std::string>& authenticatorEnrollmentId() const { return authenticatorEnrollmentId_; }
    const std::optional<std::string>& requestReferrer() const { return requestReferrer_; }

    // Checks the token's type, algorithm (RS256, RS384, RS512), expiry and issue time (with the allowed clock
    // skew) and signature, with the org's key found through `issuer`'s discovery document (and cached in the
    // access group's suite). The issuer only locates the keys: the token's own "iss" is not compared, and
    // neither are "aud" and "nonce". Does nothing when validatePayload is false. Throws SecurityError::jwtError
    // with the validator's text ("JWT verification failed" when it has none).
    virtual void validate(const std::string& issuer) const;

    // The device's signed answer (ES256, "typ" of this challenge, "kid" as given): see VelkDeviceBindJWTPayload
    // for its claims; "aud" is this challenge's "iss", "tx" its transaction and "nonce" its nonce. Throws the
    // token generator's error.
    virtual std::string generateDeviceChallengeResponseJWT(
        const platform::KeyRef& key, const std::string& enrollmentId, const std::string& sub,
        const std::string& methodEnrollmentId, const std::string& kid, const DeviceSignalsModel& signals,
        const std::optional<StringMap>& context, const std::optional<std::vector<_IntegrationData>>& integrations,
        const std::optional<std::vector<_IntegrationData>>& signalProviders, KeyType keyType,
        const std::vector<std::string>& amr) const;

    // Validates a token with the given options and preset key, caching keys in the access group's suite.
    virtual void validateJWT(const std::string& token, const platform::ValueDictionary& options,
                             const StringMap& presetKey, const Logger& logger) const;

    // The answer's context: "userConsent" always; "originHeader" when the sign-in request came with an
    // Origin header; "transactionType" "CIBA" when the challenge's "challengeContext" says exactly that,
    // "LOGIN" otherwise.
    StringMap responseContext(VelkUserConsentValue userConsent,
                              const std::optional<platform::HttpHeaders>& requestHeaders) const;

    // The generic claim reader: the claim as T (std::string, or std::int64_t for a JSON number with an integer
    // value). Logs and throws SecurityError::jwtError("<claim> claim isn't present in JWT payload") when the
    // claim is absent, null or of another type.
    template <typename T>
    static T get(Claim claim, const velk::jwt::JSONWebToken& from, const Logger& logger);

    // The "name" of each map that has one, in order.
    static std::vector<std::string> integrationNames(const std::vector<StringMap>& from);

private:
    // Members in the order the claims are read, which decides the error of a token that lacks several.
    struct RequiredClaims {
        std::string orgId;
        std::string nonce;
        platform::Url verificationURL;
        std::string iss;
        std::string aud;
        std::int64_t iat;
        std::int64_t exp;
        std::string transactionId;
    };

    static velk::jwt::JSONWebToken decode(std::string_view string, std::string_view jwtType, const Logger& logger);
    static RequiredClaims readRequiredClaims(const velk::jwt::JSONWebToken& jwt, const Logger& logger);
    void readOptionalClaims();

    velk::jwt::JSONWebToken jwt_;
    RequiredClaims required_;
    std::string jwtType_;
    std::optional<std::string> accessGroupId_;
    std::string rawChallenge_;
    bool validatePayload_ = true;
    std::int64_t allowedClockSkewInSeconds_ = 0;
    StringMap customizableHeaders_;

    std::vector<std::string> signals_;
    std::vector<StringMap> requestedSignalIntegrations_;
    std::vector<StringMap> requestedSignalProviders_;
    std::vector<velk::jwt::Json> mdmAttestationIssuers_;
    std::vector<KeyType> keyTypes_;
    MethodType methodType_ = MethodType::unknown;
    std::optional<std::string> appInstanceName_;
    std::optional<std::string> loginHint_;
    std::optional<std::string> userId_;
    std::optional<UserVerificationChallengeRequirement> userVerification_;
    std::optional<_UserMediationType> userMediation_;
    std::optional<std::string> authenticatorEnrollmentId_;
    std::optional<std::string> requestReferrer_;
    bool isCIBA_ = false;

    Logger logger_;
    std::shared_ptr<const platform::Clock> clock_;
};

template <>
std::string VelkBindJWT::get<std::string>(Claim claim, const velk::jwt::JSONWebToken& from, const Logger& logger);
template <>
std::int64_t VelkBindJWT::get<std::int64_t>(Claim claim, const velk::jwt::JSONWebToken& from, const Logger& logger);

const char* toString(VelkBindJWT::Claim claim);
const char* rawValue(VelkBindJWT::MethodType type);
const char* rawValue(VelkBindJWT::KeyType type);
// Exact matches only; anything else gives no value.
std::optional<VelkBindJWT::MethodType> methodTypeFromRawValue(std::string_view text);
std::optional<VelkBindJWT::KeyType> keyTypeFromRawValue(std::string_view text);

}  // namespace velk::sdk
