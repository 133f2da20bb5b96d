/*
 * Stores, reads and wipes byte values in an application group's defaults suite, with optional
 * encryption through the key pair provider. Nothing caches the suite: save, data, keys and the
 * wipe each open it again through initializeUserDefaults, which throws instead of returning null.
 * Writes encrypt before touching the suite, and reads fetch before decrypting. Both paths can end
 * in cleanupUserDefaults, which empties the suite and then deletes the key pair. Reports to the
 * crash-reporting object go through postReport and do not hold up the calling operation.
 */
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"

#include <utility>

#include "Authenticator/Utils/Logger.h"
#include "Platform/Dispatch.h"
#include "Platform/KeychainStatus.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace quarnel {
namespace {

constexpr const char* kUserDefaultsLogCategory = "Storage Management";

using velk::sdk::StorageError;

}  // namespace

// The initialisers depend on the declaration order of the fields: encryptionManager_ takes the
// already set kprovider_, not the moved-from parameter, and log is copied there before the last
// initialiser moves it. Reordering the fields in the class would break this.
UserDefaultsManager::UserDefaultsManager(std::string appGroupId, std::shared_ptr<KeyPairProviderProtocol> kprovider,
                                         std::shared_ptr<CrashReportingProtocol> crashReportingManager,
                                         std::shared_ptr<velk::logger::VelkLoggerProtocol> log)
    : appGroupId_(std::move(appGroupId)),
      keychainSharingGroupID_(kKeychainSharingGroupID),
      kprovider_(std::move(kprovider)),
      encryptionManager_(kprovider_, log),
      crashReportingManager_(std::move(crashReportingManager)),
      log_(std::move(log)) {}

// Static, so a key store can be built before any manager exists. It uses the fixed sharing group
// constant, not an instance's appGroupId_.
std::shared_ptr<KeychainManager> UserDefaultsManager::makeRecordKeyStore(
    std::shared_ptr<platform::Keychain> keychain, std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
    std::shared_ptr<MetricsCollectorProtocol> metricsLogger) {
    return std::make_shared<KeychainManager>(kKeyTagSuffix, platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
                                             EncryptionType::eceisAESGCM, std::string(kKeychainSharingGroupID),
                                             std::move(keychain), std::move(log), std::move(metricsLogger));
}

std::shared_ptr<platform::UserDefaults> UserDefaultsManager::initializeUserDefaults() {
    auto suite = platform::UserDefaults::suite(appGroupId_);
    if (!suite) {
        VELK_LOG_ERROR(log_, kUserDefaultsLogCategory, "Failure to initialize user defaults");
        throw velk::sdk::DeviceAuthenticatorError::storageError(StorageError::missingAppGroupEntitlement());
    }
    return suite;
}

// Scans the whole suite and compares key names only, so nothing is decrypted and encrypted and
// plain entries are listed alike. An empty prefix matches every key.
std::vector<std::string> UserDefaultsManager::keys(const std::string& withPrefix) {
    std::vector<std::string> found;
    for (const auto& [key, value] : initializeUserDefaults()->dictionaryRepresentation()) {
        if (key.starts_with(withPrefix)) found.push_back(key);
    }
    return found;
}

// The suite is opened first, so a missing suite throws before any encryption is tried. When
// encryption fails the write is never reached, and nothing is stored under the key.
void UserDefaultsManager::save(const platform::Bytes& data, const std::string& with, bool encryptData) {
    const auto suite = initializeUserDefaults();
    platform::Bytes stored;
    if (!encryptData) {
        stored = data;
    } else {
        try {
            stored = encryptionManager_.encryptData(data);
        } catch (const VelkEncryptionError& error) {
            // Only this kind wipes the store, since no later save could encrypt with such a key
            // either. Every other kind is logged and reported, and leaves the existing entries
            // alone.
            if (error.kind() == VelkEncryptionError::Kind::algorithmNotSupported) {
                (void)cleanupUserDefaults();  // the wipe logs and reports its own outcome
                throw StorageError::generalStorageError("Failed to encrypt data while accessing key: " + with);
            }
            VELK_LOG_ERROR(log_, kUserDefaultsLogCategory,
                           "Encyryption error: " + error.debugDescription() + " Key: " + with);
            postReport("Encryption Error", "Failed to encrypt data", reportError(AttemptedEncryptionError::attemptedEncryption),
                       "Succcessfully reported that encryption failed", "Failed to report that that encryption failed",
                       false);
            throw StorageError::generalStorageError("Failed to encrypt data");
        }
    }
    if (const auto written = suite->setObject(platform::Value(std::move(stored)), with); !written) {
        // The platform's own suite never fails a write; ours can (a full disk), and saying so loses nothing.
        VELK_LOG_ERROR(log_, kUserDefaultsLogCategory,
                       "Failed to store data for key: " + with + " " + written.error().description());
        throw StorageError::generalStorageError("Failed to store data");
    }
}

// The flag must match how the entry was saved. Reading an encrypted entry with readUnencrypted
// true returns the ciphertext without an error; reading a plain entry with it false sends plain
// bytes to decryption, and a failure there can wipe the whole suite unless forbidCleanup is set.
platform::Bytes UserDefaultsManager::data(const std::string& with, bool readUnencrypted, bool forbidCleanup) {
    const auto suite = initializeUserDefaults();
    const auto object = suite->objectForKey(with);
    // An absent key and a value that is not bytes both give null here, so both are answered as
    // itemNotFound. The pointer refers into object, which has to stay in scope until the bytes are
    // used.
    const platform::Bytes* stored = object ? object->ifBytes() : nullptr;
    if (!stored) {
        VELK_LOG_INFO(log_, kUserDefaultsLogCategory, "Key not found in storage: " + with);
        throw StorageError::itemNotFound();
    }
    if (readUnencrypted) return *stored;
    try {
        return encryptionManager_.decryptData(*stored);
    } catch (const VelkEncryptionError& error) {
        VELK_LOG_ERROR(log_, kUserDefaultsLogCategory,
                       "Decyryption error: " + error.debugDescription() + " Key: " + with);
        // keyGenerationFailed means the keychain gave no pair (locked, unavailable): the value may be fine,
        // and wiping would lose every account. Only a pair that cannot open the value (a missing pair is made
        // first, so it lands here too) means the data is lost.
        const bool keychainFailed = error.kind() == VelkEncryptionError::Kind::keyGenerationFailed;
        // forbidCleanup changes only whether the wipe happens; the caller gets the same error
        // either way. The wipe's own result is dropped because the read has already failed.
        if (!forbidCleanup && !keychainFailed) (void)cleanupUserDefaults();  // the wipe reports itself
        // The keychain's failure goes along, so a caller can tell a keychain that is not ready from lost data; lost
        // data carries errSecDecode (the value does not open under the pair).
        std::shared_ptr<const platform::Error> cause;
        if (keychainFailed) {
            cause = std::make_shared<VelkEncryptionError>(error);
        } else {
            cause = std::make_shared<platform::Error>(platform::keychainStatusError(platform::errSecDecode));
        }
        throw StorageError::generalStorageError("Failed to decrypt data", std::move(cause));
    }
}

// Runs each step even when an earlier one failed: a suite that cannot be opened or emptied is
// logged, and the key pair is deleted all the same. A true result therefore speaks for the key
// alone; suite failures show up only in the log.
bool UserDefaultsManager::cleanupUserDefaults() {
    VELK_LOG_ERROR(log_, kUserDefaultsLogCategory, "Cleaning up user defaults");
    postReport("cleanupUserDefaults", "Forced Cleaning up of QN data storage",
               reportError(CleanupUserDefaultsError::cleanupUserDefaults),
               "Succcessfully reported the force cleanup of QN data storage",
               "Failed to report the force cleanup of QN data storage", true);
    std::shared_ptr<platform::UserDefaults> suite;
    try {
        suite = initializeUserDefaults();
    } catch (const velk::sdk::DeviceAuthenticatorError& error) {
        VELK_LOG_ERROR(log_, kUserDefaultsLogCategory,
                       "Failed to initialize userdefaults, just cleaning up keys" + error.debugDescription());
    }
    if (suite) {
        if (const auto removed = suite->removePersistentDomainForName(appGroupId_); !removed) {
            VELK_LOG_ERROR(log_, kUserDefaultsLogCategory,
                           "Failed to remove user defaults: " + removed.error().description());
        }
        (void)suite->synchronize();  // only drops what is cached; the removal above reported its own failure
    }
    return kprovider_->deleteKey();
}

// Does nothing without a crash-reporting object. The block captures copies and not this, so it can
// run after the manager is gone. failureIsError picks the log level for an undelivered report:
// error for a wipe, info for a failed encryption.
void UserDefaultsManager::postReport(const std::string& title, const std::string& description,
                                     const platform::Error& error, const std::string& handedOverText,
                                     const std::string& failedText, bool failureIsError) const {
    if (!crashReportingManager_) return;
    platform::DispatchQueue::main()->async([reporter = crashReportingManager_, log = log_, title, description, error,
                                            handedOverText, failedText, failureIsError] {
        reporter->sendUserReport(
            title, description, error, [&] { VELK_LOG_INFO(log, kUserDefaultsLogCategory, handedOverText); },
            [&] {
                if (failureIsError) {
                    VELK_LOG_ERROR(log, kUserDefaultsLogCategory, failedText);
                } else {
                    VELK_LOG_INFO(log, kUserDefaultsLogCategory, failedText);
                }
            });
    });
}

}  // namespace quarnel
