/*
 * Checks how the migrator takes a store from its last known version to its current one, using a
 * store that merely writes down the calls it receives. The migrator reads both versions from the
 * store, then runs the start hook, the step and the finish hook, or refuses with an error. The
 * tests compare the recorded calls, the error and the log, and can make the start hook or the step
 * throw to see where the sequence stops.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkStorageMigrator.h"
#include "VelkDeviceSDK/Tests/Storage/StorageTestSupport.h"

namespace velk::sdk::testing {
namespace {

using V = DeviceSDKStorageVersion;

// A store that records which hooks and steps the driver runs.
class RecordingMigratableStorage : public VelkMigratableStorage<V> {
public:
    RecordingMigratableStorage(V last, V current) : last_(last), current_(current) {}

    // Fixed at construction: neither a step nor the finish hook changes it, so a second run on the
    // same object would begin from the same version again.
    V lastKnownVersion() override { return last_; }
    V currentVersion() const override { return current_; }
    void willStartIncrementalStorageMigrationSequence(V start, V end) override {
        // Recorded before the possible throw, so a failing hook still appears in the list. From v1
        // to v2 the entry reads "start v1 v2".
        calls.push_back(std::string("start ") + toString(start) + " " + toString(end));
        if (failStart) throw DeviceAuthenticatorError::internalError("marker not written");
    }
    // The argument is the version the step leads to, not the one it leaves: going from v1 to v2
    // records "step v2".
    void performIncrementalStorageMigration(V version) override {
        calls.push_back(std::string("step ") + toString(version));
        if (failStep) throw DeviceAuthenticatorError::internalError("Failure for Incremental Storage Migration");
    }
    void didFinishStorageIncrementalMigrationSequence(V start, V end) override {
        calls.push_back(std::string("finish ") + toString(start) + " " + toString(end));
    }

    std::vector<std::string> calls;
    // Set these before the migrator runs; each makes its hook or step throw after the call was
    // recorded.
    bool failStart = false;
    bool failStep = false;

private:
    V last_;
    V current_;
};

struct MigrationCase {
    const char* name;
    V last;
    V current;
    // Not compared for the "newer" row, which the loop leaves out of that question.
    bool needed;
    std::vector<std::string> calls;
    // Empty when the migration succeeds.
    std::string error;
};

// The "current" row shows that the finish hook runs even when there is nothing to migrate, with
// the same version twice. The two refused rows expect an empty call list, so the store must not be
// touched by a hook or step before the error.
TEST(StorageMigratorTest, RunsTheSequenceTheStoredVersionCallsFor) {
    const std::vector<MigrationCase> cases = {
        {"current", V::v2, V::v2, false, {"finish v2 v2"}, ""},
        {"older", V::v1, V::v2, true, {"start v1 v2", "step v2", "finish v1 v2"}, ""},
        {"newer", V::v2, V::v1, false, {},
         "storageError(storageMigrationError(\"Storage is not backward compatible! Current version: v1, last known "
         "version: v2 for Fake\"))"},
        // No step leads from an unknown version to a known one: refused before anything is written.
        {"unknown", V::unknown, V::v2, true, {},
         "storageError(storageMigrationError(\"Last known storage version is unknown, no migration path to v2 for "
         "Fake\"))"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto logger = std::make_shared<RecordingLogger>();
        VelkStorageMigrator migrator(logger);
        RecordingMigratableStorage storage(testCase.last, testCase.current);

        // This leaves out just "newer", which has an error and a known last version. For "unknown"
        // the answer is true although the migration is then refused.
        if (testCase.error.empty() || testCase.last == V::unknown) {
            EXPECT_EQ(migrator.isMigrationToTargetVersionNeeded(storage, "Fake"), testCase.needed);
        }
        auto error = thrownBy<DeviceAuthenticatorError>([&] { migrator.migrateToTargetVersion(storage, "Fake"); });
        // No error is turned into empty text, so one comparison covers both outcomes: an
        // unexpected error shows its description, a missing one shows as empty.
        EXPECT_EQ(error ? error->debugDescription() : std::string(), testCase.error);
        EXPECT_EQ(storage.calls, testCase.calls);
        if (!testCase.error.empty()) {
            EXPECT_TRUE(logger->contains(VelkLoggerLogLevel::error, "Migration Error", "for Fake"));
        }
    }
}

TEST(StorageMigratorTest, NoMigrationNeededIsLogged) {
    auto logger = std::make_shared<RecordingLogger>();
    RecordingMigratableStorage storage(V::v2, V::v2);
    // The name passed here is just text for the log message; the store is still the recording one.
    VelkStorageMigrator(logger).migrateToTargetVersion(storage, "VelkKeyValueStorageManager");
    EXPECT_TRUE(logger->contains(VelkLoggerLogLevel::info, "Migration",
                                 "No storage migration needed. Current version: v2, last known version: v2 for "
                                 "VelkKeyValueStorageManager"));
}

// In the first round the start hook throws, so the step must not be reached. In the second the
// start hook passes and the step throws, so the list ends at "step v2" and no finish entry
// follows.
TEST(StorageMigratorTest, FailingHookOrStepEndsTheSequenceWithoutTheFinishHook) {
    for (bool failStart : {true, false}) {
        SCOPED_TRACE(failStart ? "start hook fails" : "step fails");
        auto logger = std::make_shared<RecordingLogger>();
        RecordingMigratableStorage storage(V::v1, V::v2);
        storage.failStart = failStart;
        // The opposite of failStart, so exactly one of the two fails in each round.
        storage.failStep = !failStart;

        auto error = thrownBy<DeviceAuthenticatorError>(
            [&] { VelkStorageMigrator(logger).migrateToTargetVersion(storage, "Fake"); });
        ASSERT_TRUE(error);
        const std::vector<std::string> expected =
            failStart ? std::vector<std::string>{"start v1 v2"} : std::vector<std::string>{"start v1 v2", "step v2"};
        EXPECT_EQ(storage.calls, expected);
        // Logged once, as the error's text form.
        auto entries = logger->entries(VelkLoggerLogLevel::error);
        // A fatal check, because the next lines index the first entry. A second entry would mean
        // the error was logged again on its way out.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].eventName, "Migration Error");
        EXPECT_EQ(entries[0].message, error->debugDescription());
    }
}

}  // namespace
}  // namespace velk::sdk::testing
