/*
 * Copies enrollments, device enrollments and org policies from the key-value store to SQLite, and
 * keeps an integer in user defaults that tells which store is in use. runMigration hands this
 * object to the storage migrator, which works through the version methods and the start, step and
 * finish hooks. The step to sqliteStorage runs migrate, which builds both stores, copies inside a
 * write transaction and then compares enrollment counts. The version is written in the finish
 * hook, after the step, so a throw from migrate leaves the old integer in place for another run.
 */
#include "VelkDeviceSDK/Sources/QuarnelStorageMigratorV1ToV2.h"

#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecKeyHelper.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPClient.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSharedSQLite.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/QuarnelStorageError.h"
#include "VelkDeviceSDK/Sources/QuarnelServerAPI.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageManager.h"
#include "VelkDeviceSDK/Sources/VelkMultiStorageManager.h"

namespace velk::sdk {

namespace {

std::string versionsText(QuarnelStorageVersion startVersion, QuarnelStorageVersion endVersion) {
    return std::string("Start version: ") + toString(startVersion) + ", end version: " + toString(endVersion);
}

// One upsert of the copy; a database failure becomes storageError(sqliteError) with its text.
void executeCopy(platform::SqliteConnection& db, const char* statement,
                 const VelkSharedSQLite::StatementArguments& arguments) {
    // The converted error still leaves this function, so the first failing statement ends the
    // copy. migrate then logs it and replaces it with migrationFailed.
    try {
        db.execute(statement, arguments);
    } catch (const std::exception& failure) {
        throw DeviceAuthenticatorError::storageError(StorageError::sqliteError(failure.what()));
    }
}

}  // namespace

// Members are initialized in the order the class declares them, so logger_ must stay declared
// before storageMigrator_. The migrator is given the member and not the parameter, because the
// parameter has already been moved from.
QuarnelStorageMigratorV1ToV2::QuarnelStorageMigratorV1ToV2(
    std::string appGroupId, std::shared_ptr<platform::UserDefaults> userDefaults,
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
    std::shared_ptr<_VelkSharedStorageProtocol> customSharedStorage, ApplicationConfigSource sdkApplicationConfig,
    std::shared_ptr<platform::Keychain> keychain)
    : logger_(std::move(logger)),
      userDefaults_(std::move(userDefaults)),
      storageMigrator_(logger_),
      appGroupId_(std::move(appGroupId)),
      customSharedStorage_(std::move(customSharedStorage)),
      sdkApplicationConfig_(std::move(sdkApplicationConfig)),
      keychain_(std::move(keychain)) {}

void QuarnelStorageMigratorV1ToV2::runMigration() {
    storageMigrator_.migrateToTargetVersion(*this, kTypeName);
}

std::int64_t QuarnelStorageMigratorV1ToV2::storedVersion() const {
    return userDefaults_->integerForKey(kStorageVersionKey);
}

// A missing key reads 0, which needs migration and also counts as key-value storage. A stored -1
// needs migration too, yet counts as neither kind of storage.
bool QuarnelStorageMigratorV1ToV2::needsMigration() const {
    return storedVersion() != rawValue(QuarnelStorageVersion::sqliteStorage);
}

// Excludes two values instead of testing for 1, which matches the default branch of
// lastKnownVersion: a stored 0, 1 or 7 is key-value storage in both.
bool QuarnelStorageMigratorV1ToV2::usesKeyValueStorage() const {
    const auto stored = storedVersion();
    return stored != rawValue(QuarnelStorageVersion::unknown) &&
           stored != rawValue(QuarnelStorageVersion::sqliteStorage);
}

bool QuarnelStorageMigratorV1ToV2::usesSQLiteStorage() const {
    return storedVersion() == rawValue(QuarnelStorageVersion::sqliteStorage);
}

void QuarnelStorageMigratorV1ToV2::storeKeyValueStorageVersion() {
    writeStoredVersion(QuarnelStorageVersion::keyValueStorage);
}

void QuarnelStorageMigratorV1ToV2::writeStoredVersion(QuarnelStorageVersion version) {
    // A failed write is logged and not thrown, so a finished copy is not reported as a failed
    // migration merely because its version could not be saved.
    auto written = userDefaults_->setObject(platform::Value(rawValue(version)), kStorageVersionKey);
    if (!written) {
        VELK_LOG_ERROR(
            logger_, "Storage version not saved",
            std::string("Failed to save storage version ") + toString(version) + ": " + written.error().description());
    }
}

QuarnelStorageVersion QuarnelStorageMigratorV1ToV2::lastKnownVersion() {
    // The raw values serve as case labels, so rawValue has to stay usable in constant expressions.
    switch (storedVersion()) {
        case rawValue(QuarnelStorageVersion::unknown):
            return QuarnelStorageVersion::unknown;
        case rawValue(QuarnelStorageVersion::sqliteStorage):
            return QuarnelStorageVersion::sqliteStorage;
        default:
            return QuarnelStorageVersion::keyValueStorage;
    }
}

void QuarnelStorageMigratorV1ToV2::willStartIncrementalStorageMigrationSequence(QuarnelStorageVersion startVersion,
                                                                                QuarnelStorageVersion endVersion) {
    VELK_LOG_INFO(logger_, "Starting Storage Migration", versionsText(startVersion, endVersion));
}

void QuarnelStorageMigratorV1ToV2::performIncrementalStorageMigration(QuarnelStorageVersion version) {
    VELK_LOG_INFO(logger_, "Perform Storage Migration", std::string("Target version: ") + toString(version));
    // A step to any other version is only logged and moves no data. An exception from migrate
    // passes straight through to the storage migrator.
    if (version == QuarnelStorageVersion::sqliteStorage) migrate();
}

void QuarnelStorageMigratorV1ToV2::didFinishStorageIncrementalMigrationSequence(QuarnelStorageVersion startVersion,
                                                                                QuarnelStorageVersion endVersion) {
    VELK_LOG_INFO(logger_, "Success for Storage Migration", versionsText(startVersion, endVersion));
    // The one write in this class that can record sqliteStorage. It relies on being reached only
    // after the steps returned without throwing.
    writeStoredVersion(endVersion);
}

void QuarnelStorageMigratorV1ToV2::migrate() {
    // Stands outside the try block, so its errors reach the caller as they are and do not get the
    // log entry below. The local also keeps both stores alive through the copy and the check.
    const auto storages = migrationStorages(appGroupId_);
    try {
        auto pool = storages.sqlite->sqlitePersistentStorage()->sqlitePool();
        if (!pool) {
            // Nothing can be copied, and an empty key-value store would pass the count check: recording the new
            // version now would point the host at a database that cannot be opened.
            throw DeviceAuthenticatorError::storageError(
                StorageError::sqliteError(VelkSharedSQLite::kNoConnectionMessage));
        }
        // The copy does not swallow errors, so a failure leaves the lambda and pool->write sees
        // it.
        pool->write([&](platform::SqliteConnection& db) {
            copyUserDefaultsEntitiesToSqlite(*storages.keyValue, *storages.sqlite, db);
        });
        // Runs once the write has returned, so the counts are taken after the transaction and not
        // in the middle of it.
        verifyIntegrityCheck(*storages.keyValue, *storages.sqlite);
    } catch (const std::exception& error) {
        VELK_LOG_ERROR(logger_, "Failure for Incremental Storage Migration",
                       std::string("Error ") + error.what() + " thrown while " +
                           toString(QuarnelStorageVersion::keyValueStorage) + " -> " +
                           toString(QuarnelStorageVersion::sqliteStorage) + " migration");
        // The cause survives only in the log entry above, since the thrown error carries none of
        // its text.
        throw QuarnelStorageError::migrationFailed();
    }
}

QuarnelStorageMigratorV1ToV2::MigrationStorages QuarnelStorageMigratorV1ToV2::migrationStorages(
    const std::string& appGroupId) {
    VELK_LOG_INFO(logger_, "Creating temp storages for migration", std::nullopt);
    // Calling an empty std::function would throw std::bad_function_call, so the source is tested
    // first. An absent source and one that returns null then take the same path.
    auto applicationConfig = sdkApplicationConfig_ ? sdkApplicationConfig_() : nullptr;
    if (!applicationConfig) {
        VELK_LOG_ERROR(logger_, "Failure for Incremental Storage Migration",
                       "The SDK is not set up: no application configuration for the migration's storages");
        throw QuarnelStorageError::migrationFailed();
    }
    // User defaults has to be the storage that readStorage() returns below, or the cast to the
    // key-value manager gives null and the migration fails.
    const VelkSharedStorageManagerConfig storageConfig(
        VelkStorageOption::userDefaults(), VelkStorageOption::sqlite({false, false}), std::vector<VelkStorageOption>{},
        appGroupId, appGroupId, true, customSharedStorage_);
    auto cryptoManager =
        std::make_shared<VelkCryptoManager>(appGroupId, std::make_shared<SecKeyHelper>(), logger_, keychain_);
    // The manager's constructor takes a server API, but nothing in this class calls it.
    auto serverAPI =
        std::make_shared<QuarnelServerAPI>(std::make_shared<HTTPClient>(nullptr, logger_, ""), cryptoManager, logger_);
    VelkMultiStorageManager manager(storageConfig, logger_, std::move(serverAPI), std::move(applicationConfig),
                                    keychain_);
    // The manager is a local that ends with this function; the shared pointers returned here keep
    // the two stores alive after it.
    MigrationStorages storages{std::dynamic_pointer_cast<VelkKeyValueStorageManager>(manager.readStorage()),
                               manager.sqliteStorage()};
    if (!storages.keyValue || !storages.sqlite) throw QuarnelStorageError::migrationFailed();
    return storages;
}

void QuarnelStorageMigratorV1ToV2::copyUserDefaultsEntitiesToSqlite(VelkKeyValueStorageManager& keyValue,
                                                                    VelkSharedSQLite& sqlite,
                                                                    platform::SqliteConnection& db) {
    VELK_LOG_INFO(logger_, "Saving authenticator enrollments UserDefaults -> SQLite.", std::nullopt);
    for (const auto& enrollment : keyValue.allEnrollments()) {
        const auto arguments = sqlite.enrollmentStatementWriteArguments(*enrollment);
        // Writes on the connection passed in, so the rows join the open transaction. This call
        // does not go through executeCopy, so its exceptions reach migrate in their own form.
        sqlite.writeEnrollmentRows(*enrollment, arguments, db);
    }

    VELK_LOG_INFO(logger_, "Saving device enrollments UserDefaults -> SQLite.", std::nullopt);
    std::vector<std::string> orgIds;
    {
        // Only the listing runs under this guard. It ends with the block, so the reads for each
        // org below start after it has been released.
        VelkReadLockGuard listing(keyValue.deviceLock());
        orgIds = keyValue.getAllDeviceEnrollmentsOrgIds();
    }
    // All device enrollments are read before the first one is written, so a failing read stops the
    // copy before this group has any rows. The map writes in org id order, and a repeated id keeps
    // its first value.
    std::map<std::string, VelkDeviceEnrollment> deviceEnrollments;
    for (const auto& orgId : orgIds) deviceEnrollments.emplace(orgId, keyValue.deviceEnrollmentByOrgId(orgId));
    for (const auto& [orgId, deviceEnrollment] : deviceEnrollments) {
        executeCopy(db, VelkSharedSQLite::kDeviceEnrollmentUpsert,
                    VelkSharedSQLite::deviceEnrollmentStatementArguments(deviceEnrollment, orgId));
    }

    VELK_LOG_INFO(logger_, "Saving org policy UserDefaults -> SQLite.", std::nullopt);
    {
        VelkReadLockGuard listing(keyValue.policyLock());
        // Replaces the device enrollment ids collected above instead of adding to them, so the
        // loop below sees policy orgs only.
        orgIds = keyValue.getAllAuthenticatorPoliciesOrgIds();
    }
    std::map<std::string, std::shared_ptr<AuthenticatorPolicyProtocol>> policies;
    for (const auto& orgId : orgIds) {
        // An org whose policy comes back null is skipped, so the upsert below is never given a
        // null policy.
        if (auto policy = keyValue.authenticatorPolicyForOrgId(orgId)) policies.emplace(orgId, std::move(policy));
    }
    for (const auto& [orgId, policy] : policies) {
        executeCopy(db, VelkSharedSQLite::kPolicyUpsert, VelkSharedSQLite::policyStatementArguments(policy, orgId));
    }
}

void QuarnelStorageMigratorV1ToV2::verifyIntegrityCheck(VelkEnrollmentStorageProtocol& keyValue,
                                                        VelkEnrollmentStorageProtocol& targetStorage) {
    // An absent count becomes 0, so 3 enrollments against an absent count fail, while two absent
    // counts match as 0 and 0. That is why migrate rejects a missing pool before it gets here.
    const auto keyValueCount = keyValue.enrollmentsCount().value_or(0);
    const auto targetCount = targetStorage.enrollmentsCount().value_or(0);
    // A difference in either direction fails. The upserts remove nothing, so an enrollment that
    // only SQLite holds also makes the counts differ, for example 2 against 3.
    if (keyValueCount != targetCount) {
        VELK_LOG_ERROR(logger_, "Storage integrity check failure",
                       "Enrollments count in key-value storage: " + std::to_string(keyValueCount) +
                           ", in target storage: " + std::to_string(targetCount));
        throw DeviceAuthenticatorError::storageError(
            StorageError::storageMigrationError("Enrollments count between storages doesn't match"));
    }
    VELK_LOG_INFO(logger_, "Integrity check successful", "Migrated enrollments count matches");
}

}  // namespace velk::sdk
