/*
 * Runs VelkMultiStorageManager and VelkStorageManager over on-disk stores and checks which store
 * takes the writes, which one answers the reads, when a migration is due and how construction
 * fails. The fixture turns a read option, a primary and optional secondaries into a configuration
 * and builds a manager from it. It also locates the database file, so that a test can inspect it
 * with pythonDump or change it with sql without going through the manager. Construction errors are
 * compared in their printed form, and the logger is checked for what was or was not reported.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/AppMetadata.h"
#include "Platform/Paths.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageManager.h"
#include "VelkDeviceSDK/Sources/VelkMultiStorageManager.h"
#include "VelkDeviceSDK/Sources/VelkSharedUserDefaultsStorage.h"
#include "VelkDeviceSDK/Tests/SQLite/SQLiteTestSupport.h"

namespace velk::sdk::testing {
namespace {

// Managers over the real stores in the application group's container of a private home.
class StorageManagersDatabase : public SQLiteFixture, public ::testing::Test {
protected:
    // The read option comes before the primary, and both have the same type, so swapped arguments
    // would still compile. The group can be overridden so that a case can name one that has no
    // container or suite.
    static VelkSharedStorageManagerConfig configOf(
        VelkStorageOption read, VelkStorageOption primary, std::optional<std::vector<VelkStorageOption>> secondaries,
        const std::string& group = platform::AppMetadata::applicationGroup()) {
        return VelkSharedStorageManagerConfig(std::move(read), std::move(primary), std::move(secondaries), group,
                                              std::nullopt, true, nullptr);
    }
    // The first flag asks for full database encryption, which is refused while no key is stored,
    // so tests that need a working database leave it off.
    static VelkStorageOption plainSQLite() { return VelkStorageOption::sqlite({false, false}); }

    // The constructor throws when one of the configured stores cannot be built, which is what the
    // factory test below relies on.
    std::shared_ptr<VelkMultiStorageManager> makeManager(const VelkSharedStorageManagerConfig& storageConfig) {
        return std::make_shared<VelkMultiStorageManager>(storageConfig, logger, nullptr, config);
    }

    // The container lookup is dereferenced directly, so the group passed in must be one that has a
    // container.
    static std::filesystem::path containerDatabase(
        const std::string& group = platform::AppMetadata::applicationGroup()) {
        return *platform::AppGroup::containerUrl(group) / VelkSQLitePersistentStorage::kRelativePath;
    }
};

TEST_F(StorageManagersDatabase, WritesGoToTheSQLitePrimaryWhileReadsComeFromTheKeyValueStore) {
    auto manager = makeManager(configOf(VelkStorageOption::userDefaults(), plainSQLite(), std::nullopt));
    // The read store comes first and the primary second; the casts below depend on that order.
    ASSERT_EQ(manager->storages().size(), 2u);
    auto keyValue = std::dynamic_pointer_cast<VelkKeyValueStorageManager>(manager->storages()[0]);
    ASSERT_TRUE(keyValue);
    ASSERT_TRUE(std::dynamic_pointer_cast<QuarnelSharedSQLite>(manager->storages()[1]));
    EXPECT_EQ(manager->sqliteStorage(), manager->storages()[1]);

    manager->storeAuthenticatorPolicy(makePolicy("org1"), "org1");
    manager->storeEnrollment(makeEnrollment(manager, "org1", "user1", "enr1", 1'700'000'000, {.totp = true}));

    // The dump is taken from the database file, so the rows are shown to be on disk and not just
    // in the manager's memory.
    const auto dump = pythonDump(containerDatabase());
    ASSERT_EQ(dump["rows"]["Enrollment"].size(), 1u);
    EXPECT_EQ(dump["rows"]["Enrollment"][0]["enrollmentId"], "enr1");
    // Only totp was named in the options, so the second row is a method that is on by default.
    EXPECT_EQ(dump["rows"]["EnrolledMethod"].size(), 2u);
    EXPECT_EQ(dump["rows"]["AuthenticatorPolicy"].size(), 1u);

    // Nothing of it reached the group's suite, and the read store does not see it.
    VelkSharedUserDefaultsStorage suite(platform::AppMetadata::applicationGroup(), logger);
    EXPECT_FALSE(suite.data(VelkKeyValueStorageManager::kAccountsKey));
    EXPECT_FALSE(suite.data("org1_user1"));
    // The multi-storage manager asks its read store alone, so it reports 0 enrollments while the
    // SQLite store, asked directly, reports 1.
    EXPECT_TRUE(manager->allEnrollments().empty());
    EXPECT_EQ(manager->enrollmentsCount(), 0);
    EXPECT_EQ(manager->sqliteStorage()->enrollmentsCount(), 1);

    // Storing through the key-value manager bypasses the primary. The read that follows returns
    // enr2 without enr1, so results of the two stores are not merged.
    keyValue->storeAuthenticatorPolicy(makePolicy("org2"), "org2");
    keyValue->storeEnrollment(makeEnrollment(keyValue, "org2", "user2", "enr2", 1'700'000'100));
    const auto read = manager->allEnrollments();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->enrollmentId(), "enr2");
}

TEST_F(StorageManagersDatabase, MigrationNeedFollowsTheStoresVersions) {
    auto manager = makeManager(configOf(VelkStorageOption::userDefaults(), plainSQLite(), std::nullopt));
    // A key-value store never versioned reads v1; a database file not made yet reads v2.
    EXPECT_TRUE(manager->isMigrationNeeded());
    auto keyValue = std::dynamic_pointer_cast<VelkKeyValueStorageManager>(manager->readStorage());
    // Only the key-value store needs migrating here, because it alone stood at v1. With it at the
    // target version the need disappears.
    manager->storageMigrator().migrateToTargetVersion(*keyValue, VelkKeyValueStorageManager::kTypeName);
    EXPECT_FALSE(manager->isMigrationNeeded());

    // A database file another version of the code left at v1.
    ASSERT_TRUE(manager->sqliteStorage()->sqlitePersistentStorage()->sqlitePool());
    // SQLite keeps user_version as a number in the database file, so this changes the version
    // without touching a table. The pool is requested first so that there is a database to change.
    // The key-value store stays at its target version, so the need reported next comes from the
    // database alone.
    sql("PRAGMA user_version = 1;", containerDatabase());
    EXPECT_TRUE(manager->isMigrationNeeded());
}

TEST_F(StorageManagersDatabase, TheFactoryPassesOnWhatCannotBeBuilt) {
    // The expected text is the printed form of the error, in which apostrophes and quotes inside a
    // message appear escaped with a backslash.
    struct Case {
        const char* name;
        VelkSharedStorageManagerConfig storageConfig;
        std::string expected;
    };
    // The cases fail in turn at the primary, at the database location, at the key-value suite and
    // at a secondary. The second uses SQLite for both roles, so its error is about the database
    // and not about a missing suite.
    const Case cases[] = {
        {"full database encryption",
         configOf(VelkStorageOption::userDefaults(), VelkStorageOption::sqlite({true, false}), std::nullopt),
         "securityError(invalidSecKey(\"Can\\'t proceed with Full DB Encryption because of No SQLite File Encryption "
         "Key is stored\"))"},
        {"no container for the database", configOf(plainSQLite(), plainSQLite(), std::nullopt, "group.not.ours"),
         "internalError(\"Can\\'t find shared sqlite location for app group id: group.not.ours, relative path: "
         "Library/DeviceSDK/SQLite/db\")"},
        {"no suite for the key-value store",
         configOf(VelkStorageOption::userDefaults(), VelkStorageOption::userDefaults(), std::nullopt, "group.not.ours"),
         "storageError(missingAppGroupEntitlement)"},
        {"a failing secondary",
         configOf(VelkStorageOption::userDefaults(), VelkStorageOption::userDefaults(),
                  std::vector<VelkStorageOption>{VelkStorageOption::sqlite({true, false})}),
         "securityError(invalidSecKey(\"Can\\'t proceed with Full DB Encryption because of No SQLite File Encryption "
         "Key is stored\"))"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto error = thrownBy<DeviceAuthenticatorError>([&] { (void)makeManager(testCase.storageConfig); });
        EXPECT_EQ(printed(error), testCase.expected);
    }
    // The refusal of full-database encryption carries the text itself.
    auto refused = thrownBy<DeviceAuthenticatorError>([&] { (void)makeManager(cases[0].storageConfig); });
    ASSERT_TRUE(refused && refused->securityErrorValue());
    EXPECT_EQ(refused->securityErrorValue()->message(),
              "Can't proceed with Full DB Encryption because of No SQLite File Encryption Key is stored");
    // The refusal of encryption comes before a database is created, so no file is left behind in
    // the entitled group's container.
    EXPECT_FALSE(std::filesystem::exists(containerDatabase()));
}

TEST_F(StorageManagersDatabase, TheStorageFacadeRefusesAnUnentitledGroupAndOpensAnEntitledOne) {
    auto unentitled = std::make_shared<ApplicationConfig>("Quarnel", "1.0", "group.not.ours");
    auto error = thrownBy<DeviceAuthenticatorError>([&] { VelkStorageManager(nullptr, unentitled, logger); });
    EXPECT_EQ(printed(error), "storageError(missingAppGroupEntitlement)");
    const auto errors = logger->entries(VelkLoggerLogLevel::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].eventName, "Invalid app groupd id entitlement provided");
    EXPECT_TRUE(errors[0].message->starts_with("Failed to create keychain storage error: ")) << *errors[0].message;

    VelkStorageManager manager(nullptr, config, logger);
    auto sqlite = std::dynamic_pointer_cast<VelkSharedSQLite>(manager.storage());
    ASSERT_TRUE(sqlite);
    // The facade's store is a VelkSharedSQLite but not a QuarnelSharedSQLite, which is the type
    // the multi-storage manager holds as its primary in the first test.
    EXPECT_FALSE(std::dynamic_pointer_cast<QuarnelSharedSQLite>(manager.storage()));
    manager.storeDeviceEnrollment(makeDeviceEnrollment("org1"), "org1");
    EXPECT_EQ(manager.deviceEnrollmentByOrgId("org1").clientInstanceId(), "instance-org1");
    const auto dump = pythonDump(containerDatabase());
    EXPECT_EQ(dump["integrity"], "ok");
    EXPECT_EQ(dump["rows"]["DeviceEnrollment"].size(), 1u);
    // The count is still the one error from the unentitled group, so opening the entitled one
    // logged no error.
    EXPECT_EQ(logger->entries(VelkLoggerLogLevel::error).size(), 1u);
}

TEST_F(StorageManagersDatabase, TheStorageFacadeGoesOnWhenTheProbeFailsOtherwise) {
    // The access groups are the entitled ones, so the failure comes from the locked store and not
    // from the group. Unlike a missing entitlement, it neither stops construction nor is logged as
    // an error.
    auto locked = std::make_shared<platform::Keychain>(std::make_shared<LockedKeychainStore>(),
                                                       platform::AppMetadata::entitledKeychainAccessGroups());
    VelkStorageManager manager(nullptr, config, logger, locked);
    EXPECT_TRUE(std::dynamic_pointer_cast<VelkSharedSQLite>(manager.storage()));
    EXPECT_TRUE(logger->entries(VelkLoggerLogLevel::error).empty());
}

}  // namespace
}  // namespace velk::sdk::testing
