#include "VelkJWT/VelkJWTValidator.h"

#include <array>
#include <cmath>
#include <string_view>

#include "Platform/Crypto.h"
#include "Platform/Encoding.h"
#include "Platform/SystemLog.h"
#include "VelkJWT/JSONWebToken.h"
#include "VelkJWT/KeyFetchTimes.h"
#include "VelkJWT/RSAPKCS1.h"
#include "VelkJWT/RequestsAPI.h"
#include "VelkJWT/VelkJWTVerificationError.h"
#include "VelkJWT/VelkJWTVerifier.h"
#include "VelkJWT/VelkKeychain.h"

namespace velk::jwt {

namespace {

using platform::Value;
using platform::ValueDictionary;

// Option keys the validator reads itself; every other key demands a claim value.
constexpr std::array<std::string_view, 7> kReservedOptions = {"iss", "aud", "exp", "iat", "leeway", "nonce", "typ"};

bool isReserved(const std::string& key) {
    return std::find(kReservedOptions.begin(), kReservedOptions.end(), key) != kReservedOptions.end();
}

void rename(ValueDictionary& options, const std::string& from, const std::string& to) {
    const auto it = options.find(from);
    if (it == options.end()) return;
    Value value = it->second;
    if (const std::string* text = value.ifString()) value = Utils::removeTrailingSlash(*text);
    options.erase(it);
    options[to] = std::move(value);
}

ValueDictionary renamedOptions(ValueDictionary options) {
    rename(options, "issuer", "iss");
    rename(options, "audience", "aud");
    options.try_emplace("exp", false);
    options.try_emplace("iat", false);
    return options;
}

// Transport codes that mean the network is not there: timed out, connection lost, not connected.
bool isOfflineCode(std::int64_t code) {
    return code == -1001 || code == -1005 || code == -1009;
}

// What the key source reports for a failure on the way to the org's key: its own errors as they are, the
// offline codes as offline, everything else as no discovery document.
VelkAPIError keySourceError(const std::exception& error) {
    if (const auto* apiError = dynamic_cast<const VelkAPIError*>(&error)) return *apiError;
    if (const auto* platformError = dynamic_cast<const platform::Error*>(&error);
        platformError && isOfflineCode(platformError->code())) {
        return VelkAPIError::offline();
    }
    return VelkAPIError::noWellKnown();
}

// RFC 7519 time claims: when present, a finite JSON number (a NumericDate). The typed readers take anything
// else as absent, which would let a token with "exp" written as text never expire.
bool hasOnlyNumericDates(const JSONWebToken::Payload& payload) {
    for (const char* name : {"exp", "nbf", "iat"}) {
        const auto member = payload.jsonPayload.find(name);
        if (member == payload.jsonPayload.end()) continue;
        if (!member->second.is_number() || !std::isfinite(member->second.get<double>())) return false;
    }
    return true;
}

// The token's header as JSON (discarded when it is not JSON), read once for the checks below and the key id.
// RFC 7515 4.1.11: a header naming extensions in "crit" must be refused unless all are understood; this
// library understands none.
bool namesCriticalExtensions(const JSONObject& header) {
    return header.contains("crit");
}

void logCachingError(const std::exception& error) {
    const auto* platformError = dynamic_cast<const platform::Error*>(&error);
    platform::SystemLog::write(
        platform::SystemLog::Priority::error, "com.velk.quarnel", "VelkJWT",
        "Error caching key: " + (platformError ? platformError->description() : std::string(error.what())));
}

}  // namespace

VelkJWTValidator::VelkJWTValidator(ValueDictionary options, VelkJWTVerificationType type,
                                   std::optional<JWKDictionary> jwk, std::optional<platform::KeyRef> key)
    : validatorOptions_(renamedOptions(std::move(options))),
      validationType_(type),
      jwk_(std::move(jwk)),
      key_(std::move(key)) {
    // Bound to the issuer, so that a key fetched for one org never verifies another org's token that reuses
    // its key id. Sixteen bytes of the digest keep tags short and still unambiguous.
    const std::string issuer = textOption("iss").value_or(std::string());
    platform::Bytes digest =
        platform::crypto::digest(platform::crypto::DigestAlgorithm::sha256, platform::bytesFromString(issuer));
    digest.resize(16);
    keyTagPrefix_ = std::string(kKeyTagPrefix) + platform::encoding::hexLower(digest) + ".";
}

VelkJWTValidator::VelkJWTValidator(ValueDictionary options)
    : VelkJWTValidator(std::move(options), VelkJWTVerificationType::JWK, std::nullopt, std::nullopt) {}

VelkJWTValidator::VelkJWTValidator(ValueDictionary options, JWKDictionary jwk)
    : VelkJWTValidator(std::move(options), VelkJWTVerificationType::JWK, std::move(jwk), std::nullopt) {}

VelkJWTValidator::VelkJWTValidator(ValueDictionary options, platform::KeyRef key)
    : VelkJWTValidator(std::move(options), VelkJWTVerificationType::RSAKey, std::nullopt, std::move(key)) {}

std::optional<std::string> VelkJWTValidator::textOption(const std::string& name) const {
    const auto it = validatorOptions_.find(name);
    if (it == validatorOptions_.end()) return std::nullopt;
    if (const std::string* text = it->second.ifString()) return *text;
    return std::nullopt;
}

bool VelkJWTValidator::optionIsTrue(const std::string& name) const {
    const auto it = validatorOptions_.find(name);
    if (it == validatorOptions_.end()) return false;
    const bool* flag = it->second.ifBool();
    return flag && *flag;
}

bool VelkJWTValidator::isValid(const std::string& token) const {
    // 1. Form and type.
    const std::string expectedType = textOption("typ").value_or("JWT");
    std::optional<JSONWebToken> parsed;
    try {
        parsed.emplace(token, expectedType);
    } catch (const std::exception&) {
        throw VelkJWTVerificationError::malformedJWT();
    }
    const JSONWebToken& jwt = *parsed;
    const JSONWebToken::Payload& payload = jwt.payload();
    const JSONObject& header = jwt.header();
    if (namesCriticalExtensions(header) || !hasOnlyNumericDates(payload)) throw VelkJWTVerificationError::malformedJWT();

    // 2. Algorithm, whatever the option set holds.
    const std::string algorithmName = jwt.signatureAlgorithm().name();
    const auto hashFunction = Utils::rsaHashFunction(algorithmName);
    if (!hashFunction) throw VelkJWTVerificationError::nonSupportedAlg(algorithmName);

    // 3. Issuer.
    if (validationOptionsSet.contains(ValidationOptions::issuer) &&
        !VelkJWTVerifier::hasValidIssuer(payload.issuer(), textOption("iss"), session)) {
        throw VelkJWTVerificationError::invalidIssuer();
    }

    // 4. Audience.
    if (validationOptionsSet.contains(ValidationOptions::audience) &&
        !VelkJWTVerifier::hasValidAudience(payload.audience(), textOption("aud"))) {
        throw VelkJWTVerificationError::invalidAudience();
    }

    // 5 and 6. Expiry and issue time, each only when its option is true as well.
    std::optional<std::int64_t> leeway;
    if (const auto it = validatorOptions_.find("leeway"); it != validatorOptions_.end() && it->second.ifInteger()) {
        leeway = *it->second.ifInteger();
    }
    const platform::Date now = currentDate();
    if (validationOptionsSet.contains(ValidationOptions::expiration) && optionIsTrue("exp") &&
        VelkJWTVerifier::hasExpired(payload.expirationTime(), leeway, now)) {
        throw VelkJWTVerificationError::expiredJWT();
    }
    if (validationOptionsSet.contains(ValidationOptions::issuedAt) && optionIsTrue("iat") &&
        VelkJWTVerifier::hasIssuedInFuture(payload.issuedAt(), leeway, now)) {
        throw VelkJWTVerificationError::issuedInFuture();
    }
    // Not before: whatever the options, a token is never accepted before its "nbf" (RFC 7519 4.1.5), under
    // the issue time's rule and error.
    if (VelkJWTVerifier::hasIssuedInFuture(payload.notBefore(), leeway, now)) {
        throw VelkJWTVerificationError::issuedInFuture();
    }

    // 7. Nonce, when both the token and the options hold one.
    if (validationOptionsSet.contains(ValidationOptions::nonce)) {
        const auto tokenNonce = payload["nonce"];
        const auto expectedNonce = textOption("nonce");
        if (tokenNonce && tokenNonce->is_string() && expectedNonce &&
            !VelkJWTVerifier::hasValidNonce(tokenNonce->get<std::string>(), expectedNonce)) {
            throw VelkJWTVerificationError::invalidNonce();
        }
    }

    // 8. Every further demanded claim, whatever the option set holds.
    for (const auto& [name, demanded] : validatorOptions_) {
        if (isReserved(name)) continue;
        const auto claim = payload[name];
        const std::optional<std::string> actual =
            claim && claim->is_string() ? std::optional(claim->get<std::string>()) : std::nullopt;
        const std::optional<std::string> expected =
            demanded.ifString() ? std::optional(*demanded.ifString()) : std::nullopt;
        if (!VelkJWTVerifier::hasMatchingValue(actual, expected))
            throw VelkJWTVerificationError::invalidClaim(demanded);
    }

    // 9. Signature.
    if (!validationOptionsSet.contains(ValidationOptions::signature)) return true;
    const RSAKey verifier = verificationKey(Utils::keyIdentifier(header));
    if (jwt.signatureAlgorithm() != SignatureAlgorithm::rsassa_PKCS1(*hashFunction)) {
        throw VelkJWTVerificationError::invalidSignature();
    }
    // The signing input: the token as read, up to the dot before the signature.
    const std::string_view signingInput = std::string_view(token).substr(0, token.rfind('.'));
    const platform::Bytes input(signingInput.begin(), signingInput.end());
    if (!RSAPKCS1VerifierLinux(verifier.value, *hashFunction).verify(input, jwt.signature())) {
        throw VelkJWTVerificationError::invalidSignature();
    }
    return true;
}

RSAKey VelkJWTValidator::verificationKey(const std::optional<std::string>& kid) const {
    if (validationType_ == VelkJWTVerificationType::RSAKey) {
        if (!key_) throw VelkJWTVerificationError::invalidSignature();
        return RSAKey(*key_);
    }
    if (!kid) throw VelkJWTVerificationError::noKIDFromJWT();
    if (jwk_ && !jwk_->empty()) {
        if (const auto held = jwk_->find("kid"); held != jwk_->end()) {
            if (held->second != *kid) throw VelkJWTVerificationError::invalidKID();
            if (auto cached = RSAKey::storedKeyIfAny(keyTag(*kid), keyStorageManager.get())) return *cached;
            return createKey(*jwk_, *kid);
        }
    }
    return getKey(*kid);
}

std::string VelkJWTValidator::keyTag(const std::string& kid) const {
    return keyTagPrefix_ + kid;
}

platform::Date VelkJWTValidator::currentDate() const {
    return clock ? clock->now() : platform::Date::now();
}

RSAKey VelkJWTValidator::getKey(const std::string& kid) const {
    const std::string tag = keyTag(kid);
    const KeyFetchTimes fetchTimes(keyStorageManager.get());
    const platform::Date now = currentDate();
    const std::optional<RSAKey> cached = RSAKey::storedKeyIfAny(tag, keyStorageManager.get());
    if (cached && fetchTimes.isFresh(tag, now)) return *cached;

    // No key, or one that was last confirmed too long ago: ask the org. An org that cannot be reached leaves
    // what it published last in use; an org whose key set no longer holds the key id has withdrawn the key.
    std::optional<Json> keys;
    try {
        const auto issuer = textOption("iss");
        if (!issuer) throw VelkAPIError::noWellKnown();
        const auto document = RequestsAPI::discoveryDocument(*issuer, session);
        if (!document) throw VelkAPIError::noWellKnown();
        const auto jwksURI = RequestsAPI::jwksURI(*document);
        if (!jwksURI) throw VelkAPIError::noJWKSEndpoint();
        keys = Utils::keySet(*jwksURI, session);
    } catch (const std::exception& error) {
        if (cached) return *cached;
        throw keySourceError(error);
    }
    if (!keys) {
        if (cached) return *cached;
        throw VelkAPIError::noKey();
    }
    const auto jwk = Utils::key(kid, *keys);
    if (!jwk) {
        if (cached) {
            RSAKey::deleteKeyIfAny(tag, keyStorageManager.get());
            fetchTimes.forget(tag);
        }
        throw VelkAPIError::noKey();
    }
    try {
        RSAKey key = createKey(*jwk, kid);
        fetchTimes.record(tag, now);
        return key;
    } catch (const std::exception& error) {
        throw keySourceError(error);
    }
}

RSAKey VelkJWTValidator::createKey(const JWKDictionary& jwk, const std::string& kid) const {
    const auto member = [&](const char* name) -> std::optional<std::string> {
        const auto it = jwk.find(name);
        if (it == jwk.end()) return std::nullopt;
        return it->second;
    };
    const auto modulus = Utils::base64URLDecode(member("n"));
    const auto exponent = Utils::base64URLDecode(member("e"));
    if (!modulus || !exponent || !Utils::isUsableSigningKey(jwk, *modulus, *exponent)) {
        throw VelkJWTVerificationError::invalidModulusOrExponent();
    }
    const std::string tag = keyTag(kid);
    RSAKey key = RSAKey::importKey(*modulus, *exponent, tag, keyStorageManager.get());
    cacheKey(tag);
    return key;
}

void VelkJWTValidator::cacheKey(const std::string& tag) const {
    PublicKeyStorageProtocol* store = keyStorageManager.get();
    if (!store) {
        VelkKeychain::cacheKeyTag(tag);
        return;
    }
    std::optional<platform::Bytes> record;
    try {
        record = store->data(kKeyRecordIdentifier);
    } catch (const std::exception&) {
        // No record yet.
    }
    if (record && !record->empty()) {
        const std::string previous =
            platform::encoding::isValidUtf8(*record) ? platform::stringFromBytes(*record) : std::string();
        // Recording the tag that is already recorded must not remove the key just stored under it.
        if (previous != tag) {
            try {
                store->deleteWith(previous);
            } catch (const std::exception& error) {
                logCachingError(error);
                return;
            }
            RSAKey::deleteKeyIfAny(previous);
            KeyFetchTimes(store).forget(previous);
        }
    }
    try {
        store->save(platform::bytesFromString(tag), kKeyRecordIdentifier);
    } catch (const std::exception& error) {
        logCachingError(error);
    }
}

}  // namespace velk::jwt
