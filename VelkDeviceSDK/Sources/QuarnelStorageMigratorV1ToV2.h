#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Keychain.h"
#include "Platform/Sqlite.h"
#include "Platform/UserDefaults.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/QuarnelStorageVersion.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkMigratableStorage.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkStorageMigrator.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

class VelkKeyValueStorageManager;
class VelkSharedSQLite;

// A product migration of where the SDK keeps its data.
class QuarnelStorageMigrator {
public:
    virtual ~QuarnelStorageMigrator() = default;
    // Runs the migration when the stored version needs it; throws on failure.
    virtual void runMigration() = 0;
};

// Moves the SDK's data from the key-value store to the SQLite store of the application group, for hosts that
// switch to SQLite. The product's version is the integer "quarnel_storage_version" of the user-defaults suite
// the host passes: 2 once the data lives in SQLite.
//
// The copy runs in one write transaction of the database (every statement an upsert, so a repeated copy updates
// rather than duplicates) and never changes the key-value store; the enrollment counts of both stores must then
// agree. Only then does the finish hook record version 2. Any failure after the temporary stores exist is logged
// ("Failure for Incremental Storage Migration") and thrown as QuarnelStorageError migrationFailed; a database
// that cannot be opened is such a failure, so version 2 is never recorded for data that was not copied.
//
// Holds no lock of its own; runs on the caller's thread.
class QuarnelStorageMigratorV1ToV2 : public QuarnelStorageMigrator,
                                     public VelkMigratableStorage<QuarnelStorageVersion> {
public:
    static constexpr const char* kTypeName = "QuarnelStorageMigratorV1ToV2";
    static constexpr const char* kStorageVersionKey = "quarnel_storage_version";

    // The application configuration the set-up SDK holds; null (or no source) while the SDK is not set up.
    using ApplicationConfigSource = std::function<std::shared_ptr<ApplicationConfig>()>;

    // Keys of the temporary stores go to `keychain` (by default the process's as it is now).
    QuarnelStorageMigratorV1ToV2(std::string appGroupId, std::shared_ptr<platform::UserDefaults> userDefaults,
                                 std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                 std::shared_ptr<_VelkSharedStorageProtocol> customSharedStorage,
                                 ApplicationConfigSource sdkApplicationConfig,
                                 std::shared_ptr<platform::Keychain> keychain = platform::Keychain::standard());

    // The storage migrator's run on this object.
    void runMigration() override;

    // The stored integer is not 2.
    bool needsMigration() const;
    // The stored integer is neither -1 nor 2 (a missing key reads 0).
    bool usesKeyValueStorage() const;
    // The stored integer is 2.
    bool usesSQLiteStorage() const;
    // Records 1; a write that misses the disk is logged at error level.
    void storeKeyValueStorageVersion();

    // --- Versions: -1 unknown, 2 sqliteStorage, anything else (a missing key included) keyValueStorage ---

    QuarnelStorageVersion lastKnownVersion() override;
    QuarnelStorageVersion currentVersion() const override { return QuarnelStorageVersion::sqliteStorage; }
    void willStartIncrementalStorageMigrationSequence(QuarnelStorageVersion startVersion,
                                                      QuarnelStorageVersion endVersion) override;
    // The step to sqliteStorage runs migrate().
    void performIncrementalStorageMigration(QuarnelStorageVersion version) override;
    // Logs, then records the end version; a write that misses the disk is logged at error level (the next run
    // copies again, harmlessly).
    void didFinishStorageIncrementalMigrationSequence(QuarnelStorageVersion startVersion,
                                                      QuarnelStorageVersion endVersion) override;

    // --- The move ---

    // Copies, then checks the counts. Passes on the failure of migrationStorages() unchanged.
    virtual void migrate();

    struct MigrationStorages {
        std::shared_ptr<VelkKeyValueStorageManager> keyValue;
        std::shared_ptr<VelkSharedSQLite> sqlite;
    };
    // The key-value store (over the custom shared storage, else the group's suite) and the product's SQLite store
    // in the group's container, as a multi-storage manager builds them. Throws migrationFailed when the SDK is not
    // set up, and the manager's own failure.
    virtual MigrationStorages migrationStorages(const std::string& appGroupId);
    // Every enrollment, device enrollment and policy, written on the connection of an open write transaction.
    virtual void copyUserDefaultsEntitiesToSqlite(VelkKeyValueStorageManager& keyValue, VelkSharedSQLite& sqlite,
                                                  platform::SqliteConnection& db);
    // Throws storageError(storageMigrationError("Enrollments count between storages doesn't match")) when the
    // counts differ (an absent count is 0).
    virtual void verifyIntegrityCheck(VelkEnrollmentStorageProtocol& keyValue,
                                      VelkEnrollmentStorageProtocol& targetStorage);

private:
    std::int64_t storedVersion() const;
    void writeStoredVersion(QuarnelStorageVersion version);

    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    const std::shared_ptr<platform::UserDefaults> userDefaults_;
    VelkStorageMigrator storageMigrator_;
    const std::string appGroupId_;
    const std::shared_ptr<_VelkSharedStorageProtocol> customSharedStorage_;
    const ApplicationConfigSource sdkApplicationConfig_;
    const std::shared_ptr<platform::Keychain> keychain_;
};

}  // namespace velk::sdk
