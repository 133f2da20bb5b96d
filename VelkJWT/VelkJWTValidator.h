#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Date.h"
#include "Platform/KeyRef.h"
#include "Platform/Value.h"
#include "VelkJWT/PublicKeyStorageProtocol.h"
#include "VelkJWT/RSAKey.h"
#include "VelkJWT/RequestsAPI.h"
#include "VelkJWT/Utils.h"
#include "VelkJWT/ValidationOptions.h"
#include "VelkJWT/VelkJWTVerificationType.h"

namespace velk::jwt {

// Decides whether an org's compact token is acceptable: form and type, algorithm (RS256, RS384, RS512), the
// registered claims that the option set selects, every further claim the option map demands, and the RSA
// signature with the org's key for the token's key id.
//
// Keys are cached under tags bound to the issuer they were fetched for ("com.velk.jwt.", a digest of the
// "iss" option, ".", the key id), in the key store when one is set, else in the keychain; the newest cached
// key is recorded under "com.velk.jwt.keys" and recording another removes the one recorded before.
//
// isValid blocks its thread for any fetch (5-second time-out each), so it must not run on the delegate queue
// of its session, the main queue or the shared worker pool: a queue with threads of its own.
class VelkJWTValidator {
public:
    static constexpr const char* kKeyTagPrefix = "com.velk.jwt.";
    static constexpr const char* kKeyRecordIdentifier = "com.velk.jwt.keys";

    // The option map: "issuer" and "audience" become "iss" and "aud" (one trailing "/" removed); "exp" and
    // "iat" are set to false when absent. Keys come from the org's published key set.
    explicit VelkJWTValidator(platform::ValueDictionary options);
    // The same, with a key the caller holds; it is used for tokens whose "kid" matches its own.
    VelkJWTValidator(platform::ValueDictionary options, JWKDictionary jwk);
    // The same, verifying every token with the given key.
    VelkJWTValidator(platform::ValueDictionary options, platform::KeyRef key);

    // True when the token passes every selected check; otherwise throws VelkJWTVerificationError,
    // VelkAPIError, or the error of the key import or key store. Never answers false.
    bool isValid(const std::string& token) const;

    const platform::ValueDictionary& validatorOptions() const { return validatorOptions_; }
    VelkJWTVerificationType validationType() const { return validationType_; }
    const std::optional<JWKDictionary>& jwk() const { return jwk_; }
    const std::optional<platform::KeyRef>& key() const { return key_; }

    // The verification key for the key id: cached, else downloaded through the issuer's discovery document
    // and key set. A cached key last found in the key set a day ago or more is looked up there again first:
    // a key id no longer published is dropped and refused (noKey); an org that cannot be reached leaves the
    // cached key in use. Throws VelkAPIError.
    RSAKey getKey(const std::string& kid) const;
    // Builds the key from a JWK's "n" and "e", stores it and records it as the newest. Throws
    // VelkJWTVerificationError invalidModulusOrExponent when they are missing or the key is not one to verify
    // with (Utils::isUsableSigningKey), or the error of the key import or key store.
    RSAKey createKey(const JWKDictionary& jwk, const std::string& kid) const;
    // Records the tag as the newest cached key. Never fails: problems are reported on standard output.
    void cacheKey(const std::string& tag) const;
    // The tag of the key with this id, for the "iss" option's issuer.
    std::string keyTag(const std::string& kid) const;

    // Where keys are cached; null: the keychain.
    std::shared_ptr<PublicKeyStorageProtocol> keyStorageManager;
    ValidationOptions validationOptionsSet = ValidationOptions::allOptions;
    // The clock of the time checks and of the key cache's age; null: the system clock.
    std::shared_ptr<const platform::Clock> clock;
    // The session of the issuer check and the key downloads: RequestsAPI's when the validator is made.
    std::shared_ptr<platform::HttpSession> session = RequestsAPI::urlSession();

private:
    VelkJWTValidator(platform::ValueDictionary options, VelkJWTVerificationType type, std::optional<JWKDictionary> jwk,
                     std::optional<platform::KeyRef> key);

    std::optional<std::string> textOption(const std::string& name) const;
    bool optionIsTrue(const std::string& name) const;
    platform::Date currentDate() const;
    RSAKey verificationKey(const std::optional<std::string>& kid) const;

    platform::ValueDictionary validatorOptions_;
    // "com.velk.jwt.<digest of the issuer>.": the options never change, so it is made once.
    std::string keyTagPrefix_;
    VelkJWTVerificationType validationType_;
    std::optional<JWKDictionary> jwk_;
    std::optional<platform::KeyRef> key_;
};

}  // namespace velk::jwt
