/*
 * Creates, finds, deletes and health-checks the elliptic-curve key pairs a device signs with, and
 * works out the team identifier its keychain items belong to. The key operations build their
 * queries through one helper, so a pair stored under a tag is found again by the same class, tag
 * and access group. Generation depends on its order of steps, because old and new pairs briefly
 * share a tag. The health check runs the ordinary lookup with a silent authentication context and
 * then tries a signature. The team lookup is static and keeps its result in one mutex-guarded
 * cache.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"

#include <limits>
#include <mutex>
#include <string>

#include "Platform/KeychainStatus.h"
#include "Platform/SystemLog.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"

namespace velk::sdk {

namespace {

using platform::KeychainQuery;
using platform::OSStatus;

// A key item of the tag, in the data-protection keychain. The access group is added by each operation.
KeychainQuery keyItemQueryWithoutGroup(const std::string& tag) {
    KeychainQuery query;
    query.itemClass = platform::kSecClassKey;
    query.setApplicationTag(tag);
    // Creation, lookup and deletion all take this flag from here, so on macOS they address the
    // same keychain and not the older file-based one.
    query.useDataProtectionKeychain = true;
    return query;
}

// The status a failed keychain or key call reported as its error code.
OSStatus statusOf(const platform::Error& error) {
    // The error's domain is not looked at, so this suits only errors whose code is a keychain
    // status.
    return static_cast<OSStatus>(error.code());
}

}  // namespace

VelkCryptoManager::VelkCryptoManager(std::string accessGroupId, std::shared_ptr<SecKeyHelper> secKeyHelper,
                                     std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                     std::shared_ptr<platform::Keychain> keychain)
    : accessGroupId_(std::move(accessGroupId)),
      secKeyHelper_(std::move(secKeyHelper)),
      logger_(std::move(logger)),
      keychain_(std::move(keychain)) {}

KeychainQuery VelkCryptoManager::keyItemQuery(const std::string& tag) const {
    KeychainQuery query = keyItemQueryWithoutGroup(tag);
    if (!accessGroupId_.empty()) query.accessGroup = accessGroupId_;
    return query;
}

std::uint64_t VelkCryptoManager::accessControlFlags(
    bool useSecureEnclave, bool useBiometrics, const std::optional<BiometricEnrollmentSettings>& biometricSettings) {
    std::uint64_t flags = 0;
    if (useBiometrics) {
        // Settings passed while useBiometrics is false have no effect. This assigns, so the Secure
        // Enclave bit has to be added afterwards: both switches on and no settings give
        // BiometryCurrentSet | PrivateKeyUsage.
        flags =
            biometricSettings ? biometricSettings->accessControlFlags : platform::kSecAccessControlBiometryCurrentSet;
    }
    if (useSecureEnclave) flags |= platform::kSecAccessControlPrivateKeyUsage;
    return flags;
}

// Callers rely on this never returning: generate reads created.value() and *publicKey right after
// the checks that call it.
void VelkCryptoManager::failGeneration(OSStatus status) const {
    VELK_LOG_ERROR(logger_, "Key generation failed",
                   "Error: private key generation failed, OSStatus:" + std::to_string(status));
    throw SecurityError::keyGenFailed(status, "private key generation failed");
}

// The requested key type is not consulted: every pair is a 256-bit elliptic-curve key. The handle
// returned is the public half; the private one is fetched later through get with the same tag.
platform::KeyRef VelkCryptoManager::generate(platform::KeyType /*keyPairWith*/, const std::string& tag,
                                             bool useSecureEnclave, bool useBiometrics, bool isAccessibleOnOtherDevice,
                                             const std::optional<BiometricEnrollmentSettings>& biometricSettings) {
    const std::uint64_t flags = accessControlFlags(useSecureEnclave, useBiometrics, biometricSettings);
    // Either class lets the key be used while the device is locked, once it has been unlocked
    // after a restart. The ThisDeviceOnly variant also keeps the item from moving to another
    // device through a backup.
    const auto accessibility = isAccessibleOnOtherDevice ? platform::kSecAttrAccessibleAfterFirstUnlock
                                                         : platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
    // The settings supply 64-bit flags. A value too large for the platform's type is refused with
    // errSecParam, since a plain cast would drop high bits and could create a key with weaker
    // protection than was asked for.
    auto accessControl = flags > std::numeric_limits<platform::SecAccessControlCreateFlags>::max()
                             ? platform::Result<platform::SecAccessControl, platform::Error>::failure(
                                   platform::keychainStatusError(platform::errSecParam))
                             : platform::SecAccessControl::createWithFlags(
                                   accessibility, static_cast<platform::SecAccessControlCreateFlags>(flags));
    if (!accessControl) {
        VELK_LOG_ERROR(logger_, "Set access control failed", "Cannot set access control");
        throw SecurityError::keyGenFailed(statusOf(accessControl.error()), "Failed to set access control");
    }

    // The tag's earlier key pairs, told apart from the new one by their public key's hash. They are removed
    // only once the new pair exists, so a failed generation never loses the key the tag held.
    KeychainQuery earlierQuery = keyItemQuery(tag);
    // All matches are wanted, as a keychain search otherwise returns a single one, and the
    // attributes carry the label that the deletion loop needs.
    earlierQuery.matchLimit = platform::kSecMatchLimitAll;
    earlierQuery.returnAttributes = true;
    std::vector<platform::KeychainItem> earlierItems;
    const OSStatus listed = keychain_->copyMatching(earlierQuery, &earlierItems);
    // Not found is the normal result for a tag used for the first time. Any other failure stops
    // here, before a key has been created.
    if (listed != platform::errSecSuccess && listed != platform::errSecItemNotFound) failGeneration(listed);

    platform::KeyGenerationParameters parameters;
    // The access group goes into these outer attributes only; the private-key attributes below
    // repeat the tag without it.
    parameters.attributes = keyItemQuery(tag);
    if (useSecureEnclave) parameters.attributes.tokenId = platform::kSecAttrTokenIDSecureEnclave;
    parameters.keyType = platform::kSecAttrKeyTypeECSECPrimeRandom;
    parameters.keySizeInBits = 256;
    parameters.privateKeyAttributes = keyItemQueryWithoutGroup(tag);
    // Permanent means the private key is stored in the keychain; otherwise it would exist only as
    // long as its handle and get could not find it.
    parameters.privateKeyAttributes.isPermanent = true;
    parameters.privateKeyAttributes.accessControl = accessControl.value();
    parameters.useDataProtectionKeychain = true;

    auto created = keychain_->createRandomKey(parameters);
    if (!created) failGeneration(statusOf(created.error()));
    const platform::Bytes newKeyLabel = created.value().applicationLabel();
    // The label narrows a deletion to one pair. The tag alone would match old and new keys
    // together, and removing the old ones would take the new one too.
    auto pairQuery = [&](const platform::Bytes& label) {
        KeychainQuery query = keyItemQuery(tag);
        query.applicationLabel = label;
        return query;
    };

    // Read before any old pair is deleted, so a new key whose public half is unavailable costs the
    // tag nothing.
    const auto publicKey = created.value().copyPublicKey();
    if (!publicKey) {
        // The generation fails either way; a new key that could not be removed is replaced by the next one.
        (void)keychain_->deleteMatching(pairQuery(newKeyLabel));
        failGeneration(-1);
    }

    bool replaced = false;
    for (const auto& item : earlierItems) {
        // An item without a label cannot be singled out for deletion, so it is left alone, as is
        // anything carrying the new key's own label.
        if (!item.attributes || !item.attributes->applicationLabel ||
            *item.attributes->applicationLabel == newKeyLabel) {
            continue;
        }
        const OSStatus deleted = keychain_->deleteMatching(pairQuery(*item.attributes->applicationLabel));
        // Not found is tolerated, as the pair may have gone since the listing, but it does not
        // count as a replacement. If it is the outcome for every item, nothing is logged.
        if (deleted == platform::errSecSuccess) {
            replaced = true;
        } else if (deleted != platform::errSecItemNotFound) {
            // Two keys under one tag would make reads ambiguous: keep the earlier key, drop the new one.
            (void)keychain_->deleteMatching(pairQuery(newKeyLabel));
            failGeneration(deleted);
        }
    }
    if (replaced) VELK_LOG_INFO(logger_, "Existing key deleted", "tag: " + tag);
    return *publicKey;
}

// True only when something was deleted: a tag that holds no key gives false, just as a keychain
// failure does.
bool VelkCryptoManager::deleteKeyPair(const std::string& tag) {
    return keychain_->deleteMatching(keyItemQuery(tag)) == platform::errSecSuccess;
}

std::optional<platform::KeyRef> VelkCryptoManager::get(CryptoKeyType keyOf, const std::string& tag,
                                                       const std::shared_ptr<platform::LAContext>& context) {
    // Only the private key is searched for; the public half is derived from its handle. Every
    // failed search gives no value, so callers cannot tell a missing key from a refused search.
    KeychainQuery query = keyItemQuery(tag);
    query.returnRef = true;
    query.authenticationContext = context;
    std::vector<platform::KeychainItem> items;
    if (keychain_->copyMatching(query, &items) != platform::errSecSuccess || items.empty() || !items.front().key) {
        return std::nullopt;
    }
    const platform::KeyRef& privateKey = *items.front().key;
    if (keyOf == CryptoKeyType::publicKey) return privateKey.copyPublicKey();
    return privateKey;
}

CryptoKeyAvailability VelkCryptoManager::checkPrivateKeyAvailability(const std::string& tag) {
    auto context = std::make_shared<platform::LAContext>();
    // Without this the check could bring up a biometric or passcode prompt; with it, a key that
    // needs the user fails at once with a recognisable error.
    context->setInteractionNotAllowed(true);
    const auto key = get(CryptoKeyType::privateKey, tag, context);
    if (!key) {
        VELK_LOG_ERROR(logger_, "Private Key Not Found", "Key with tag " + tag + " could not be found in the keychain");
        return {CryptoKeyState::lost, DeviceAuthenticatorError::securityError(
                                          SecurityError::generalEncryptionError(-1, nullptr, "Private Key Not Found"))};
    }

    // The key layer reports every failed signature with an error, so a failure is never taken for success.
    auto signature = key->createSignature(platform::kSecKeyAlgorithmECDSASignatureMessageX962SHA256, {});
    if (signature) return {CryptoKeyState::available, std::nullopt};

    const auto reported = std::make_shared<const platform::Error>(signature.error());
    auto explanation = DeviceAuthenticatorError::securityError(SecurityError::fromSigningError(reported));
    // Codes have meaning only within their domain: -8 is a biometry lockout from local
    // authentication, but the same number from another domain must count as a lost key.
    const bool localAuthentication = reported->domain() == platform::kLAErrorDomain;
    // The key is there and only needs the user.
    if (localAuthentication && reported->code() == platform::LAErrorNotInteractive) {
        // Available can come with an error, so callers should decide by the state and not by
        // whether an error is present.
        return {CryptoKeyState::available, std::move(explanation)};
    }
    VELK_LOG_ERROR(
        logger_, "Private Key Local Authentication Error: " + rendering::error(*reported),
        "Key with tag " + tag + " failed health check with Local Authentication Error: " + reported->description());
    const bool lockedOut = localAuthentication && reported->code() == platform::LAErrorBiometryLockout;
    return {lockedOut ? CryptoKeyState::lockedOut : CryptoKeyState::lost, std::move(explanation)};
}

std::optional<std::string> VelkCryptoManager::lookUpTeamId(platform::Keychain& keychain) {
    KeychainQuery query;
    query.itemClass = platform::kSecClassGenericPassword;
    query.account = "bundleSeedID";
    query.service = std::string();
    // The same query serves the search, the add and the deletion. Asking for attributes makes the
    // first two report the access group the item is in.
    query.returnAttributes = true;

    std::vector<platform::KeychainItem> items;
    OSStatus status = keychain.copyMatching(query, &items);
    if (status == platform::errSecItemNotFound) {
        platform::KeychainItem added;
        status = keychain.add(query, &added);
        // Puts a fresh item where a found one would be, so the code below reads both cases alike.
        // A failed add is caught by the status check that follows.
        items = {added};
    }
    if (status != platform::errSecSuccess) {
        platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "DeviceSDK",
                                   "Error getting TeamID via Keychain: " + platform::keychainStatusMessage(status));
        return std::nullopt;
    }
    // The probe item only exists to learn the group; one left behind is found and reused next time.
    (void)keychain.deleteMatching(query);

    if (items.empty() || !items.front().attributes || !items.front().attributes->accessGroup) return std::nullopt;
    const std::string& accessGroup = *items.front().attributes->accessGroup;
    // The prefix ends at the first dot: "ABCDE12345.com.example.app" gives "ABCDE12345". A group
    // with no dot is returned whole, because find then yields npos.
    return accessGroup.substr(0, accessGroup.find('.'));
}

std::optional<std::string> VelkCryptoManager::teamId(const std::shared_ptr<platform::Keychain>& keychain) {
    struct Cache {
        std::mutex mutex;
        std::weak_ptr<platform::Keychain> keychain;
        std::optional<std::string> teamId;
    };
    // Allocated once and never destroyed, so calls made while the process is shutting down still
    // find a valid mutex.
    static auto* cache = new Cache();
    // Held during the lookup as well, so simultaneous first callers wait for one probe instead of
    // adding and deleting the same item against each other.
    std::lock_guard lock(cache->mutex);
    // A keychain that has gone can share its address with a new one, which lock() tells apart.
    if (cache->keychain.lock() != keychain) {
        // There is a single slot: asking for keychains A, B and A again performs three lookups.
        // The weak reference stored with the result does not keep the keychain alive.
        cache->teamId = lookUpTeamId(*keychain);
        cache->keychain = keychain;
    }
    return cache->teamId;
}

}  // namespace velk::sdk
