// The stored layout version, the migration from V1 to V2, and the backup that makes a migration safe to
// interrupt.
//
// Order of writes in one migration, and what the next start finds when the process ends in between:
//   1. marker                         marker, no backup: the backup is made afresh
//   2. backup keys, one by one        marker, backup without completion record: nothing was rewritten
//                                     yet, so the partial backup and the marker are dropped
//   3. completion record              marker, whole backup: restored, then migrated again
//   4. entries rewritten, version 2   the same
//   5. marker removed                 no marker: nothing to undo; the backup goes with the next backup()
//   6. backup and record removed
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageManager.h"

#include <map>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageSupport.h"

namespace velk::sdk {

namespace {

constexpr const char* kIncrementalFailureEvent = "Failure for Incremental Storage Migration";

}  // namespace

// --- Version ---

DeviceSDKStorageVersion VelkKeyValueStorageManager::lastKnownVersion() {
    // A storage that cannot be read fails here: taking it for a V1 store would migrate data it never saw.
    const auto stored = sharedStorage_->data(kStorageVersionKey);
    // Stores written before versions were kept have no entry: they are V1.
    if (!stored) return DeviceSDKStorageVersion::v1;
    try {
        const auto json = keyvalue::decode(*stored);
        if (json.is_number_integer()) {
            const auto raw = json.get<std::int64_t>();
            if (raw == rawValue(DeviceSDKStorageVersion::unknown)) return DeviceSDKStorageVersion::unknown;
            if (raw == rawValue(DeviceSDKStorageVersion::v2)) return DeviceSDKStorageVersion::v2;
        }
    } catch (const platform::json::DecodingError& failure) {
        VELK_LOG_ERROR(logger_, "Storage error",
                       std::string("Damaged storage version, read as ") + toString(DeviceSDKStorageVersion::v1) + ": " +
                           keyvalue::textForm(failure));
    }
    return DeviceSDKStorageVersion::v1;
}

void VelkKeyValueStorageManager::writeStorageVersion(DeviceSDKStorageVersion version) {
    sharedStorage_->setData(keyvalue::encode(nlohmann::ordered_json(rawValue(version))), kStorageVersionKey);
}

void VelkKeyValueStorageManager::willStartIncrementalStorageMigrationSequence(DeviceSDKStorageVersion startVersion,
                                                                              DeviceSDKStorageVersion endVersion) {
    VELK_LOG_INFO(logger_, "Starting Storage Migration",
                  std::string("Start version: ") + toString(startVersion) + ", end version: " + toString(endVersion));
    // The marker names the version being migrated to; there is only one.
    sharedStorage_->setData(keyvalue::encode(nlohmann::ordered_json(rawValue(DeviceSDKStorageVersion::v2))),
                            kMigrationMarkerKey);
}

void VelkKeyValueStorageManager::didFinishStorageIncrementalMigrationSequence(DeviceSDKStorageVersion startVersion,
                                                                              DeviceSDKStorageVersion endVersion) {
    VELK_LOG_INFO(logger_, "Success for Storage Migration",
                  std::string("Start version: ") + toString(startVersion) + ", end version: " + toString(endVersion));
}

void VelkKeyValueStorageManager::performIncrementalStorageMigration(DeviceSDKStorageVersion version) {
    if (version != DeviceSDKStorageVersion::v2) {
        return;
    }
    try {
        performV1ToV2Migration();
    } catch (const std::exception& failure) {
        VELK_LOG_ERROR(logger_, kIncrementalFailureEvent,
                       "Error " + keyvalue::textForm(failure) + " thrown while migrating to " + toString(version));
        throw DeviceAuthenticatorError::internalError(kIncrementalFailureEvent);
    }
}

// --- V1 to V2 ---

void VelkKeyValueStorageManager::performV1ToV2Migration() {
    auto backup = std::static_pointer_cast<VelkKeyValueStorageBackupMetadata>(this->backup());

    try {
        migrateDeviceEnrollments();
        migrateAuthenticatorPolicies();
    } catch (const std::exception& failure) {
        const std::string message = "Error " + keyvalue::textForm(failure) + " thrown while " +
                                    toString(DeviceSDKStorageVersion::v1) + " -> " +
                                    toString(DeviceSDKStorageVersion::v2) + " migration";
        VELK_LOG_ERROR(logger_, kIncrementalFailureEvent, message);
        rollBackMigration(backup);
        throw DeviceAuthenticatorError::storageError(StorageError::storageMigrationError(message));
    }

    try {
        writeStorageVersion(DeviceSDKStorageVersion::v2);
    } catch (const std::exception& failure) {
        VELK_LOG_ERROR(
            logger_,
            std::string("Can't store ") + toString(DeviceSDKStorageVersion::v2) + " upon success for Storage Migration",
            "Storage type: " + sharedStorage_->underlyingStorageDescription() +
                " error: " + keyvalue::textForm(failure));
        rollBackMigration(backup);
        throw;
    }

    // Without the marker the next start has nothing to undo; the backup may go after it.
    sharedStorage_->removeData(kMigrationMarkerKey);
    cleanupLeavingBackupOnFailure(backup);
}

void VelkKeyValueStorageManager::cleanupLeavingBackupOnFailure(
    const std::shared_ptr<VelkKeyValueStorageBackupMetadata>& backup) {
    // What is left is harmless: without the marker no start restores it, and the next backup replaces it.
    try {
        cleanup(backup);
    } catch (const std::exception& failure) {
        VELK_LOG_ERROR(logger_, "Backup cleanup failed",
                       "Storage type: " + sharedStorage_->underlyingStorageDescription() +
                           " error: " + keyvalue::textForm(failure));
    }
}

void VelkKeyValueStorageManager::migrateDeviceEnrollments() {
    VELK_LOG_INFO(logger_, "Check for non-migrated DeviceEnrollments", std::nullopt);
    std::vector<std::string> orgIds;
    {
        VelkReadLockGuard guard(deviceLock_);
        // An org list that cannot be read fails the step: writing version 2 over entries that were never
        // looked at would leave them unmigrated for good.
        orgIds = getAllDeviceEnrollmentsOrgIds();
    }
    VELK_LOG_INFO(logger_,
                  "Saving missing orgId into DeviceEnrollments, expected count: " + std::to_string(orgIds.size()),
                  std::nullopt);
    for (const auto& orgId : orgIds) {
        const VelkDeviceEnrollment stored = deviceEnrollmentByOrgId(orgId);
        // The client instance and its key pair stay as they are; only the org id is added.
        storeDeviceEnrollment(VelkDeviceEnrollment(stored.id(), stored.orgURL(), orgId, stored.clientInstanceId(),
                                                   stored.clientInstanceKeyTag()),
                              orgId);
    }
}

void VelkKeyValueStorageManager::migrateAuthenticatorPolicies() {
    VELK_LOG_INFO(logger_, "Check for non-migrated AuthenticatorPolicy", std::nullopt);
    std::vector<std::string> orgIds;
    {
        VelkReadLockGuard guard(policyLock_);
        orgIds = getAllAuthenticatorPoliciesOrgIds();
    }
    VELK_LOG_INFO(logger_,
                  "Saving missing userVerificationSetting and methods into AuthenticatorPolicy, expected count: " +
                      std::to_string(orgIds.size()),
                  std::nullopt);
    // Every policy is read before any is rewritten, so a read failure leaves this step's entries untouched.
    // Reading a V1 policy fills in the V2 fields from its metadata; storing it writes them.
    std::map<std::string, std::shared_ptr<AuthenticatorPolicyProtocol>> policies;
    for (const auto& orgId : orgIds) {
        policies[orgId] = authenticatorPolicyForOrgId(orgId);
    }
    for (const auto& [orgId, policy] : policies) {
        deleteAuthenticatorPolicyForOrgId(orgId);
        storeAuthenticatorPolicy(policy, orgId);
    }
}

void VelkKeyValueStorageManager::rollBackMigration(const std::shared_ptr<VelkKeyValueStorageBackupMetadata>& backup) {
    // A failed restore or marker removal leaves the marker, so the next start restores again.
    restore(backup);
    sharedStorage_->removeData(kMigrationMarkerKey);
    cleanupLeavingBackupOnFailure(backup);
}

// --- Backup and restore ---

std::shared_ptr<VelkStorageBackup> VelkKeyValueStorageManager::backup() {
    const std::string description = sharedStorage_->underlyingStorageDescription();
    VELK_LOG_INFO(logger_, "Backup for authenticator enrollments for " + description + ".", std::nullopt);
    VELK_LOG_INFO(logger_, "Removing old Backup if any for " + description + ".", std::nullopt);
    if (auto old = storedBackup()) {
        VELK_LOG_WARNING(logger_, "Found old Backup for " + description + ". Cleaning it up.", std::nullopt);
        cleanup(old);
    }
    auto backup = std::make_shared<VelkKeyValueStorageBackupMetadata>(allStorageKeys());
    copyValues(backup->originalKeys, backup->backupKeys);
    // Only a backup with this record is whole; one without it was cut short by the end of the process.
    sharedStorage_->setData(keyvalue::encode(nlohmann::ordered_json(true)), kBackupCompletedKey);
    return backup;
}

void VelkKeyValueStorageManager::restore(const std::shared_ptr<VelkStorageBackup>& backup) {
    auto metadata = std::dynamic_pointer_cast<VelkKeyValueStorageBackupMetadata>(backup);
    if (!metadata) {
        throw DeviceAuthenticatorError::internalError("Unexpected backup " +
                                                      std::string(backup ? "VelkStorageBackup" : "nil") +
                                                      " to restore from for " + kTypeName);
    }
    for (const auto& key : allStorageKeys()) {
        deleteWith(key);
    }
    // The backup keys stay, so a restore cut short can run again from the same backup.
    copyValues(metadata->backupKeys, metadata->originalKeys);
}

void VelkKeyValueStorageManager::cleanup(const std::shared_ptr<VelkStorageBackup>& backup) {
    auto metadata = std::dynamic_pointer_cast<VelkKeyValueStorageBackupMetadata>(backup);
    if (!metadata) {
        throw DeviceAuthenticatorError::internalError(
            "Unexpected backup " + std::string(backup ? "VelkStorageBackup" : "nil") + " to cleanup for " + kTypeName);
    }
    VELK_LOG_INFO(logger_,
                  "Removing all backup-related data from " + sharedStorage_->underlyingStorageDescription() + ".",
                  std::nullopt);
    // The completion record goes first: backup keys left behind by a clean-up cut short then read as a
    // partial backup, which is dropped rather than restored. Every key is tried; the first failure is
    // reported once all have been.
    std::optional<DeviceAuthenticatorError> firstFailure;
    auto remove = [&](const std::string& key) {
        try {
            sharedStorage_->removeData(key);
        } catch (const std::exception& failure) {
            if (!firstFailure) firstFailure = keyvalue::mappedError(failure);
        }
    };
    remove(kBackupCompletedKey);
    for (const auto& key : metadata->backupKeys) remove(key);
    if (firstFailure) throw *firstFailure;
}

std::shared_ptr<VelkKeyValueStorageBackupMetadata> VelkKeyValueStorageManager::storedBackup() {
    const std::string description = sharedStorage_->underlyingStorageDescription();
    VELK_LOG_INFO(logger_, "Looking for already stored Backup for " + description + ".", std::nullopt);
    // A storage that cannot list its keys fails here rather than reading as "no backup".
    const std::vector<std::string> backupKeys = sharedStorage_->keys(VelkKeyValueStorageBackupMetadata::kBackupPrefix);
    if (backupKeys.empty()) {
        VELK_LOG_INFO(logger_, "No previously stored Backup found for " + description + ".", std::nullopt);
        return nullptr;
    }
    const std::size_t prefixLength = std::string(VelkKeyValueStorageBackupMetadata::kBackupPrefix).size();
    std::vector<std::string> originalKeys;
    originalKeys.reserve(backupKeys.size());
    for (const auto& key : backupKeys) {
        originalKeys.push_back(key.substr(prefixLength));
    }
    return std::make_shared<VelkKeyValueStorageBackupMetadata>(std::move(originalKeys), std::move(backupKeys));
}

void VelkKeyValueStorageManager::copyValues(const std::vector<std::string>& sourceKeys,
                                            const std::vector<std::string>& destinationKeys) {
    if (sourceKeys.size() != destinationKeys.size()) {
        const std::string event = std::string("Copy values failed for ") + kTypeName;
        const std::string message = "sourceKeys count (" + std::to_string(sourceKeys.size()) +
                                    ") does not match destinationKeys count (" +
                                    std::to_string(destinationKeys.size()) + ")";
        VELK_LOG_ERROR(logger_, event, message);
        throw DeviceAuthenticatorError::internalError(event + message);
    }
    for (std::size_t index = 0; index < sourceKeys.size(); ++index) {
        // Only a key that holds nothing is skipped (the destination keeps what it holds). A value that exists
        // but cannot be read fails the copy: a backup silently without it would let a restore delete the
        // live value.
        if (const auto value = sharedStorage_->data(sourceKeys[index])) {
            sharedStorage_->setData(*value, destinationKeys[index]);
        }
    }
}

void VelkKeyValueStorageManager::restoreFromBackupIfLastMigrationCrashed() {
    const std::string description = sharedStorage_->underlyingStorageDescription();
    VELK_LOG_INFO(logger_, "Checking for previous unfinished migration " + description + ".", std::nullopt);
    if (!sharedStorage_->data(kMigrationMarkerKey)) {
        VELK_LOG_INFO(logger_,
                      "No crash during the last migration attempt detected. Skipping restoration from the backup.",
                      std::nullopt);
        return;
    }
    auto backup = storedBackup();
    if (!backup) {
        VELK_LOG_ERROR(logger_, "No backup found from previously crashed migration for " + description + ".",
                       std::nullopt);
        return;
    }
    if (!sharedStorage_->data(kBackupCompletedKey)) {
        // The copy was cut short, so nothing had been rewritten yet: the live entries are the truth, and
        // restoring the partial copy would delete the ones it lacks.
        VELK_LOG_WARNING(logger_, "Found incomplete Backup for " + description + ". Discarding it.", std::nullopt);
        cleanup(backup);
        sharedStorage_->removeData(kMigrationMarkerKey);
        return;
    }
    VELK_LOG_ERROR(logger_, "Previous Migration has crashed for " + description + "! Restoring from backup",
                   std::nullopt);
    rollBackMigration(backup);
}

}  // namespace velk::sdk
