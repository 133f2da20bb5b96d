#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkDeviceEnrollment.h"
#include "VelkDeviceSDK/Sources/VelkMultiStorageManager.h"
#include "VelkDeviceSDK/Tests/Enrollment/EnrollmentTestSupport.h"
#include "VelkDeviceSDK/Tests/Storage/StorageTestSupport.h"

namespace velk::sdk::testing {
namespace {

// A store that records each call in the event log and answers with its own name; set to fail, every
// operation throws an error carrying that name after recording the call.
class RecordingStore : public PersistentStorageProtocol {
public:
    // The count is what enrollmentsCount answers. Giving each store a different one shows which
    // store a number came from.
    RecordingStore(std::string name, std::shared_ptr<EventLog> journal, std::int64_t count = 0)
        : name_(std::move(name)), journal_(std::move(journal)), count_(count) {}

    // Read at each call, so a test can switch it while the manager already holds the store.
    bool failing = false;

    // The arguments of the writes are ignored, which is why the operation table can pass null for
    // enrollments and policies.
    void storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>&) override { call("storeEnrollment"); }
    void deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>&) override {
        call("deleteEnrollment");
    }
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> allEnrollments() override {
        // Comes before the return in each method, so a failing store throws and never hands out a
        // result.
        call("allEnrollments");
        return {};
    }
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollmentById(const std::string&) override {
        call("enrollmentById");
        return nullptr;
    }
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> enrollmentsByOrgId(const std::string&) override {
        call("enrollmentsByOrgId");
        return {};
    }
    std::optional<std::int64_t> enrollmentsCount() override {
        call("enrollmentsCount");
        return count_;
    }
    std::vector<std::string> getAllDeviceEnrollmentsOrgIds() override {
        call("getAllDeviceEnrollmentsOrgIds");
        return {name_};
    }
    void storeDeviceEnrollment(const VelkDeviceEnrollment&, const std::string&) override {
        call("storeDeviceEnrollment");
    }
    VelkDeviceEnrollment deviceEnrollmentByOrgId(const std::string& orgId) override {
        call("deviceEnrollmentByOrgId");
        // The store's name takes the place of the enrollment id, so the caller can tell who
        // answered. The org id is passed through from the request.
        return VelkDeviceEnrollment(name_, std::nullopt, orgId, "instance", "key-tag");
    }
    void deleteDeviceEnrollmentForOrgId(const std::string&) override { call("deleteDeviceEnrollmentForOrgId"); }
    std::vector<std::string> getAllAuthenticatorPoliciesOrgIds() override {
        call("getAllAuthenticatorPoliciesOrgIds");
        return {name_};
    }
    void storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>&, const std::string&) override {
        call("storeAuthenticatorPolicy");
    }
    std::shared_ptr<AuthenticatorPolicyProtocol> authenticatorPolicyForOrgId(const std::string&) override {
        call("authenticatorPolicyForOrgId");
        return nullptr;
    }
    void deleteAuthenticatorPolicyForOrgId(const std::string&) override { call("deleteAuthenticatorPolicyForOrgId"); }

private:
    void call(const std::string& operation) {
        // Recorded before the throw, so a failed attempt still appears in the journal. A failing
        // store named "first" leaves "first.storeEnrollment" and throws an internal error with the
        // text "first failed".
        journal_->add(name_ + "." + operation);
        if (failing) throw DeviceAuthenticatorError::internalError(name_ + " failed");
    }

    std::string name_;
    // Shared by all stores of a test. Separate logs could not show the order of calls between two
    // stores.
    std::shared_ptr<EventLog> journal_;
    std::int64_t count_;
};

// One operation of the storage interface, called on any store.
struct StoreOperation {
    // Must be spelled exactly as the store records it, since the expected journal entries are
    // built from this name.
    std::string name;
    std::function<void(PersistentStorageProtocol&)> call;
};

// Built once on first use and then shared. A read method added to the interface is covered by the
// read test only after it gets an entry here.
const std::vector<StoreOperation>& readOperations() {
    static const std::vector<StoreOperation> operations{
        {"allEnrollments", [](PersistentStorageProtocol& store) { (void)store.allEnrollments(); }},
        {"enrollmentById", [](PersistentStorageProtocol& store) { (void)store.enrollmentById("e1"); }},
        {"enrollmentsByOrgId", [](PersistentStorageProtocol& store) { (void)store.enrollmentsByOrgId("org1"); }},
        {"enrollmentsCount", [](PersistentStorageProtocol& store) { (void)store.enrollmentsCount(); }},
        {"getAllDeviceEnrollmentsOrgIds",
         [](PersistentStorageProtocol& store) { (void)store.getAllDeviceEnrollmentsOrgIds(); }},
        {"deviceEnrollmentByOrgId",
         [](PersistentStorageProtocol& store) { (void)store.deviceEnrollmentByOrgId("org1"); }},
        {"getAllAuthenticatorPoliciesOrgIds",
         [](PersistentStorageProtocol& store) { (void)store.getAllAuthenticatorPoliciesOrgIds(); }},
        {"authenticatorPolicyForOrgId",
         [](PersistentStorageProtocol& store) { (void)store.authenticatorPolicyForOrgId("org1"); }},
    };
    return operations;
}

const std::vector<StoreOperation>& writeOperations() {
    // The order matters for the first entry: the test for a failing secondary expects the first
    // logged error to name storeEnrollment.
    static const std::vector<StoreOperation> operations{
        {"storeEnrollment", [](PersistentStorageProtocol& store) { store.storeEnrollment(nullptr); }},
        {"deleteEnrollment", [](PersistentStorageProtocol& store) { store.deleteEnrollment(nullptr); }},
        {"storeDeviceEnrollment",
         [](PersistentStorageProtocol& store) {
             store.storeDeviceEnrollment(VelkDeviceEnrollment("d", std::nullopt, "org1", "i", "t"), "org1");
         }},
        {"deleteDeviceEnrollmentForOrgId",
         [](PersistentStorageProtocol& store) { store.deleteDeviceEnrollmentForOrgId("org1"); }},
        {"storeAuthenticatorPolicy",
         [](PersistentStorageProtocol& store) { store.storeAuthenticatorPolicy(nullptr, "org1"); }},
        {"deleteAuthenticatorPolicyForOrgId",
         [](PersistentStorageProtocol& store) { store.deleteAuthenticatorPolicyForOrgId("org1"); }},
    };
    return operations;
}

// The stores are handed to the manager separately, so these options do not decide which stores the
// tests run against.
VelkSharedStorageManagerConfig someConfig() {
    return VelkSharedStorageManagerConfig(VelkStorageOption::userDefaults(), VelkStorageOption::userDefaults(),
                                          std::nullopt, "group", std::nullopt, true, nullptr);
}

// A manager over a read store, a primary store and two secondary stores, all recording into one journal.
class MultiStorageForwarding : public ::testing::Test {
protected:
    std::shared_ptr<VelkMultiStorageManager> makeManager(
        std::optional<std::vector<std::shared_ptr<PersistentStorageProtocol>>> secondaries) {
        // Read and primary are always the fixture's own, so tests reach them through the members
        // and vary just the secondaries.
        return std::make_shared<VelkMultiStorageManager>(
            VelkMultiStorageManager::Stores{read, primary, std::move(secondaries)}, someConfig(), logger);
    }
    // The outer braces fill the optional and the inner ones the list, so this manager has two
    // secondaries, first before second.
    std::shared_ptr<VelkMultiStorageManager> makeManager() { return makeManager({{first, second}}); }

    // What the stores received since the last look.
    std::vector<std::string> newCalls() {
        auto all = journal->events();
        std::vector<std::string> calls(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return calls;
    }

    // Keeps the order of the given stores: "storeEnrollment" with primary and first gives
    // "primary.storeEnrollment", then "first.storeEnrollment".
    std::vector<std::string> callsOf(const std::string& operation, std::initializer_list<const char*> stores) const {
        std::vector<std::string> calls;
        for (const char* store : stores) calls.push_back(std::string(store) + "." + operation);
        return calls;
    }

    // Has to stay above the stores. Members are initialized in the order of declaration, and each
    // store copies this pointer when it is built.
    std::shared_ptr<EventLog> journal = std::make_shared<EventLog>();
    // The counts 7, 1, 2 and 3 all differ, so a 7 from the manager can only have come from this
    // store.
    std::shared_ptr<RecordingStore> read = std::make_shared<RecordingStore>("read", journal, 7);
    std::shared_ptr<RecordingStore> primary = std::make_shared<RecordingStore>("primary", journal, 1);
    std::shared_ptr<RecordingStore> first = std::make_shared<RecordingStore>("first", journal, 2);
    std::shared_ptr<RecordingStore> second = std::make_shared<RecordingStore>("second", journal, 3);
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();

private:
    std::size_t seen_ = 0;
};

TEST_F(MultiStorageForwarding, ReadsAskTheReadStoreOnlyAndPassItsFailureOn) {
    auto manager = makeManager();
    for (const auto& operation : readOperations()) {
        SCOPED_TRACE(operation.name);
        // The previous round left the store failing, so it is reset before the call that should
        // succeed.
        read->failing = false;
        operation.call(*manager);
        EXPECT_EQ(newCalls(), callsOf(operation.name, {"read"}));

        read->failing = true;
        auto error = thrownBy<DeviceAuthenticatorError>([&] { operation.call(*manager); });
        EXPECT_EQ(printed(error), "internalError(\"read failed\")");
        // Still one entry after the failure: the manager neither tries again nor falls back to the
        // primary.
        EXPECT_EQ(newCalls(), callsOf(operation.name, {"read"}));
    }
    read->failing = false;
    // The journal shows who was asked; these lines show that the answer of the read store is also
    // what the caller gets.
    EXPECT_EQ(manager->enrollmentsCount(), 7);
    EXPECT_EQ(manager->getAllDeviceEnrollmentsOrgIds(), std::vector<std::string>{"read"});
    EXPECT_EQ(manager->deviceEnrollmentByOrgId("org1").id(), "read");
}

TEST_F(MultiStorageForwarding, WritesGoToThePrimaryThenEachSecondaryInOrder) {
    auto manager = makeManager();
    for (const auto& operation : writeOperations()) {
        SCOPED_TRACE(operation.name);
        operation.call(*manager);
        // The vectors are compared in order, so a secondary written before the primary would fail,
        // as would a write that reached the read store.
        EXPECT_EQ(newCalls(), callsOf(operation.name, {"primary", "first", "second"}));
    }
    EXPECT_TRUE(logger->entries(VelkLoggerLogLevel::error).empty());
}

TEST_F(MultiStorageForwarding, APrimaryFailureReachesTheCallerAndTouchesNoSecondary) {
    auto manager = makeManager();
    // Stays set for the whole loop, so each write operation meets the failure.
    primary->failing = true;
    for (const auto& operation : writeOperations()) {
        SCOPED_TRACE(operation.name);
        auto error = thrownBy<DeviceAuthenticatorError>([&] { operation.call(*manager); });
        EXPECT_EQ(printed(error), "internalError(\"primary failed\")");
        // The primary comes first, so when it fails no secondary can hold data that the primary
        // lacks.
        EXPECT_EQ(newCalls(), callsOf(operation.name, {"primary"}));
    }
}

TEST_F(MultiStorageForwarding, ASecondaryFailureIsLoggedNotReportedAndSkipsTheLaterSecondaries) {
    auto manager = makeManager();
    first->failing = true;
    for (const auto& operation : writeOperations()) {
        SCOPED_TRACE(operation.name);
        // The primary has taken the write by then, so the caller sees a success although the
        // copies are incomplete.
        EXPECT_NO_THROW(operation.call(*manager));
        // The second store is missing from the journal: the first failure ends the round through
        // the secondaries.
        EXPECT_EQ(newCalls(), callsOf(operation.name, {"primary", "first"}));
    }
    const auto errors = logger->entries(VelkLoggerLogLevel::error);
    // One error for each operation, even though two secondaries missed the write. ASSERT also
    // guards the access to the first element below.
    ASSERT_EQ(errors.size(), writeOperations().size());
    EXPECT_EQ(errors[0].eventName, VelkMultiStorageManager::kSecondaryWriteFailedEvent);
    // The position counts from 1 and covers the secondaries alone: the store called first is 1 of
    // 2. The text of the store's own error is appended at the end.
    EXPECT_EQ(errors[0].message,
              "storeEnrollment failed on secondary storage 1 of 2, the storages after it are "
              "skipped: first failed");
}

TEST_F(MultiStorageForwarding, AbsentAndEmptySecondariesBothWriteToThePrimaryOnly) {
    // The first optional holds no value; the second, built with in_place, holds a list without
    // elements.
    for (const auto& secondaries :
         {std::optional<std::vector<std::shared_ptr<PersistentStorageProtocol>>>(),
          std::optional<std::vector<std::shared_ptr<PersistentStorageProtocol>>>(std::in_place)}) {
        SCOPED_TRACE(secondaries ? "empty" : "absent");
        auto manager = makeManager(secondaries);
        EXPECT_EQ(manager->storages(), (std::vector<std::shared_ptr<PersistentStorageProtocol>>{read, primary}));
        // Both act the same on writes, yet the manager keeps the difference and does not turn an
        // empty list into an absent one.
        EXPECT_EQ(manager->secondaryWriteStorages().has_value(), secondaries.has_value());
        for (const auto& operation : writeOperations()) {
            operation.call(*manager);
            EXPECT_EQ(newCalls(), callsOf(operation.name, {"primary"})) << operation.name;
        }
    }
}

TEST_F(MultiStorageForwarding, StoragesListReadPrimaryAndSecondariesWithoutAnSQLiteStore) {
    // The recording stores are neither SQLite nor key-value stores, so the lookup by kind finds
    // nothing and no version is asked for.
    auto manager = makeManager();
    EXPECT_EQ(manager->storages(),
              (std::vector<std::shared_ptr<PersistentStorageProtocol>>{read, primary, first, second}));
    EXPECT_EQ(manager->sqliteStorage(), nullptr);
    // Stores of other kinds have no version to judge.
    EXPECT_FALSE(manager->isMigrationNeeded());
    // Listing the stores and judging the migration must not call a storage operation on them.
    EXPECT_TRUE(newCalls().empty());
}

// A key-value store that keeps the version it reads from a test, as code older or newer than its data would.
class VersionedKeyValueStore : public VelkKeyValueStorageManager {
public:
    using VelkKeyValueStorageManager::VelkKeyValueStorageManager;
    // Overrides the version the code claims to be at, while the stored version still comes from
    // the data. The two can then be set apart in either direction.
    DeviceSDKStorageVersion currentVersion() const override { return current; }
    // Set after construction, because the inherited constructors take no version.
    DeviceSDKStorageVersion current = DeviceSDKStorageVersion::v2;
};

TEST(MultiStorageMigrationNeed, IsAnsweredFromTheKeyValueStoresAndNeverFails) {
    StoreFixture fixture;
    // Each call builds a store over its own memory, so the read and the primary store of one case
    // can be at different versions.
    const auto atVersion = [&](std::optional<int> stored, DeviceSDKStorageVersion current) {
        auto shared = std::make_shared<MemorySharedStorage>();
        // Without a value the entry is left out altogether, which a store reads as v1.
        if (stored) shared->setData(bytesOf(*stored), VelkKeyValueStorageManager::kStorageVersionKey);
        auto store =
            std::make_shared<VersionedKeyValueStore>(shared, fixture.crypto, nullptr, fixture.config, fixture.logger);
        store->current = current;
        return store;
    };
    struct Case {
        const char* name;
        std::optional<int> readVersion;
        std::optional<int> primaryVersion;
        // Applies to both stores of the case, as one build of the code would.
        DeviceSDKStorageVersion current;
        bool needed;
    };
    // One store behind the code is enough, whichever of the two it is. A primary without a version
    // counts as v1, so with the code at v2 a migration is needed. In the last case stored 2 and
    // current v1 differ, yet the answer is false: the question is whether data is older, not
    // whether it is different.
    const Case cases[] = {
        {"both current", 2, 2, DeviceSDKStorageVersion::v2, false},
        {"primary never versioned", 2, std::nullopt, DeviceSDKStorageVersion::v2, true},
        {"read store at v1", 1, 2, DeviceSDKStorageVersion::v2, true},
        {"data newer than the code", 2, 2, DeviceSDKStorageVersion::v1, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Both stores are key-value stores here, unlike the recording ones above, so their
        // versions do take part in the answer.
        VelkMultiStorageManager manager({atVersion(testCase.readVersion, testCase.current),
                                         atVersion(testCase.primaryVersion, testCase.current), std::nullopt},
                                        someConfig(), fixture.logger);
        EXPECT_EQ(manager.isMigrationNeeded(), testCase.needed);
    }
}

}  // namespace
}  // namespace velk::sdk::testing
