/*
 * Sets up the key-value store manager and works out which storage keys a backup has to cover.
 * allStorageKeys() derives that list from the enrollments, and the backup metadata pairs a list of
 * original keys with a list of backup keys. The two lists correspond by position, which is what
 * lets copyValues() move values in either direction.
 */
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageManager.h"

#include <algorithm>
#include <utility>

#include "SecureStorage/VelkSecureStorage.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"

namespace velk::sdk {

namespace {

std::string listText(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index > 0) text += ", ";
        text += rendering::quoted(items[index]);
    }
    return text + "]";
}

}  // namespace

// Derives each backup key from its original, so "org1_user1" becomes
// "DeviceSDKKeyValueStorageBackup_org1_user1". The loop reads the member because the parameter has
// already been moved from.
VelkKeyValueStorageBackupMetadata::VelkKeyValueStorageBackupMetadata(std::vector<std::string> originalKeysValue)
    : originalKeys(std::move(originalKeysValue)) {
    backupKeys.reserve(this->originalKeys.size());
    for (const auto& key : this->originalKeys) {
        backupKeys.push_back(backupPrefix + key);
    }
}

// Takes both lists as they are, without comparing their lengths; copyValues() is where a mismatch
// fails.
VelkKeyValueStorageBackupMetadata::VelkKeyValueStorageBackupMetadata(std::vector<std::string> originalKeysValue,
                                                                     std::vector<std::string> backupKeysValue)
    : originalKeys(std::move(originalKeysValue)), backupKeys(std::move(backupKeysValue)) {}

std::string VelkKeyValueStorageBackupMetadata::debugDescription() const {
    return "VelkKeyValueStorageBackupMetadata(originalKeys: " + listText(originalKeys) +
           ", backupKeys: " + listText(backupKeys) + ")";
}

VelkKeyValueStorageManager::VelkKeyValueStorageManager(std::shared_ptr<_VelkSharedStorageProtocol> sharedStorage,
                                                       std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                                       std::shared_ptr<ServerAPIProtocol> restAPIClient,
                                                       std::shared_ptr<ApplicationConfig> applicationConfig,
                                                       std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : sharedStorage_(std::move(sharedStorage)),
      cryptoManager_(std::move(cryptoManager)),
      restAPIClient_(std::move(restAPIClient)),
      applicationConfig_(std::move(applicationConfig)),
      logger_(std::move(logger)) {}

VelkKeyValueStorageManager::~VelkKeyValueStorageManager() = default;

std::shared_ptr<VelkSharedKeychainStorage> VelkKeyValueStorageManager::makeKeychainStorage() {
    return std::make_shared<VelkSharedKeychainStorage>(
        std::nullopt, std::make_shared<velk::storage::VelkSecureStorage>(std::nullopt), logger_);
}

std::vector<std::string> VelkKeyValueStorageManager::allStorageKeys() {
    std::vector<std::string> recordKeys;
    std::vector<std::string> orgIds;
    for (const auto& stored : allEnrollments()) {
        auto enrollment = std::dynamic_pointer_cast<AuthenticatorEnrollment>(stored);
        // One object of another type empties both lists and ends the loop. The result is then just
        // the index and version keys, never part of the records.
        if (!enrollment) {
            recordKeys.clear();
            orgIds.clear();
            break;
        }
        const std::string orgId = enrollment->organization().id;
        // Must match the layout the records are stored under, org id first, or the backup would
        // look for a key that holds nothing.
        recordKeys.push_back(orgId + "_" + enrollment->user().id);
        // Keeps each org once, in order of first appearance. Enrollments org1/user1, org1/user2
        // and org2/user1 give three record keys but two org ids, so the final list has 3 + 2 + 2 +
        // 2 = 9 keys.
        if (std::find(orgIds.begin(), orgIds.end(), orgId) == orgIds.end()) {
            orgIds.push_back(orgId);
        }
    }
    std::vector<std::string> keys = std::move(recordKeys);
    // Device and policy keys are added without checking that the entries exist, which is harmless
    // for a copy because copyValues() skips a source that holds nothing.
    for (const auto& orgId : orgIds) keys.push_back(kDeviceEnrollmentPrefix + orgId);
    for (const auto& orgId : orgIds) keys.push_back(kAuthenticatorPolicyPrefix + orgId);
    // Added whatever the loop found, so a store without enrollments still yields these two keys.
    keys.push_back(accountsKey_);
    keys.push_back(kStorageVersionKey);
    return keys;
}

}  // namespace velk::sdk
