/*
 * Keeps one asymmetric key pair per item tag in the keychain and hands it out, generating it when
 * a half is missing. makeKeyPair looks for both halves through retrieveExistingKey; if one is
 * absent, it clears what remains and generates both anew. Lookups and deletions build their
 * queries in labelledQuery, which must name the same type, tag, group and labels that
 * makeNewKeyPair stores. The encryption type given at construction decides key type, key size and
 * algorithm. Failed lookups and generations are logged, sent to the metrics collector and thrown
 * as VelkEncryptionError, while deleteKey answers false instead of throwing.
 */
#include "Authenticator/Manager/Storage/KeychainManager.h"

#include <utility>
#include <vector>

#include "Authenticator/Utils/Logger.h"
#include "Platform/Encoding.h"

namespace quarnel {
namespace {

constexpr const char* kKeychainLogCategory = "Encryption Keys";

// A tag that is not valid UTF-8 gives none, which later blocks generation and deletion. A suffix
// holding the byte 0xFF is such a case, because that byte never occurs in UTF-8.
std::optional<platform::Bytes> tagDataFor(const std::string& itemTag) {
    if (!platform::encoding::isValidUtf8(itemTag)) return std::nullopt;
    return platform::bytesFromString(itemTag);
}

// This mapping, keyTypeFor and keySizeFor must agree, since a key works only with algorithms of
// its own type. Each treats every value other than eceisAESGCM as RSA, so a new EncryptionType
// needs a branch in all three.
platform::KeyAlgorithm algorithmFor(EncryptionType type) {
    return type == EncryptionType::eceisAESGCM ? platform::kSecKeyAlgorithmECIESEncryptionCofactorX963SHA256AESGCM
                                               : platform::kSecKeyAlgorithmRSAEncryptionOAEPSHA512AESGCM;
}

platform::KeyType keyTypeFor(EncryptionType type) {
    return type == EncryptionType::eceisAESGCM ? platform::kSecAttrKeyTypeECSECPrimeRandom
                                               : platform::kSecAttrKeyTypeRSA;
}

// Sizes are in bits: eceisAESGCM gives a 256-bit elliptic curve key, rsaAESGCM a 2048-bit RSA key.
int keySizeFor(EncryptionType type) {
    return type == EncryptionType::eceisAESGCM ? 256 : 2048;
}

// The switch has no default, so a compiler can warn when a new kind lacks a name; the last return
// serves values outside the enumeration.
const char* kindName(VelkEncryptionError::Kind kind) {
    switch (kind) {
        case VelkEncryptionError::Kind::accessControlFailed:
            return "accessControlFailed";
        case VelkEncryptionError::Kind::failedToSignJWTSignature:
            return "failedToSignJWTSignature";
        case VelkEncryptionError::Kind::generalEncryptionError:
            return "generalEncryptionError";
        case VelkEncryptionError::Kind::keyGenerationFailed:
            return "keyGenerationFailed";
        case VelkEncryptionError::Kind::algorithmNotSupported:
            return "algorithmNotSupported";
    }
    return "unknown";
}

}  // namespace

// The position of the kind in the enumeration becomes the platform error code, so
// keyGenerationFailed has code 3; reordering the kinds would change the codes. The base class is
// initialized first and takes a copy of the message, which is why the message may be moved into
// the member afterwards.
VelkEncryptionError::VelkEncryptionError(Kind kind, std::int32_t status, std::string message,
                                         std::shared_ptr<const platform::Error> underlying)
    : platform::Error(kDomain, static_cast<std::int64_t>(kind), message, {}, std::move(underlying)),
      kind_(kind),
      status_(status),
      message_(std::move(message)) {}

// This kind takes neither a status nor an underlying error; its status is always -1.
VelkEncryptionError VelkEncryptionError::accessControlFailed(std::string message) {
    return VelkEncryptionError(Kind::accessControlFailed, -1, std::move(message), nullptr);
}
VelkEncryptionError VelkEncryptionError::failedToSignJWTSignature(std::string message, std::int32_t status,
                                                                  std::shared_ptr<const platform::Error> underlying) {
    return VelkEncryptionError(Kind::failedToSignJWTSignature, status, std::move(message), std::move(underlying));
}
VelkEncryptionError VelkEncryptionError::generalEncryptionError(std::string message, std::int32_t status,
                                                                std::shared_ptr<const platform::Error> underlying) {
    return VelkEncryptionError(Kind::generalEncryptionError, status, std::move(message), std::move(underlying));
}
VelkEncryptionError VelkEncryptionError::keyGenerationFailed(std::string message, std::int32_t status,
                                                             std::shared_ptr<const platform::Error> underlying) {
    return VelkEncryptionError(Kind::keyGenerationFailed, status, std::move(message), std::move(underlying));
}
VelkEncryptionError VelkEncryptionError::algorithmNotSupported(std::string message, std::int32_t status,
                                                               std::shared_ptr<const platform::Error> underlying) {
    return VelkEncryptionError(Kind::algorithmNotSupported, status, std::move(message), std::move(underlying));
}

// The status is left out for accessControlFailed, where it carries no information. The message is
// inserted as it is, so quotes inside it are not escaped.
std::string VelkEncryptionError::debugDescription() const {
    if (kind_ == Kind::accessControlFailed) return std::string(kindName(kind_)) + "(message: \"" + message_ + "\")";
    return std::string(kindName(kind_)) + "(status: " + std::to_string(status_) + ", message: \"" + message_ + "\")";
}

// Two accessControlFailed errors are equal even when their messages differ. For the other kinds
// the message counts: two keyGenerationFailed errors that both have status -1 are unequal if one
// text ends in -25308 and the other in -25291.
bool VelkEncryptionError::operator==(const VelkEncryptionError& other) const {
    if (kind_ != other.kind_) return false;
    if (kind_ == Kind::accessControlFailed) return true;
    return status_ == other.status_ && message_ == other.message_;
}

// EncryptionManager puts these strings into its error messages. The list is wider than what this
// class uses: algorithmFor picks only the ECIES algorithm with SHA256 and the RSA OAEP one.
std::string algorithmIdentifier(platform::KeyAlgorithm algorithm) {
    switch (algorithm) {
        case platform::KeyAlgorithm::eciesEncryptionCofactorX963SHA256AESGCM:
            return "algid:encrypt:ECIES:ECDHC:X963SHA256:AESGCM";
        case platform::KeyAlgorithm::eciesEncryptionCofactorVariableIVX963SHA512AESGCM:
            return "algid:encrypt:ECIES:ECDHC:X963SHA512:AESGCM-KDFIV";
        case platform::KeyAlgorithm::rsaEncryptionOAEPSHA512AESGCM:
            return "algid:encrypt:RSA:OAEP:SHA512:AESGCM";
        case platform::KeyAlgorithm::ecdsaSignatureMessageX962SHA256:
            return "algid:sign:ECDSA:message-X962:SHA256";
        case platform::KeyAlgorithm::rsaSignatureMessagePKCS1v15SHA256:
            return "algid:sign:RSA:message-PKCS1v15:SHA256";
        case platform::KeyAlgorithm::rsaSignatureDigestPKCS1v15SHA256:
            return "algid:sign:RSA:digest-PKCS1v15:SHA256";
        case platform::KeyAlgorithm::rsaSignatureDigestPKCS1v15SHA384:
            return "algid:sign:RSA:digest-PKCS1v15:SHA384";
        case platform::KeyAlgorithm::rsaSignatureDigestPKCS1v15SHA512:
            return "algid:sign:RSA:digest-PKCS1v15:SHA512";
    }
    return "algid:unknown";
}

// Members are initialized in the order the class declares them, and some depend on earlier ones:
// tagData_ reads itemTag_, and canUseSecureEnclave_ reads keyAlgorithm_. Keep that order when
// adding or moving fields. With the suffix "records" the tag becomes "com.velk.macqn.records".
KeychainManager::KeychainManager(const std::string& tagSuffix, platform::KeychainAccessibility accessibility,
                                 EncryptionType encryptionType, std::optional<std::string> accessGroup,
                                 std::shared_ptr<platform::Keychain> keychain,
                                 std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                 std::shared_ptr<MetricsCollectorProtocol> metricsCollector)
    : log_(std::move(log)),
      metricsCollector_(std::move(metricsCollector)),
      accessGroup_(std::move(accessGroup)),
      accessibility_(accessibility),
      itemTag_(kTagPrefix + tagSuffix),
      tagData_(tagDataFor(itemTag_)),
      encryptionType_(encryptionType),
      keyAlgorithm_(algorithmFor(encryptionType)),
      // Keys could only go to secure hardware with the ECIES algorithm, and this machine has none: the keychain
      // refuses a Secure Enclave token, so asking LocalAuthentication would only make every generation fail on a
      // machine with a fingerprint reader.
      canUseSecureEnclave_(prefersSecureEnclaveStorage_ &&
                           keyAlgorithm_ == platform::kSecKeyAlgorithmECIESEncryptionCofactorX963SHA256AESGCM &&
                           platform::Keychain::isSecureEnclaveAvailable()),
      keychain_(std::move(keychain)) {}

// call_once lets several threads make the first call together: one resolves the keychain and the
// others wait for it. Other methods must go through this accessor, because keychain_ itself may
// still be null before then.
platform::Keychain& KeychainManager::keychain() {
    std::call_once(keychainResolved_, [this] {
        if (!keychain_) keychain_ = platform::Keychain::standard();
    });
    return *keychain_;
}

platform::KeychainQuery KeychainManager::labelledQuery(const char* label) const {
    platform::KeychainQuery query;
    query.itemClass = platform::kSecClassKey;
    // The key type is part of the match, so a pair stored under the same tag with the other
    // encryption type is neither found nor deleted.
    query.keyType = keyTypeFor(encryptionType_);
    if (accessGroup_) query.accessGroup = accessGroup_;
    // The labels are the same for every tag, so the tag is what separates one pair from another.
    // Without it a deletion could reach keys of other tags, which is why both deleting paths check
    // tagData_ first.
    if (tagData_) query.applicationTag = tagData_;
    query.useDataProtectionKeychain = true;
    query.returnRef = true;
    query.label = label;
    return query;
}

void KeychainManager::reportStatus(UsageEventName event, platform::OSStatus status) {
    // The collector is optional; without one the status still reaches the log through the caller.
    if (metricsCollector_) metricsCollector_->trackEvent(event, "error", {{"osstatus", std::to_string(status)}}, nullptr);
}

// Nothing stored is removed here, so a caller that wants a single pair under the tag has to clear
// the old halves first, as makeKeyPair does.
AsymmetricKeyPair KeychainManager::makeNewKeyPair() {
    if (!tagData_) {
        const std::string message = "Item context is not encodable in UTF-8";
        VELK_LOG_ERROR(log_, kKeychainLogCategory, message);
        throw VelkEncryptionError::keyGenerationFailed(message);
    }
    platform::KeyGenerationParameters parameters;
    parameters.keyType = keyTypeFor(encryptionType_);
    parameters.keySizeInBits = keySizeFor(encryptionType_);
    parameters.attributes.accessGroup = accessGroup_;
    parameters.attributes.applicationTag = tagData_;
    parameters.privateKeyAttributes.isPermanent = true;
    parameters.privateKeyAttributes.label = kPrivateLabel;
    parameters.privateKeyAttributes.applicationTag = tagData_;
    parameters.publicKeyAttributes.isPermanent = true;
    parameters.publicKeyAttributes.label = kPublicLabel;
    parameters.publicKeyAttributes.applicationTag = tagData_;
    // The public half is always readable after the first unlock, whatever the private half's class.
    parameters.publicKeyAttributes.accessible = platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
    // The accessibility class travels in one of two ways: inside an access control object for a
    // hardware key, or as a plain attribute for a software key.
    if (canUseSecureEnclave_) {
        if (auto access = platform::SecAccessControl::createWithFlags(accessibility_,
                                                                      platform::kSecAccessControlPrivateKeyUsage)) {
            parameters.privateKeyAttributes.accessControl = access.value();
        }
        parameters.attributes.tokenId = platform::kSecAttrTokenIDSecureEnclave;
    } else {
        parameters.privateKeyAttributes.accessible = accessibility_;
    }
    parameters.useDataProtectionKeychain = true;

    auto generated = keychain().createRandomKey(parameters);
    // Generation yields the private key, and the public half is derived from it. Both steps must
    // succeed before a pair is returned.
    std::optional<platform::KeyRef> publicKey;
    platform::OSStatus status = platform::errSecSuccess;
    if (generated) {
        publicKey = generated.value().copyPublicKey();
    } else {
        status = static_cast<platform::OSStatus>(generated.error().code());
    }
    if (!generated || !publicKey) {
        // Generation can succeed and still give no public key. The status would then read as
        // success, so errSecAllocate takes its place and the log and metrics show a failure.
        if (status == platform::errSecSuccess) status = platform::errSecAllocate;
        const std::string message = "Key pair generation failed. OSStatus " + std::to_string(status);
        VELK_LOG_ERROR(log_, kKeychainLogCategory, message);
        reportStatus(UsageEventName::appDBKeyCreationError, status);
        throw VelkEncryptionError::keyGenerationFailed(message);
    }
    return AsymmetricKeyPair(*publicKey, generated.value());
}

std::optional<platform::KeyRef> KeychainManager::retrieveExistingKey(bool isPublic) {
    std::vector<platform::KeychainItem> items;
    const platform::OSStatus status = keychain().copyMatching(labelledQuery(isPublic ? kPublicLabel : kPrivateLabel),
                                                              &items);
    // An absent item is a normal answer, not an error. No items, or a first item without a key
    // reference, both count as no key; if several match, the first is used.
    if (status == platform::errSecSuccess || status == platform::errSecItemNotFound) {
        if (items.empty() || !items.front().key) return std::nullopt;
        return items.front().key;
    }
    const std::string message = "Failed to find the key in keychain. OSStatus " + std::to_string(status);
    VELK_LOG_ERROR(log_, kKeychainLogCategory, message);
    reportStatus(UsageEventName::appDBKeyRetrievalError, status);
    // For a locked keychain the message ends in "OSStatus -25308" and status() stays -1, while the
    // underlying error carries -25308. classifyAppKeyFailure needs that underlying error to answer
    // unavailable rather than failed.
    throw VelkEncryptionError::keyGenerationFailed(
        message, -1, std::make_shared<platform::Error>(platform::keychainStatusError(status)));
}

void KeychainManager::deleteLeftoverHalves() {
    // The first half that cannot be removed ends the loop with an exception, so the private half
    // is not touched when the public one resists.
    for (const char* label : {kPublicLabel, kPrivateLabel}) {
        platform::KeychainQuery query = labelledQuery(label);
        query.returnRef = false;
        const platform::OSStatus status = keychain().deleteMatching(query);
        // Not found is expected here, since on a first run neither half exists.
        if (status != platform::errSecSuccess && status != platform::errSecItemNotFound) {
            // Generating beside a half that could not be removed would pair halves of two pairs.
            const std::string message = "Failed to remove the remaining key. OSStatus " + std::to_string(status);
            VELK_LOG_ERROR(log_, kKeychainLogCategory, message);
            reportStatus(UsageEventName::appDBKeyDeletionError, status);
            throw VelkEncryptionError::keyGenerationFailed(message);
        }
    }
}

AsymmetricKeyPair KeychainManager::makeKeyPair() {
    // A lookup that fails throws out of this method before anything is deleted. That matters: a
    // locked keychain must not be taken for an empty one, or a good pair would be replaced and the
    // data encrypted with it could no longer be decrypted.
    if (auto publicKey = retrieveExistingKey(true)) {
        if (auto privateKey = retrieveExistingKey(false)) return AsymmetricKeyPair(*publicKey, *privateKey);
    }
    VELK_LOG_INFO(log_, kKeychainLogCategory,
                  "Creating new key-pair tag as " + itemTag_ + " and label as private: " + kPrivateLabel +
                      " and public: " + kPublicLabel);
    // Without a usable tag nothing is deleted, and makeNewKeyPair then throws for that same
    // reason.
    if (tagData_) deleteLeftoverHalves();
    return makeNewKeyPair();
}

// Success is the only status that gives true. As the keychain starts empty afterwards, the next
// makeKeyPair finds no halves and generates a pair.
bool KeychainManager::setAsideUnopenableKeychain() {
    const platform::OSStatus status = keychain().setAsideAfterLostMasterKey();
    if (status == platform::errSecSuccess) {
        VELK_LOG_WARNING(log_, kKeychainLogCategory, "The keychain that no master key opened was set aside");
    }
    return status == platform::errSecSuccess;
}

bool KeychainManager::deleteKey() {
    VELK_LOG_INFO(log_, kKeychainLogCategory, "Deleting the stored key-pair");
    if (!tagData_) {
        VELK_LOG_ERROR(log_, kKeychainLogCategory, "TagData is nil, cannot delete the stored key-pair");
        return false;
    }
    // Both deletions run before either status is judged, so a failure on the public half does not
    // keep the private half in place.
    const platform::OSStatus publicStatus = keychain().deleteMatching(labelledQuery(kPublicLabel));
    const platform::OSStatus privateStatus = keychain().deleteMatching(labelledQuery(kPrivateLabel));
    // Unlike in deleteLeftoverHalves, not found counts as a failure here. If only the private half
    // exists, it is deleted and the answer is still false. When both deletions fail, only the
    // public status is logged and reported.
    if (publicStatus != platform::errSecSuccess) {
        VELK_LOG_ERROR(log_, kKeychainLogCategory,
                       "Error deleting public key with OSStatus " + std::to_string(publicStatus));
        reportStatus(UsageEventName::appDBKeyDeletionError, publicStatus);
        return false;
    }
    if (privateStatus != platform::errSecSuccess) {
        VELK_LOG_ERROR(log_, kKeychainLogCategory,
                       "Error deleting private key with OSStatus " + std::to_string(privateStatus));
        reportStatus(UsageEventName::appDBKeyDeletionError, privateStatus);
        return false;
    }
    return true;
}

bool keychainAnswers(KeychainManager& keychainManager) {
    // Every status other than readable gives false, so a caller that must tell a locked keychain
    // from a lost one should call checkAppKeys itself.
    return checkAppKeys(keychainManager) == AppKeyStatus::readable;  // failures are logged and reported by the lookup
}

}  // namespace quarnel
