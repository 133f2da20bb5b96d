/*
 * Checks the SQLite store's file from both sides: through the store's own calls, and through stat,
 * a Python dump and the sqlite3 tool, which see only what is on disk. The tests prepare a state at
 * the database path, such as no file, an empty file, an older file or a folder, then open a store
 * over it and compare its answers. Stores are released before the file is inspected from outside,
 * so that no connection is still open. One test goes through the shared storage of the group
 * container instead of the fixture's path.
 */
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/AppMetadata.h"
#include "Platform/Paths.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/SQLiteSchema.h"
#include "VelkDeviceSDK/Tests/SQLite/SQLiteTestSupport.h"

namespace velk::sdk::testing {
namespace {

// Gives the permission bits without the file type, or 0 when stat fails, so a missing file fails a
// comparison with 0600 instead of passing unnoticed.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

class SQLiteDatabaseFile : public SQLiteFixture, public ::testing::Test {};

TEST_F(SQLiteDatabaseFile, ANewFileHasTheSchemaAndKeepsItsLogFiles) {
    {
        // The block ends the store's life before the files are examined. By default SQLite deletes
        // the write-ahead log when the last connection closes, so finding it afterwards shows that
        // it was made persistent.
        auto store = makeSQLiteStore();
        store->storeEnrollment(makeEnrollment(store, "org1", "user1", "enr1", 1700000000.25,
                                              Methods{.push = true, .totp = true, .signedNonce = true}));
    }
    // Every connection is closed: the log files stay (persistent WAL), and only the user may read any of them.
    for (const char* name : {"db", "db-wal", "db-shm"}) {
        EXPECT_EQ(modeOf(databasePath().parent_path() / name), 0600u) << name;
    }
    // The folder needs the execute bit to be entered, hence 0700 where the files have 0600.
    EXPECT_EQ(modeOf(databasePath().parent_path()), 0700u);

    const auto dump = pythonDump();
    EXPECT_EQ(dump["user_version"], 2);
    EXPECT_EQ(dump["journal_mode"], "wal");
    // Eight is the four tables and the four indexes compared below.
    EXPECT_EQ(dump["objects"], 8);
    using Columns = std::vector<std::vector<nlohmann::json>>;
    // Each column is given as name, declared type, NOT NULL flag and default. Defaults are SQL
    // text: nullptr means that no default is declared, "NULL" that one is declared as NULL, and
    // "1" that transactionTypes falls back to the number 1.
    const std::map<std::string, Columns> tables = {
        {"Enrollment",
         {{"enrollmentId", "TEXT", 1, nullptr},
          {"orgId", "TEXT", 1, nullptr},
          {"orgUrl", "TEXT", 1, nullptr},
          {"userId", "TEXT", 1, nullptr},
          {"username", "BLOB", 0, "NULL"},
          {"deviceId", "TEXT", 1, nullptr},
          {"serverErrorCode", "TEXT", 0, "NULL"},
          {"createdTimestamp", "TEXT", 0, "NULL"},
          {"updatedTimestamp", "TEXT", 0, "NULL"}}},
        {"EnrolledMethod",
         {{"id", "TEXT", 1, nullptr},
          {"enrollmentId", "TEXT", 1, nullptr},
          {"orgId", "TEXT", 1, nullptr},
          {"type", "INTEGER", 1, nullptr},
          {"proofOfPossessionKeyTag", "TEXT", 0, "NULL"},
          {"userVerificationKeyTag", "TEXT", 0, "NULL"},
          {"links", "BLOB", 0, "NULL"},
          {"passCodeLength", "INTEGER", 0, "NULL"},
          {"timeIntervalSec", "INTEGER", 0, "NULL"},
          {"algorithm", "INTEGER", 0, "NULL"},
          {"sharedSecret", "BLOB", 0, "NULL"},
          {"transactionTypes", "INTEGER", 0, "1"},
          {"createdTimestamp", "TEXT", 0, "NULL"},
          {"updatedTimestamp", "TEXT", 0, "NULL"}}},
        {"AuthenticatorPolicy",
         {{"policyId", "TEXT", 1, nullptr},
          {"orgId", "TEXT", 1, nullptr},
          {"activeMethods", "TEXT", 0, "NULL"},
          {"userVerification", "TEXT", 0, "NULL"},
          {"metadata", "BLOB", 1, nullptr},
          {"createdTimestamp", "TEXT", 0, "NULL"},
          {"updatedTimestamp", "TEXT", 0, "NULL"}}},
        {"DeviceEnrollment",
         {{"deviceId", "TEXT", 1, nullptr},
          {"orgId", "TEXT", 1, nullptr},
          {"clientInstanceId", "TEXT", 0, "NULL"},
          {"clientInstanceKeyTag", "TEXT", 0, "NULL"},
          {"deviceStatus", "TEXT", 0, "NULL"},
          {"createdTimestamp", "TEXT", 0, "NULL"},
          {"updatedTimestamp", "TEXT", 0, "NULL"}}},
    };
    // The loop below visits only the expected tables, so an additional one would be caught by this
    // size check alone.
    ASSERT_EQ(dump["tables"].size(), tables.size());
    for (const auto& [table, columns] : tables) {
        EXPECT_EQ(dump["tables"][table], nlohmann::json(columns)) << table;
    }
    // The nested braces become JSON objects where each element is a pair that starts with a
    // string; the lists of column names hold plain strings and become arrays. Every index is
    // unique together with orgId, so the same identifier may occur once in each organization.
    const nlohmann::json indexes = {
        {"enrollment_index", {{"table", "Enrollment"}, {"unique", 1}, {"columns", {"enrollmentId", "orgId"}}}},
        {"method_index", {{"table", "EnrolledMethod"}, {"unique", 1}, {"columns", {"id", "enrollmentId", "orgId"}}}},
        {"policy_index", {{"table", "AuthenticatorPolicy"}, {"unique", 1}, {"columns", {"policyId", "orgId"}}}},
        {"device_index", {{"table", "DeviceEnrollment"}, {"unique", 1}, {"columns", {"deviceId", "orgId"}}}},
    };
    EXPECT_EQ(dump["indexes"], indexes);

    // Method rows hold the org's identifier although the statement names it enrollmentOrgId; dates are text.
    const auto& methods = dump["rows"]["EnrolledMethod"];
    ASSERT_EQ(methods.size(), 3u);
    std::vector<int> types;
    for (const auto& row : methods) {
        EXPECT_EQ(row["orgId"], "org1");
        // 1700000000 seconds after the epoch is 2023-11-14 22:13:20 UTC, and the .25 becomes .250.
        // A quarter is exact in binary, so no rounding can shift the last digit.
        EXPECT_EQ(row["createdTimestamp"], "2023-11-14 22:13:20.250");
        types.push_back(row["type"].get<int>());
    }
    // Compared as a list, so the order in which the rows come out of the dump counts as well as
    // their types.
    EXPECT_EQ(types, (std::vector<int>{1, 2, 0}));
    const auto& enrollment = dump["rows"]["Enrollment"][0];
    EXPECT_EQ(enrollment["createdTimestamp"], "2023-11-14 22:13:20.250");
    // The update time is taken when the row is written and cannot be predicted, so only its format
    // is checked.
    EXPECT_TRUE(std::regex_match(enrollment["updatedTimestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")));
}

TEST_F(SQLiteDatabaseFile, TheSharedStorageIsOnePerFileInTheGroupContainer) {
    const std::string group = platform::AppMetadata::applicationGroup();
    auto first = VelkSQLitePersistentStorage::sharedStorage(
        DeviceSDKStorageVersion::v2, VelkSQLitePersistentStorage::kRelativePath, group,
        platform::FileManager::defaultManager(), std::nullopt, logger);
    ASSERT_TRUE(first->sqlitePool());
    // The path is written out and not built from kRelativePath, so a change of that constant,
    // which would leave existing databases behind, fails here.
    const auto expected = *platform::AppGroup::containerUrl(group) / "Library/DeviceSDK/SQLite/db";
    EXPECT_EQ(first->sqliteURL(), expected);
    EXPECT_TRUE(std::filesystem::exists(expected));
    auto again = VelkSQLitePersistentStorage::sharedStorage(
        DeviceSDKStorageVersion::v2, VelkSQLitePersistentStorage::kRelativePath, group,
        platform::FileManager::defaultManager(), std::nullopt, logger);
    // The same arguments give back the same object, so users of one file in this process share its
    // pool.
    EXPECT_EQ(again, first);

    // Deleting the file makes the remembered object stale, and the next request has to build
    // another. The variable first keeps the old object alive, so the new one cannot happen to get
    // its address.
    std::filesystem::remove(expected);
    auto replaced = VelkSQLitePersistentStorage::sharedStorage(
        DeviceSDKStorageVersion::v2, VelkSQLitePersistentStorage::kRelativePath, group,
        platform::FileManager::defaultManager(), std::nullopt, logger);
    EXPECT_NE(replaced, first);

    // A group without a container is reported by an exception whose message names the group and
    // the relative path, not by a null result.
    auto error = thrownBy<DeviceAuthenticatorError>([&] {
        (void)VelkSQLitePersistentStorage::sharedStorage(DeviceSDKStorageVersion::v2,
                                                         VelkSQLitePersistentStorage::kRelativePath, "group.not.ours",
                                                         platform::FileManager::defaultManager(), std::nullopt, logger);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(),
              "Can't find shared sqlite location for app group id: group.not.ours, relative path: "
              "Library/DeviceSDK/SQLite/db");
}

// Since both versions have the same script, the tables cannot tell them apart; only the recorded
// version number does. An unknown version throws and does not yield an empty script.
TEST(SQLiteSchema, V1AndV2ShareOneScriptAndUnknownHasNone) {
    EXPECT_EQ(schema(DeviceSDKStorageVersion::v1), schema(DeviceSDKStorageVersion::v2));
    EXPECT_EQ(schema(DeviceSDKStorageVersion::v2), SQLiteSchema_200().schema());
    auto error = thrownBy<DeviceAuthenticatorError>([] { (void)schema(DeviceSDKStorageVersion::unknown); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Unknown storage version: unknown");
}

TEST_F(SQLiteDatabaseFile, AV1FileIsReadAndNeverAltered) {
    // SQLite creates a missing database file but not the folders above it.
    std::filesystem::create_directories(databasePath().parent_path());
    // .read is a command of the sqlite3 shell, which runs the script and so builds the V1 file
    // without the store taking part.
    sql(".read " + quarnel::testsupport::testDataPath("v1-database.sql").string());
    auto store = makeSQLiteStore();
    EXPECT_EQ(store->lastKnownVersion(), DeviceSDKStorageVersion::v1);
    auto enrollments = store->allEnrollments();
    ASSERT_EQ(enrollments.size(), 1u);
    auto enrollment = std::dynamic_pointer_cast<AuthenticatorEnrollment>(enrollments[0]);
    EXPECT_EQ(enrollment->enrollmentId(), "enr-v1");
    EXPECT_EQ(enrollment->user().name, std::nullopt);
    // 1672628645 seconds after the epoch is 2023-01-02 03:04:05 UTC.
    EXPECT_EQ(enrollment->creationDate(), platform::Date(1672628645.0));
    EXPECT_EQ(enrollment->serverError()->rawValue(), "E0000154");
    auto push = enrollment->pushMethod();
    ASSERT_TRUE(push);
    auto factors = enrollment->enrolledFactors();
    // With no factors at() throws, which fails the test, where plain indexing would be undefined.
    auto pushFactor = std::dynamic_pointer_cast<VelkFactorPush>(factors.at(0));
    EXPECT_EQ(pushFactor->factorData()->transactionTypes(), TransactionType::LOGIN);
    EXPECT_EQ(pushFactor->factorData()->pushLinks()->pendingLink, "https://org-v1.example.com/pending");
    EXPECT_EQ(store->deviceEnrollmentByOrgId("org-v1").clientInstanceKeyTag(), "instance-key-v1");

    // The migration hooks change nothing in the file.
    store->willStartIncrementalStorageMigrationSequence(DeviceSDKStorageVersion::v1, DeviceSDKStorageVersion::v2);
    // The three hooks are called in the order of a real sequence: start, one step, finish.
    store->performIncrementalStorageMigration(DeviceSDKStorageVersion::v2);
    store->didFinishStorageIncrementalMigrationSequence(DeviceSDKStorageVersion::v1, DeviceSDKStorageVersion::v2);
    // Released first, so the tool reads a file that this store no longer holds open.
    store.reset();
    // Asks the file itself, since the store's own answer would not reveal whether the number on
    // disk was rewritten.
    auto result = quarnel::testsupport::runCommand({"sqlite3", databasePath().string(), "PRAGMA user_version;"});
    EXPECT_EQ(result.output, "1\n");
}

TEST_F(SQLiteDatabaseFile, VersionsAsTheFileRecordsThem) {
    // Without a file the answer is v2, the version a new file would be given, and the next check
    // shows that asking does not create one.
    EXPECT_EQ(makeSQLiteStore()->lastKnownVersion(), DeviceSDKStorageVersion::v2) << "no file yet";
    EXPECT_FALSE(std::filesystem::exists(databasePath()));
    for (const auto& [recorded, expected] :
         std::vector<std::pair<int, DeviceSDKStorageVersion>>{{1, DeviceSDKStorageVersion::v1},
                                                              {2, DeviceSDKStorageVersion::v2},
                                                              {0, DeviceSDKStorageVersion::unknown},
                                                              {7, DeviceSDKStorageVersion::unknown}}) {
        // Removes the whole folder and not just the database, because the log files outlive the
        // connections and must not be carried over to the next case.
        std::filesystem::remove_all(databasePath().parent_path());
        std::filesystem::create_directories(databasePath().parent_path());
        // The table matters for the recorded 0: a file that has tables but no version is unknown,
        // while one without tables is treated as new and given the schema. Values above 2, such as
        // 7, are unknown too.
        sql("CREATE TABLE other (x); PRAGMA user_version = " + std::to_string(recorded) + ";");
        EXPECT_EQ(makeSQLiteStore()->lastKnownVersion(), expected) << recorded;
    }
}

TEST_F(SQLiteDatabaseFile, AFileLeftWithoutTablesGetsTheSchema) {
    // What a first start that ended between making the file and writing its schema leaves behind.
    std::filesystem::create_directories(databasePath().parent_path());
    // A file of zero bytes is a valid, empty SQLite database whose version reads as 0.
    std::ofstream(databasePath()).close();
    auto store = makeSQLiteStore();
    EXPECT_EQ(store->lastKnownVersion(), DeviceSDKStorageVersion::v2);
    // A write followed by a read shows that the tables really exist, which the version number
    // alone would not.
    store->storeDeviceEnrollment(makeDeviceEnrollment("org1"), "org1");
    EXPECT_EQ(store->deviceEnrollmentByOrgId("org1").id(), "device-org1");
}

TEST_F(SQLiteDatabaseFile, AFileThatCannotBeOpenedIsLoggedOnceAndWritesFail) {
    // A folder where the file should be: it cannot be opened as a database.
    std::filesystem::create_directories(databasePath());
    auto store = makeSQLiteStore();
    auto enrollment = makeEnrollment(store, "org1", "user1", "enr1", 1700000000);
    // The six writes are kept as callables so that one loop can apply the same checks to each.
    // They capture store and enrollment by reference, and both outlive the loop.
    const std::vector<std::function<void()>> writes = {
        [&] { store->storeEnrollment(enrollment); },
        [&] { store->deleteEnrollment(enrollment); },
        [&] { store->storeDeviceEnrollment(makeDeviceEnrollment("org1"), "org1"); },
        [&] { store->deleteDeviceEnrollmentForOrgId("org1"); },
        [&] { store->storeAuthenticatorPolicy(makePolicy("org1"), "org1"); },
        [&] { store->deleteAuthenticatorPolicyForOrgId("org1"); },
    };
    for (std::size_t index = 0; index < writes.size(); ++index) {
        auto error = thrownBy<DeviceAuthenticatorError>(writes[index]);
        ASSERT_TRUE(error) << index;
        // The failure to open arrives as a storage error wrapped in the outer error, so the
        // wrapped value must be present before its message is read.
        ASSERT_TRUE(error->storageErrorValue()) << index;
        EXPECT_EQ(error->storageErrorValue()->message(), "Can't open SQLite connection") << index;
    }
    // Reads do not report the failure as writes do: lists are empty, a lookup gives null, and the
    // count is nullopt, which keeps "not known" apart from a true 0.
    EXPECT_TRUE(store->allEnrollments().empty());
    EXPECT_EQ(store->enrollmentById("enr1"), nullptr);
    EXPECT_EQ(store->enrollmentsCount(), std::nullopt);
    // Differs from the case without a file, which answers v2: here something exists at the path
    // but its version cannot be read.
    EXPECT_EQ(store->lastKnownVersion(), DeviceSDKStorageVersion::unknown);
    // The policy getter has no empty result to give, so it throws, and the error is the one for a
    // missing item, not for the failed open.
    auto policyError = thrownBy<DeviceAuthenticatorError>([&] { (void)store->authenticatorPolicyForOrgId("org1"); });
    EXPECT_EQ(printed(policyError), "storageError(itemNotFound)");
    // Six writes and five reads have gone through the store by now, yet the failed initialization
    // may appear in the log only once.
    EXPECT_EQ(logged("Error on sqlitePool initialization"), 1u);
}

}  // namespace
}  // namespace velk::sdk::testing
