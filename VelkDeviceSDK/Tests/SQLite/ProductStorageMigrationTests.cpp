/*
 * Runs the key-value to SQLite migrator against a temporary application group and judges it by
 * what it leaves behind. Three pieces of state matter: the in-memory key-value store, the database
 * file in the group container, and the version integer in the group's suite file. The fixture
 * fills the first, a test builds a migrator over all three, and the results are read back mostly
 * by Python in a process of its own, so they show what is on disk. Beyond the plain run, the tests
 * cover version values, a count mismatch, an unopenable file, a null configuration and a kill
 * inside the copy.
 */
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "IntegrationTests/Support/ChildProcess.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/AppMetadata.h"
#include "Platform/Encoding.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/QuarnelStorageError.h"
#include "VelkDeviceSDK/Sources/QuarnelStorageMigratorV1ToV2.h"
#include "VelkDeviceSDK/Sources/VelkMultiStorageManager.h"
#include "VelkDeviceSDK/Tests/SQLite/SQLiteTestSupport.h"

namespace velk::sdk::testing {
namespace {

using quarnel::testsupport::runInChildProcess;

// Ends its process inside the copy: every row is written, the transaction not yet committed.
class KilledMidCopy : public QuarnelStorageMigratorV1ToV2 {
public:
    using QuarnelStorageMigratorV1ToV2::QuarnelStorageMigratorV1ToV2;
    // Overrides the copy step, so everything the migrator does before it runs unchanged and
    // nothing after it runs at all.
    void copyUserDefaultsEntitiesToSqlite(VelkKeyValueStorageManager& keyValue, VelkSharedSQLite& sqlite,
                                          platform::SqliteConnection& db) override {
        // The base copy must come first, or there would be no pending rows to lose. SIGKILL cannot
        // be caught, so no destructor or rollback code runs afterwards and only SQLite's own
        // recovery can drop the rows.
        QuarnelStorageMigratorV1ToV2::copyUserDefaultsEntitiesToSqlite(keyValue, sqlite, db);
        ::raise(SIGKILL);
    }
};

// A host's key-value store at V1 (the landed fixture), brought to V2 by its own migration, plus a TOTP enrollment;
// the migrator over it and the application group's suite of a private home.
class ProductStorageMigration : public SQLiteFixture, public ::testing::Test {
protected:
    // The order counts: the V1 values must be in the shared store before the key-value migration
    // runs, and e4 is added after it, so that e4 is written by the current store and does not pass
    // through that migration.
    void SetUp() override {
        for (const char* org : {"o1", "o2", "o3"}) generateKey(std::string("client-instance-") + org);
        const auto v1 = nlohmann::json::parse(quarnel::testsupport::readTextFile(
            quarnel::testsupport::testSourceFolder() / ".." / "Storage" / "Data" / "v1-store.json"));
        for (const auto& [key, value] : v1.items()) shared->setData(bytesOf(value), key);
        auto keyValue = makeStore(shared);
        VelkStorageMigrator(logger).migrateToTargetVersion(*keyValue, VelkKeyValueStorageManager::kTypeName);
        enroll(keyValue, "o4", "u4", "e4", 1'700'000'000, {.totp = true});
    }

    // A template so that a subclass such as KilledMidCopy gets exactly the same arguments as the
    // real migrator.
    template <class Migrator = QuarnelStorageMigratorV1ToV2>
    std::unique_ptr<Migrator> makeMigrator() {
        // The callback captures the fixture and reads config when it is called, so the migrator
        // must not outlive the test.
        return std::make_unique<Migrator>(group, suite, logger, shared, [this] { return config; });
    }

    static std::filesystem::path containerDatabase() {
        return *platform::AppGroup::containerUrl(platform::AppMetadata::applicationGroup()) /
               VelkSQLitePersistentStorage::kRelativePath;
    }
    std::filesystem::path suiteFile() const { return *platform::UserDefaults::persistentDomainPath(group); }

    // "quarnel_storage_version" as Python's plistlib reads the suite's file; "absent" without one.
    std::string pythonStoredVersion() const {
        // Python prints an integer as "2" and a real number as "2.0", so the text returned also
        // tells which type the file holds.
        auto result = quarnel::testsupport::runCommand(
            {VELK_PYTHON, "-c",
             "import plistlib, sys\n"
             "print(plistlib.load(open(sys.argv[1], 'rb')).get('quarnel_storage_version', 'absent'))",
             suiteFile().string()});
        EXPECT_TRUE(result.succeeded()) << result.output;
        // Cuts trailing newlines: for "2\n" the last other character is at 0, so one character is
        // kept. Output of newlines only gives npos, which wraps to 0 when one is added, and the
        // result is empty.
        return result.output.substr(0, result.output.find_last_not_of('\n') + 1);
    }

    // Collects one text column as a set, so duplicates and row order are lost and a test that
    // cares about the number of rows must check it separately. A null cell would throw in get.
    static std::set<std::string> column(const nlohmann::json& rows, const std::string& name) {
        std::set<std::string> values;
        for (const auto& row : rows) values.insert(row[name].get<std::string>());
        return values;
    }

    // Must stay declared before suite, whose initializer reads it; members are initialized in the
    // order of declaration.
    std::string group = platform::AppMetadata::applicationGroup();
    std::shared_ptr<platform::UserDefaults> suite = platform::UserDefaults::suite(group);
    std::shared_ptr<MemorySharedStorage> shared = std::make_shared<MemorySharedStorage>();
};

TEST_F(ProductStorageMigration, MovesEveryEnrollmentDeviceEnrollmentAndPolicyAndRecordsVersion2) {
    // Taken before the migrator exists, to be compared with the store once the run is over.
    const auto keyValueBefore = shared->snapshot();
    auto migrator = makeMigrator();
    ASSERT_TRUE(migrator->needsMigration());
    migrator->runMigration();

    const auto dump = pythonDump(containerDatabase());
    EXPECT_EQ(dump["integrity"], "ok");
    EXPECT_EQ(column(dump["rows"]["Enrollment"], "enrollmentId"), (std::set<std::string>{"e1", "e2", "e3", "e4"}));
    // Every enrollment with as many method rows as the key-value store gives it methods.
    std::map<std::string, std::size_t> methodRows;
    for (const auto& row : dump["rows"]["EnrolledMethod"]) ++methodRows[row["enrollmentId"].get<std::string>()];
    std::map<std::string, std::size_t> methods;
    // The expected counts come from the key-value store after the run, which works because the
    // migration copies the entities and does not remove them.
    for (const auto& enrollment : makeStore(shared)->allEnrollments()) {
        methods[enrollment->enrollmentId()] =
            std::dynamic_pointer_cast<AuthenticatorEnrollment>(enrollment)->enrolledFactors().size();
    }
    // Comparing whole maps also catches an enrollment that lost all its methods: it would have an
    // entry in one map and none in the other.
    EXPECT_EQ(methodRows, methods);
    EXPECT_EQ(methods["e4"], 2u);
    EXPECT_EQ(column(dump["rows"]["DeviceEnrollment"], "orgId"), (std::set<std::string>{"o1", "o2", "o3", "o4"}));
    // o3 has a device enrollment but no policy, so three policies for four organizations is the
    // right result.
    EXPECT_EQ(column(dump["rows"]["AuthenticatorPolicy"], "orgId"), (std::set<std::string>{"o1", "o2", "o4"}));

    // The one-time-password secret is in the database only encrypted, and reads back through the store.
    const std::string plainSecret = platform::encoding::hexLower(StoreFixture::totpSecret());
    for (const auto& row : dump["rows"]["EnrolledMethod"]) {
        // Only e4 is enrolled with a known secret, and its other method has none, so rows with a
        // null secret are passed over.
        if (row["enrollmentId"] != "e4" || row["sharedSecret"].is_null()) continue;
        ASSERT_TRUE(row["sharedSecret"].is_object());
        EXPECT_EQ(row["sharedSecret"]["hex"].get<std::string>().find(plainSecret), std::string::npos);
    }
    // Opened through the storage manager with the same group, so it finds the file the migrator
    // wrote and has to decrypt what the migrator encrypted.
    auto sqlite = VelkMultiStorageManager::makeStorage(
        VelkStorageOption::sqlite({false, false}),
        VelkSharedStorageManagerConfig(VelkStorageOption::userDefaults(), VelkStorageOption::sqlite({false, false}),
                                       std::nullopt, group, group, true, nullptr),
        nullptr, config, logger);
    auto moved = std::dynamic_pointer_cast<AuthenticatorEnrollment>(sqlite->enrollmentById("e4"));
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->enrolledFactors().size(), 2u);

    EXPECT_EQ(pythonStoredVersion(), "2");
    EXPECT_TRUE(migrator->usesSQLiteStorage());
    EXPECT_TRUE(
        logger->contains(VelkLoggerLogLevel::info, "Integrity check successful", "Migrated enrollments count matches"));
    EXPECT_EQ(shared->snapshot(), keyValueBefore) << "the key-value store is left as it was";

    // A second run has nothing to move, but its finish hook records the version again: one a host stored as a
    // real number comes back an integer.
    ASSERT_TRUE(suite->setObject(platform::Value(2.0), "quarnel_storage_version").isSuccess());
    // Makes sure the real number reached the file; otherwise the "2" expected after the second run
    // would prove nothing.
    ASSERT_EQ(pythonStoredVersion(), "2.0");
    makeMigrator()->runMigration();
    EXPECT_TRUE(logger->contains(VelkLoggerLogLevel::info, "Migration",
                                 "No storage migration needed. Current version: sqliteStorage, last known version: "
                                 "sqliteStorage for QuarnelStorageMigratorV1ToV2"));
    EXPECT_EQ(pythonStoredVersion(), "2");
    // Still four rows, so the second run did not copy the enrollments again.
    EXPECT_EQ(pythonDump(containerDatabase())["rows"]["Enrollment"].size(), 4u);
}

TEST_F(ProductStorageMigration, TheStoredIntegerTellsWhereTheDataLives) {
    // One stored value and the answers expected for it; nullopt stands for a missing key.
    struct Case {
        std::optional<std::int64_t> stored;
        QuarnelStorageVersion version;
        bool needsMigration, usesKeyValueStorage, usesSQLiteStorage;
    };
    // A missing key and the unlisted 7 both count as key-value storage. The stored -1 is unknown:
    // a migration is needed, yet neither storage is reported as in use. Only 2 ends the need to
    // migrate.
    const Case cases[] = {
        {std::nullopt, QuarnelStorageVersion::keyValueStorage, true, true, false},
        {-1, QuarnelStorageVersion::unknown, true, false, false},
        {1, QuarnelStorageVersion::keyValueStorage, true, true, false},
        {2, QuarnelStorageVersion::sqliteStorage, false, false, true},
        {7, QuarnelStorageVersion::keyValueStorage, true, true, false},
    };
    // One migrator serves all the cases, so its answers have to follow the suite's current value
    // and may not be cached from the first read.
    auto migrator = makeMigrator();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.stored ? std::to_string(*testCase.stored) : "missing");
        // The first case removes a key that was not set, which has to count as success too.
        ASSERT_TRUE(testCase.stored
                        ? suite->setObject(platform::Value(*testCase.stored), "quarnel_storage_version").isSuccess()
                        : suite->removeObjectForKey("quarnel_storage_version").isSuccess());
        EXPECT_EQ(migrator->lastKnownVersion(), testCase.version);
        EXPECT_EQ(migrator->needsMigration(), testCase.needsMigration);
        EXPECT_EQ(migrator->usesKeyValueStorage(), testCase.usesKeyValueStorage);
        EXPECT_EQ(migrator->usesSQLiteStorage(), testCase.usesSQLiteStorage);
    }
    // The last case left 7 in the suite, so the "1" read next can only come from this call.
    migrator->storeKeyValueStorageVersion();
    EXPECT_EQ(pythonStoredVersion(), "1");
}

TEST_F(ProductStorageMigration, ACountMismatchFailsAndKeepsTheCopiedRowsAndTheOldVersion) {
    {
        // Puts an enrollment in the database that the key-value store does not have. After the
        // copy the database holds five enrollments against four, which is the mismatch wanted. The
        // block releases this store before the migrator starts.
        auto sqlite = VelkMultiStorageManager::makeStorage(
            VelkStorageOption::sqlite({false, false}),
            VelkSharedStorageManagerConfig(VelkStorageOption::userDefaults(), VelkStorageOption::sqlite({false, false}),
                                           std::nullopt, group, group, true, nullptr),
            nullptr, config, logger);
        sqlite->storeEnrollment(makeEnrollment(sqlite, "o9", "u9", "extra", 1'700'000'500));
    }
    auto migrator = makeMigrator();
    // Records version 1 explicitly, so that the check after the failure can tell a kept version
    // from one that was never written.
    migrator->storeKeyValueStorageVersion();

    auto error = thrownBy<QuarnelStorageError>([&] { migrator->runMigration(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuarnelStorageError::Kind::migrationFailed);
    EXPECT_TRUE(logger->contains(VelkLoggerLogLevel::error, "Storage integrity check failure", "4"));
    EXPECT_TRUE(logger->contains(VelkLoggerLogLevel::error, "Failure for Incremental Storage Migration",
                                 "Enrollments count between storages doesn't match"));
    EXPECT_EQ(pythonStoredVersion(), "1");
    // The four copied rows are still there beside the extra one, so the counts are compared after
    // the copy is committed and a failed comparison does not undo it.
    EXPECT_EQ(column(pythonDump(containerDatabase())["rows"]["Enrollment"], "enrollmentId"),
              (std::set<std::string>{"e1", "e2", "e3", "e4", "extra"}));
}

TEST_F(ProductStorageMigration, ADatabaseThatCannotBeOpenedFailsTheMigration) {
    // An empty key-value store passes the count check against a database that answers no count.
    shared->replaceAll({});
    std::filesystem::create_directories(containerDatabase());  // a folder where the file belongs
    auto migrator = makeMigrator();

    auto error = thrownBy<QuarnelStorageError>([&] { migrator->runMigration(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuarnelStorageError::Kind::migrationFailed);
    EXPECT_TRUE(logger->contains(VelkLoggerLogLevel::error, "Failure for Incremental Storage Migration",
                                 "Can't open SQLite connection"));
    // With no version recorded the data still counts as key-value storage, and a later run will
    // try again.
    EXPECT_FALSE(suite->hasValue("quarnel_storage_version"));
    EXPECT_TRUE(migrator->needsMigration());
}

TEST_F(ProductStorageMigration, WithoutTheSDKsConfigurationNothingIsBuilt) {
    // The callback yields null in place of a configuration, and the run has to stop before it
    // creates the database file or records a version.
    QuarnelStorageMigratorV1ToV2 migrator(group, suite, logger, shared, [] { return nullptr; });
    auto error = thrownBy<QuarnelStorageError>([&] { migrator.runMigration(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuarnelStorageError::Kind::migrationFailed);
    EXPECT_FALSE(std::filesystem::exists(containerDatabase()));
    EXPECT_FALSE(suite->hasValue("quarnel_storage_version"));
}

TEST_F(ProductStorageMigration, AMigratorKilledInsideTheCopyLeavesNoRowAndTheOldVersion) {
    // The column key pair exists before the child is made, so both processes encrypt under the same pair.
    (void)VelkSQLiteEncryptionManager(
        std::make_shared<VelkCryptoManager>(group, std::make_shared<SecKeyHelper>(), logger), false)
        .encrypt(std::string("warm-up"));
    // The migrator is built and run in the child only. The exit code 3 would show that the copy
    // returned and the process lived on; a killed child is reported as -1.
    const int status = runInChildProcess([&] {
        makeMigrator<KilledMidCopy>()->runMigration();
        ::_exit(3);  // not reached
    });
    EXPECT_EQ(status, -1) << "the child was killed";

    // Opening the file here is the first access after the kill, and SQLite ignores a transaction
    // that has no commit.
    const auto dump = pythonDump(containerDatabase());
    EXPECT_EQ(dump["integrity"], "ok");
    EXPECT_TRUE(dump["rows"]["Enrollment"].empty());
    EXPECT_TRUE(dump["rows"]["EnrolledMethod"].empty());
    EXPECT_TRUE(dump["rows"]["DeviceEnrollment"].empty());
    EXPECT_FALSE(suite->hasValue("quarnel_storage_version"));

    // An ordinary migrator over the same file must finish the work: the interrupted attempt may
    // neither block it nor leave rows that would upset the count check.
    makeMigrator()->runMigration();
    const auto migrated = pythonDump(containerDatabase());
    EXPECT_EQ(migrated["rows"]["Enrollment"].size(), 4u);
    EXPECT_EQ(migrated["rows"]["DeviceEnrollment"].size(), 4u);
    EXPECT_EQ(migrated["rows"]["AuthenticatorPolicy"].size(), 3u);
    EXPECT_EQ(pythonStoredVersion(), "2");
}

}  // namespace
}  // namespace velk::sdk::testing
