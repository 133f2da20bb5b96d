/*
 * Drives the migration of a key-value store from its V1 layout to V2, including starts that fail
 * or are cut off partway. A fixture loads the V1 entries, startUp runs the restore and then the
 * migration on them, and two shared checks compare the outcome with the loaded values: one expects
 * V1 back, the other a complete V2 store. Failures are injected through hooks on an intercepting
 * storage, which see the operation and its key. The crash tests run the same start-up in a child
 * process over a file-backed suite, because the state must outlive the process that wrote it, and
 * the parent then starts again on what was left.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "IntegrationTests/Support/ChildProcess.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkStorageMigrator.h"
#include "VelkDeviceSDK/Sources/VelkSharedUserDefaultsStorage.h"
#include "VelkDeviceSDK/Tests/Storage/StorageTestSupport.h"

namespace velk::sdk::testing {
namespace {

using Operation = InterceptingStorage::Operation;

// Set before the first backup copy is written and removed once a migration has finished. At
// start-up this key, not the stored version, decides whether a restore is due.
constexpr const char* kMarkerKey = "TerminatedWhileMigrateStorageToVersion";
// Has no underscore after "Backup", so listing kBackupPrefix does not return it and the checks
// have to ask for it separately.
constexpr const char* kCompletedKey = "DeviceSDKKeyValueStorageBackupCompleted";
constexpr const char* kBackupPrefix = "DeviceSDKKeyValueStorageBackup_";
constexpr const char* kKeyCacheKey = "kid-1";

// The V1 store of the fixture file: every key and its JSON value, as an older version of the SDK left
// them (device enrollments without org ids, policies holding only their metadata, no version entry), plus
// a key the token library cached.
std::map<std::string, Bytes> v1Entries() {
    std::map<std::string, Bytes> entries;
    const auto fixture = nlohmann::json::parse(quarnel::testsupport::readTestData("v1-store.json"));
    for (const auto& [key, value] : fixture.items()) {
        entries[key] = bytesOf(value);
    }
    // A binary value next to the fixture's JSON ones. expectMigrated asks for exactly these bytes
    // afterwards, so a migration that rewrote entries it does not own would be noticed.
    entries[kKeyCacheKey] = Bytes{0x30, 0x82, 0x01, 0x0a};
    return entries;
}

bool holds(_VelkStorageProtocol& storage, const std::string& key) {
    return storage.data(key).has_value();
}

// Keeps no store of its own. Each test passes one in, so the same helpers serve the in-memory, the
// intercepting and the file-backed storage.
class KeyValueMigrationTest : public ::testing::Test {
protected:
    KeyValueMigrationTest() {
        // One key pair for each org in the fixture file. The migration must leave them alone,
        // which expectMigrated checks by the same tags.
        for (const char* org : {"o1", "o2", "o3"}) fixture_.generateKey(std::string("client-instance-") + org);
    }

    void load(_VelkStorageProtocol& storage) {
        // No version entry is among these, and a missing version reads as v1, so a startUp after
        // this has a migration to run.
        for (const auto& [key, value] : v1Entries()) storage.setData(value, key);
    }

    // What the SDK's set-up does with the store: restore after a crash, then migrate.
    void startUp(const std::shared_ptr<_VelkSharedStorageProtocol>& storage) {
        // A new store object on each call stands for a new start: what an earlier start left can
        // reach this one only through the storage.
        auto store = fixture_.makeStore(storage);
        // Must come before the migrator. A crashed migration can leave some entries in V2 form and
        // others in V1, and the backup has to put them all back to V1 before they are converted
        // again.
        store->restoreFromBackupIfLastMigrationCrashed();
        VelkStorageMigrator(fixture_.logger).migrateToTargetVersion(*store, "VelkKeyValueStorageManager");
    }

    // Every entry a backup covers holds its V1 value again; nothing of a migration is left.
    void expectBackedUpEntriesAsLoaded(_VelkStorageProtocol& storage) {
        for (const auto& [key, value] : v1Entries()) {
            if (key == "DeviceEnrollment_o3") continue;  // an org without enrollments is not backed up
            EXPECT_EQ(jsonText(storage.data(key)), jsonText(value)) << key;
        }
        // The loaded store had no version entry, so being back at V1 means having none, not having
        // one that says 1.
        EXPECT_FALSE(holds(storage, kVersionKey));
        EXPECT_FALSE(holds(storage, kMarkerKey));
        EXPECT_TRUE(storage.keys(kBackupPrefix).empty());
    }

    // The V2 layout, with nothing lost and nothing of the migration left behind.
    void expectMigrated(_VelkSharedStorageProtocol& storage, bool staleBackupAllowed = false) {
        const auto loaded = v1Entries();
        for (const char* key : {"DevicesSDK_VelkAuthenticatorsKey_V0", "o1_u1", "o1_u2", "o2_u3", kKeyCacheKey}) {
            // Compares raw bytes, so even a rewrite with the same meaning but other formatting
            // fails here. A missing entry fails as well.
            EXPECT_EQ(storage.data(key), loaded.at(key)) << key << " is the same in both layouts";
        }
        for (const char* org : {"o1", "o2", "o3"}) {
            const std::string key = std::string("DeviceEnrollment_") + org;
            auto expected = jsonOf(loaded.at(key));
            // The expected value is the loaded enrollment plus this one field. If the migration
            // dropped or altered another field, the comparison would fail too.
            expected["orgId"] = org;
            EXPECT_EQ(jsonOf(storage.data(key)), expected) << key;
            EXPECT_TRUE(fixture_.keyExists(std::string("client-instance-") + org)) << "key pairs stay";
        }
        const auto policy1 = jsonOf(storage.data("AuthenticatorPolicy_o1"));
        EXPECT_EQ(policy1["methods"], nlohmann::json({"push", "signed_nonce"}));
        EXPECT_EQ(policy1["_userVerification"], "required");
        EXPECT_EQ(policy1["metadata"]["id"], "aut-o1");
        const auto policy2 = jsonOf(storage.data("AuthenticatorPolicy_o2"));
        EXPECT_EQ(policy2["methods"], nlohmann::json({"push", "totp"}));
        // The field has to be absent for o2, not present with a null or default value.
        EXPECT_FALSE(policy2.contains("_userVerification"));

        EXPECT_EQ(jsonText(storage.data(kVersionKey)), "2");
        EXPECT_FALSE(holds(storage, kMarkerKey));
        // True only for a process that ended between removing the marker and removing the backup.
        // Without a marker the next start restores nothing and leaves those old copies in place.
        if (!staleBackupAllowed) {
            EXPECT_TRUE(storage.keys(kBackupPrefix).empty());
            EXPECT_FALSE(holds(storage, kCompletedKey));
        }
        // The caller owns the storage, so the deleter does nothing. With the default deleter the
        // storage would be destroyed along with this temporary store.
        auto store = fixture_.makeStore(std::shared_ptr<_VelkSharedStorageProtocol>(&storage, [](auto*) {}));
        std::vector<std::string> ids;
        for (const auto& enrollment : store->allEnrollments()) ids.push_back(enrollment->enrollmentId());
        // Reading through a real store shows that the migrated entries can still be decoded. The
        // vectors are compared element by element, so the order counts as well as the ids.
        EXPECT_EQ(ids, (std::vector<std::string>{"e2", "e1", "e3"}));
    }

    StoreFixture fixture_;
};

// Only the numbers 2 and -1 lead away from v1. A missing entry, an unlisted number such as 7, a
// fraction, a quoted "2" and broken JSON all fall back to v1 without an error.
TEST_F(KeyValueMigrationTest, StoredVersionReadsAsTheRawValueSays) {
    const std::vector<std::pair<std::optional<std::string>, DeviceSDKStorageVersion>> cases = {
        {std::nullopt, DeviceSDKStorageVersion::v1}, {"1", DeviceSDKStorageVersion::v1},
        {"2", DeviceSDKStorageVersion::v2},          {"-1", DeviceSDKStorageVersion::unknown},
        {"7", DeviceSDKStorageVersion::v1},          {"2.5", DeviceSDKStorageVersion::v1},
        {"\"2\"", DeviceSDKStorageVersion::v1},      {"{", DeviceSDKStorageVersion::v1},
    };
    for (const auto& [stored, expected] : cases) {
        auto shared = std::make_shared<MemorySharedStorage>();
        // The text goes in as raw bytes, so values that are not valid JSON can be stored too. For
        // nullopt nothing is written and the store stays empty.
        if (stored) shared->setData(platform::bytesFromString(*stored), kVersionKey);
        EXPECT_EQ(fixture_.makeStore(shared)->lastKnownVersion(), expected) << stored.value_or("none");
    }
}

TEST_F(KeyValueMigrationTest, MigratesAV1StoreToV2) {
    auto shared = std::make_shared<MemorySharedStorage>();
    load(*shared);
    startUp(shared);
    expectMigrated(*shared);
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::info, "Starting Storage Migration",
                                          "Start version: v1, end version: v2"));
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::info,
                                          "Saving missing orgId into DeviceEnrollments, expected count: 3"));
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::info, "Success for Storage Migration"));

    // The next start finds nothing to do.
    const auto migrated = shared->snapshot();
    startUp(shared);
    EXPECT_EQ(shared->snapshot(), migrated);
}

TEST_F(KeyValueMigrationTest, EmptyStoreOnlyGetsItsVersion) {
    auto shared = std::make_shared<MemorySharedStorage>();
    startUp(shared);
    // Equality of the full map also rules out a leftover marker, completed flag or backup copy.
    EXPECT_EQ(shared->snapshot(), (std::map<std::string, Bytes>{{kVersionKey, platform::bytesFromString("2")}}));
}

// The failure strikes after the backup is complete, so startUp itself must put the V1 entries back
// before it throws. No second start is involved.
TEST_F(KeyValueMigrationTest, FailedStepRestoresTheBackup) {
    struct Case {
        const char* name;
        Operation operation;
        // For a list operation this is the prefix being listed, not the key of an entry.
        std::string key;
        int failingCall;  // which call of that operation on that key fails
    };
    const std::vector<Case> cases = {
        // The backup's copy is the first read; the policy step's is the second.
        {"policy read", Operation::read, "AuthenticatorPolicy_o2", 2},
        // Without the org list nobody knows which entries are V1: writing version 2 would strand them.
        {"device org list", Operation::list, "DeviceEnrollment_", 1},
        {"policy org list", Operation::list, "AuthenticatorPolicy_", 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto shared = std::make_shared<MemorySharedStorage>();
        load(*shared);
        auto intercepting = std::make_shared<InterceptingStorage>(shared);
        int calls = 0;
        intercepting->setHook([&](Operation operation, const std::string& key) {
            // The counter moves only when operation and key both match, and equality makes the
            // failure happen once. For "policy read" the first read of AuthenticatorPolicy_o2
            // passes, the second throws, and later ones pass again, so the restore is not
            // disturbed.
            if (operation == testCase.operation && key == testCase.key && ++calls == testCase.failingCall) {
                throw DeviceAuthenticatorError::storageError(StorageError::generalStorageError("read failed"));
            }
        });
        // The logger is shared by all cases. Without this, a message from the previous case could
        // satisfy the check below.
        fixture_.logger->clear();

        auto error = thrownBy<DeviceAuthenticatorError>([&] { startUp(intercepting); });
        EXPECT_EQ(printed(error), "internalError(\"Failure for Incremental Storage Migration\")");
        EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::error, "Failure for Incremental Storage Migration",
                                              "thrown while v1 -> v2 migration"));
        // Looks at the inner storage directly, so these reads do not pass through the hook.
        expectBackedUpEntriesAsLoaded(*shared);
        EXPECT_FALSE(holds(*shared, kCompletedKey));
    }
}

TEST_F(KeyValueMigrationTest, ValueThatCannotBeReadForTheBackupStopsTheMigrationBeforeAnyRewrite) {
    auto shared = std::make_shared<MemorySharedStorage>();
    load(*shared);
    auto intercepting = std::make_shared<InterceptingStorage>(shared);
    intercepting->setHook([&](Operation operation, const std::string& key) {
        // Fails on every read of this key, unlike the counted hook above, so already the backup's
        // own copy cannot be made.
        if (operation == Operation::read && key == "AuthenticatorPolicy_o2") {
            throw DeviceAuthenticatorError::storageError(StorageError::generalStorageError("read failed"));
        }
    });
    EXPECT_TRUE(thrownBy<DeviceAuthenticatorError>([&] { startUp(intercepting); }));
    // DeviceEnrollment_o3 is included here although no backup covers it: its bytes can only be
    // unchanged if the rewriting never began.
    for (const auto& [key, value] : v1Entries()) EXPECT_EQ(shared->data(key), value) << key;

    // Once the value can be read again, the next start drops the unfinished backup and migrates.
    intercepting->setHook(nullptr);
    startUp(intercepting);
    expectMigrated(*shared);
}

TEST_F(KeyValueMigrationTest, UnknownStoredVersionIsRefusedBeforeAnythingIsWritten) {
    auto shared = std::make_shared<MemorySharedStorage>();
    load(*shared);
    shared->setData(platform::bytesFromString("-1"), kVersionKey);
    const auto before = shared->snapshot();
    auto error = thrownBy<DeviceAuthenticatorError>([&] { startUp(shared); });
    // ASSERT leaves the test at once, which keeps the lines below from dereferencing an empty
    // error.
    ASSERT_TRUE(error);
    ASSERT_TRUE(error->storageErrorValue());
    EXPECT_EQ(error->storageErrorValue()->kind(), StorageError::Kind::storageMigrationError);
    // The snapshot was taken after the -1 was stored, so the refused version must still be there
    // too, and no marker or backup may have been added.
    EXPECT_EQ(shared->snapshot(), before);
}

TEST_F(KeyValueMigrationTest, MarkerWithoutBackupIsReportedAtEveryStart) {
    auto shared = std::make_shared<MemorySharedStorage>();
    // At version 2 there is nothing to migrate, so no migration comes along that would clear the
    // marker. In the crash rows below the same message is followed by a migration from V1, and
    // there the marker does go away.
    shared->setData(platform::bytesFromString("2"), kVersionKey);
    shared->setData(platform::bytesFromString("2"), kMarkerKey);
    for (int start = 0; start < 2; ++start) {
        // Clearing before each start proves that the second one logs the message again.
        fixture_.logger->clear();
        startUp(shared);
        EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::error,
                                              "No backup found from previously crashed migration for Memory."));
        EXPECT_TRUE(holds(*shared, kMarkerKey));
    }
}

TEST_F(KeyValueMigrationTest, CopyValuesKeepsDestinationsOfMissingSourcesAndChecksLengths) {
    auto shared = std::make_shared<MemorySharedStorage>();
    auto store = fixture_.makeStore(shared);
    shared->setData(Bytes{1}, "a");
    shared->setData(Bytes{9}, "copy-of-missing");
    // Sources and destinations are paired by position. "a" is copied to "copy-of-a", while
    // "missing" has no value, so "copy-of-missing" keeps its 9 instead of being removed.
    store->copyValues({"a", "missing"}, {"copy-of-a", "copy-of-missing"});
    EXPECT_EQ(shared->data("copy-of-a"), Bytes{1});
    EXPECT_EQ(shared->data("copy-of-missing"), Bytes{9});

    auto error = thrownBy<DeviceAuthenticatorError>([&] { store->copyValues({"a"}, {}); });
    EXPECT_EQ(printed(error),
              "internalError(\"Copy values failed for VelkKeyValueStorageManagersourceKeys count (1) does not match "
              "destinationKeys count (0)\")");
}

// --- The end of the process at each step of a migration, in a child process over the shared suite file ---

constexpr int kCrashed = 86;

// Ends the process at the `count`-th operation that matches.
InterceptingStorage::Hook crashAt(std::function<bool(Operation, const std::string&)> matches, int count = 1) {
    // Held by pointer because hooks are copied, for instance into the table rows and into
    // std::function. All copies then advance the same count.
    auto seen = std::make_shared<int>(0);
    return [matches = std::move(matches), count, seen](Operation operation, const std::string& key) {
        // With count 3 the first two matching operations go through and the process ends at the
        // third, before that operation reaches the storage. _exit runs no destructors and no exit
        // handlers, so nothing gets the chance to tidy up as it would in an orderly end.
        if (matches(operation, key) && ++*seen == count) ::_exit(kCrashed);
    };
}

// The completed flag and the marker do not count as backup keys, so hooks built on this see just
// the copied entries.
bool isBackupKey(const std::string& key) {
    return key.starts_with(kBackupPrefix);
}

class MigrationCrashTest : public KeyValueMigrationTest {
protected:
    std::shared_ptr<_VelkSharedStorageProtocol> suite() {
        // A new object on each call, always for the same application group. Parent and child
        // therefore work on the same data without sharing an object.
        return std::make_shared<VelkSharedUserDefaultsStorage>(platform::AppMetadata::applicationGroup(),
                                                               fixture_.logger);
    }

    // Starts the SDK in a child process that ends at the hook's step.
    void crashDuringStartUp(InterceptingStorage::Hook hook) {
        const int status = quarnel::testsupport::runInChildProcess([&] {
            // The suite is opened inside the child, as a freshly started process would do it.
            auto intercepting = std::make_shared<InterceptingStorage>(suite());
            intercepting->setHook(hook);
            startUp(intercepting);
        });
        // If the hook never matches, start-up runs to its end and the status differs. This keeps a
        // row from passing when the step it names no longer occurs.
        ASSERT_EQ(status, kCrashed) << "the child must end at the chosen step";
    }

    quarnel::testsupport::PrivateXdgHome home_;
};

TEST_F(MigrationCrashTest, NextStartRestoresOrCompletesAfterAnEndAtEachStep) {
    struct Row {
        const char* when;
        InterceptingStorage::Hook crash;
        // What the ended process left, and what the next start logs about it.
        bool markerLeft;
        std::string nextStartLogs;
        // Set for the one row whose backup copies outlive the next start.
        bool staleBackupStays = false;
    };
    const auto backupWrite = [](Operation operation, const std::string& key) {
        return operation == Operation::set && isBackupKey(key);
    };
    // The rows follow the order of a migration: marker, backup copies, rewritten entries, version,
    // removal of the marker, removal of the backup. A change to that order in the migrator has to
    // be carried over here.
    const std::vector<Row> rows = {
        {"before the marker is written", crashAt([](Operation operation, const std::string& key) {
             return operation == Operation::set && key == kMarkerKey;
         }),
         false, "No crash during the last migration attempt detected. Skipping restoration from the backup."},
        {"after the marker, before the first backup key", crashAt(backupWrite), true,
         "No backup found from previously crashed migration for UserDefaults."},
        {"while the backup is written", crashAt(backupWrite, 3), true,
         "Found incomplete Backup for UserDefaults. Discarding it."},
        {"while entries are rewritten", crashAt([](Operation operation, const std::string& key) {
             return operation == Operation::set && key == "DeviceEnrollment_o2";
         }),
         true, "Previous Migration has crashed for UserDefaults! Restoring from backup"},
        {"after the version is written", crashAt([](Operation operation, const std::string& key) {
             // Version 2 is already stored at this point, yet the marker still stands, so the next
             // start goes back to V1 and migrates once more.
             return operation == Operation::remove && key == kMarkerKey;
         }),
         true, "Previous Migration has crashed for UserDefaults! Restoring from backup"},
        {"after the marker is removed, before the backup is removed",
         crashAt([](Operation operation, const std::string& key) {
             // The completed flag is removed while copies still exist, which is why this end
             // leaves some of them behind.
             return operation == Operation::remove && key == kCompletedKey;
         }),
         false, "No crash during the last migration attempt detected. Skipping restoration from the backup.", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.when);
        auto storage = suite();
        // All rows use the same suite. Without clearing it, the version 2 left by the previous row
        // would leave the next child nothing to migrate.
        for (const auto& key : storage->keys("")) storage->removeData(key);
        load(*storage);

        crashDuringStartUp(row.crash);
        EXPECT_EQ(holds(*storage, kMarkerKey), row.markerLeft);

        fixture_.logger->clear();
        ASSERT_NO_THROW(startUp(suite()));
        // The rows' messages are logged at different levels, so a match at one of the three is
        // enough.
        EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::info, row.nextStartLogs) ||
                    fixture_.logger->contains(VelkLoggerLogLevel::warning, row.nextStartLogs) ||
                    fixture_.logger->contains(VelkLoggerLogLevel::error, row.nextStartLogs));
        expectMigrated(*storage, row.staleBackupStays);
        if (row.staleBackupStays) {
            EXPECT_FALSE(storage->keys(kBackupPrefix).empty()) << "left for the next backup to remove";
        }
    }
}

TEST_F(MigrationCrashTest, RestoreEndedHalfwayRunsAgainFromTheSameBackup) {
    auto storage = suite();
    load(*storage);
    // First the migration ends while rewriting entries, then the restore at the next start ends as it
    // copies the backup back.
    crashDuringStartUp(crashAt([](Operation operation, const std::string& key) {
        return operation == Operation::set && key == "DeviceEnrollment_o2";
    }));
    // The second hook counts writes to live keys. The first entry copied back goes through and the
    // process ends at the second, with the restore partly done.
    crashDuringStartUp(crashAt(
        [](Operation operation, const std::string& key) { return operation == Operation::set && !isBackupKey(key); },
        2));
    // Marker and backup must both survive until the restore is through. They are what lets the
    // next start run the whole restore again, whatever the live entries look like.
    EXPECT_TRUE(holds(*storage, kMarkerKey));
    EXPECT_FALSE(storage->keys(kBackupPrefix).empty());
    EXPECT_FALSE(holds(*storage, "o2_u3")) << "the restore had removed the live entries before it ended";

    fixture_.logger->clear();
    startUp(suite());
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::error,
                                          "Previous Migration has crashed for UserDefaults! Restoring from backup"));
    expectMigrated(*storage);
}

}  // namespace
}  // namespace velk::sdk::testing
