#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentMethodViews.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkDeviceEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkEnrollmentMetadata.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkLock.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkSharedKeychainStorage.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/DeviceSDKStorageVersion.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkMigratableStorage.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageBackupMetadata.h"
#include "VelkJWT/PublicKeyStorageProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

class AuthenticatorEnrollment;
class ServerAPIProtocol;
class VelkFactor;

// The SDK's persistent state as JSON values in a flat key-value store that the host supplies (in the
// application, its encrypted application-group defaults):
//
//   "DevicesSDK_VelkAuthenticatorsKey_V0"      the enrollment index: JSON array of record keys, oldest first
//   <org id> "_" <user id>                     one enrollment record (one per org and user)
//   "DeviceEnrollment_" <org id>               the device's enrollment at the org
//   "AuthenticatorPolicy_" <org id>            the org's authenticator policy
//   "DeviceSDK_KeyValueStorageVersion"         the layout version, a JSON number
//   "TerminatedWhileMigrateStorageToVersion"   present while a migration runs
//   "DeviceSDKKeyValueStorageBackup_" <key>    the copy of <key> made before a migration
//   "DeviceSDKKeyValueStorageBackupCompleted"  present once that copy is whole
//   <key id>                                   key data cached by the token library, unchanged
//
// One-time-password secrets never enter these values: they live in the keychain, under the method
// record's enrollment key.
//
// Reads never fail: unreadable records are skipped and logged. Writes throw DeviceAuthenticatorError (or
// an encoder's own error). A write never rebuilds the index from nothing: only "item not found" counts as
// an empty index, any other failure to read it fails the write and leaves everything as it was.
//
// Threads: callable from any thread. Three read-write locks guard the index and records, the device
// entries and the policy entries; the only nesting is the policy lock (read) then the enrollment lock
// (read). The locks guard this process only: the shared storage's own file lock is what keeps the
// application and the extension from losing each other's writes.
//
// Identity class: make with std::make_shared (the enrollments it builds hold it as their storage).
class VelkKeyValueStorageManager : public PersistentStorageProtocol,
                                   public VelkMigratableStorage<DeviceSDKStorageVersion>,
                                   public VelkRestorableStorage,
                                   public velk::jwt::PublicKeyStorageProtocol,
                                   public std::enable_shared_from_this<VelkKeyValueStorageManager> {
public:
    // The type name in log and error texts.
    static constexpr const char* kTypeName = "VelkKeyValueStorageManager";
    static constexpr const char* kAccountsKey = "DevicesSDK_VelkAuthenticatorsKey_V0";
    static constexpr const char* kDeviceEnrollmentPrefix = "DeviceEnrollment_";
    static constexpr const char* kAuthenticatorPolicyPrefix = "AuthenticatorPolicy_";
    static constexpr const char* kStorageVersionKey = "DeviceSDK_KeyValueStorageVersion";
    static constexpr const char* kMigrationMarkerKey = "TerminatedWhileMigrateStorageToVersion";
    // Written once a backup's copy has finished; outside the backup prefix, so it is never taken for a
    // backed-up value.
    static constexpr const char* kBackupCompletedKey = "DeviceSDKKeyValueStorageBackupCompleted";

    // Reads nothing. Before using the store, run restoreFromBackupIfLastMigrationCrashed() and then the
    // storage migrator.
    VelkKeyValueStorageManager(std::shared_ptr<_VelkSharedStorageProtocol> sharedStorage,
                               std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                               std::shared_ptr<ServerAPIProtocol> restAPIClient,
                               std::shared_ptr<ApplicationConfig> applicationConfig,
                               std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    ~VelkKeyValueStorageManager() override;

    VelkKeyValueStorageManager(const VelkKeyValueStorageManager&) = delete;
    VelkKeyValueStorageManager& operator=(const VelkKeyValueStorageManager&) = delete;

    const std::string& accountsKey() const { return accountsKey_; }
    const std::shared_ptr<_VelkSharedStorageProtocol>& sharedStorage() const { return sharedStorage_; }
    // The locks of the device and policy entries, for a caller that reads several entries as one.
    VelkLock& deviceLock() { return deviceLock_; }
    VelkLock& policyLock() { return policyLock_; }

    // --- Enrollments ---

    // Writes the enrollment's record and, the first time, its index entry; its one-time-password secret
    // goes to the keychain first, and a store whose secret cannot be saved writes nothing. The record keeps
    // the org's authenticator metadata, taken from the stored policy or else from the record already stored.
    // Only AuthenticatorEnrollment objects can be stored: any other fails with internalError("Invalid
    // Object Type").
    void storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) override;
    // Removes the record, its one-time-password secret and its index entries; the org's last enrollment
    // also takes the org's device enrollment (and its client-instance key) and policy with it.
    void deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) override;
    // Every readable enrollment, oldest creation date first (equal dates in index order).
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> allEnrollments() override;
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollmentById(const std::string& enrollmentId) override;
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> enrollmentsByOrgId(const std::string& orgId) override;
    // The number of keys in the index; always present.
    std::optional<std::int64_t> enrollmentsCount() override;

    // The stored records of the org, in index order, without secrets.
    std::vector<std::shared_ptr<VelkEnrollmentMetadata>> enrollmentsMetadataByOrgId(const std::string& orgId);
    // The index; empty when it cannot be read. Takes no lock: callers hold the enrollment lock.
    std::vector<std::string> enrollmentKeys();
    // Every key the store owns in the shared storage that a backup covers: the records, the device and
    // policy entries of the orgs that have enrollments, the index and the version.
    virtual std::vector<std::string> allStorageKeys();

    // --- Device enrollments ---

    std::vector<std::string> getAllDeviceEnrollmentsOrgIds() override;
    void storeDeviceEnrollment(const VelkDeviceEnrollment& deviceEnrollment, const std::string& orgId) override;
    // Fails when the org has none.
    VelkDeviceEnrollment deviceEnrollmentByOrgId(const std::string& orgId) override;
    // Removes the entry and the client-instance key pair it names; fails when the org has none.
    void deleteDeviceEnrollmentForOrgId(const std::string& orgId) override;

    // --- Authenticator policies ---

    std::vector<std::string> getAllAuthenticatorPoliciesOrgIds() override;
    // Only AuthenticatorPolicy objects can be stored: any other fails with genericError("Unexpected policy
    // object").
    void storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>& policy,
                                  const std::string& orgId) override;
    // The org's policy; never null. When the org has no policy entry, a policy is made from the metadata of
    // the org's first enrollment record instead. Fails with storageError(itemNotFound) when there is neither,
    // and with the storage's error when it cannot be read.
    std::shared_ptr<AuthenticatorPolicyProtocol> authenticatorPolicyForOrgId(const std::string& orgId) override;
    void deleteAuthenticatorPolicyForOrgId(const std::string& orgId) override;

    // --- Token library key cache (keys are the token library's, unprefixed) ---

    void save(const platform::Bytes& data, const std::string& identifier) override;
    platform::Bytes data(const std::string& identifier) override;
    void deleteWith(const std::string& identifier) override;

    // --- Versions and migration ---

    // The stored version: -1 unknown, 2 v2; anything else, a missing entry included, v1 (a value that is not
    // JSON is logged as an error). Fails when the storage cannot be read.
    DeviceSDKStorageVersion lastKnownVersion() override;
    DeviceSDKStorageVersion currentVersion() const override { return DeviceSDKStorageVersion::v2; }
    // Writes the migration marker.
    void willStartIncrementalStorageMigrationSequence(DeviceSDKStorageVersion startVersion,
                                                      DeviceSDKStorageVersion endVersion) override;
    // The step to v2; any failure becomes internalError("Failure for Incremental Storage Migration").
    void performIncrementalStorageMigration(DeviceSDKStorageVersion version) override;
    // Logs only.
    void didFinishStorageIncrementalMigrationSequence(DeviceSDKStorageVersion startVersion,
                                                      DeviceSDKStorageVersion endVersion) override;
    // Backs up, fills in the org ids of device enrollments and the settings of policies, writes version 2,
    // then removes the marker and the backup. A failed step restores the backup and fails with
    // storageError(storageMigrationError).
    void performV1ToV2Migration();

    // --- Backup and restore ---

    // Replaces any earlier backup with a copy of allStorageKeys(), then records that the copy is whole.
    std::shared_ptr<VelkStorageBackup> backup() override;
    // Removes the current keys and copies the backup's values back; the backup itself stays.
    void restore(const std::shared_ptr<VelkStorageBackup>& backup) override;
    // Removes the backup's keys and its completion record; tries every key and then fails with the first
    // failure, if any.
    void cleanup(const std::shared_ptr<VelkStorageBackup>& backup) override;
    // Undoes a migration that the end of the process interrupted. With the marker and a whole backup, the
    // backup is restored; with the marker and a backup whose copy never finished (nothing had been
    // rewritten yet), the partial backup and the marker are dropped; without a backup the marker stays.
    void restoreFromBackupIfLastMigrationCrashed();
    // The backup found in the shared storage, or null.
    std::shared_ptr<VelkKeyValueStorageBackupMetadata> storedBackup();
    // Copies each source key's value to the destination key at the same position; a source that holds
    // nothing is skipped. Fails on the first read (other than "item not found") or write that fails, or
    // when the lists differ in length.
    void copyValues(const std::vector<std::string>& sourceKeys, const std::vector<std::string>& destinationKeys);

protected:
    // The record of an enrollment as JSON text.
    platform::Bytes encodedEnrollmentMetadata(const AuthenticatorEnrollment& enrollment,
                                              const AuthenticatorMetaDataModel& policyMetadata) const;
    // An enrollment object over this store, from a stored record.
    std::shared_ptr<AuthenticatorEnrollment> enrollment(const VelkEnrollmentMetadata& record);
    // The method views every enrollment of the store answers with.
    static std::shared_ptr<const EnrollmentMethodViews> methodViews();
    // Factor objects from stored records; a one-time-password record without its secret gives none.
    std::vector<std::shared_ptr<VelkFactor>> factors(const std::vector<std::shared_ptr<VelkFactorMetadata>>& records);

private:
    // The keychain storage of one-time-password secrets (default access group, no application password).
    std::shared_ptr<VelkSharedKeychainStorage> makeKeychainStorage();
    // The index, or empty when the storage holds none ("item not found" in either error shape). Any other
    // failure, a damaged index included, is logged and thrown.
    std::vector<std::string> readEnrollmentIndex();
    // The readable records, in index order, each with the key it was read under.
    struct StoredRecord {
        std::string key;
        std::shared_ptr<VelkEnrollmentMetadata> record;
    };
    std::vector<StoredRecord> readRecords(const std::vector<std::string>& keys);
    // Builds the enrollments of the index; `strictIndex` makes an unreadable index throw instead of
    // reading as empty. Takes the enrollment lock for reading.
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> loadEnrollments(bool strictIndex);
    void loadTOTPSecret(VelkEnrollmentMetadata& record);
    void writeIndex(const std::vector<std::string>& keys);
    // After a delete: when the org has no enrollment left, remove its device enrollment and policy. Skipped
    // when the index cannot be read, so a read failure never takes an org's entries with it.
    void removeOrgDataIfLastEnrollment(const std::string& orgId);

    // The migration's failure path: restore the backup, drop the marker and the backup. Throws when the
    // restore or the marker removal fails.
    void rollBackMigration(const std::shared_ptr<VelkKeyValueStorageBackupMetadata>& backup);
    // cleanup(), logging a failure at error level instead of throwing it.
    void cleanupLeavingBackupOnFailure(const std::shared_ptr<VelkKeyValueStorageBackupMetadata>& backup);
    void migrateDeviceEnrollments();
    void migrateAuthenticatorPolicies();
    void writeStorageVersion(DeviceSDKStorageVersion version);

    const std::string accountsKey_ = kAccountsKey;
    const std::shared_ptr<_VelkSharedStorageProtocol> sharedStorage_;
    const std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager_;
    const std::shared_ptr<ServerAPIProtocol> restAPIClient_;
    const std::shared_ptr<ApplicationConfig> applicationConfig_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    VelkLock enrollmentLock_;
    VelkLock deviceLock_;
    VelkLock policyLock_;
};

}  // namespace velk::sdk
