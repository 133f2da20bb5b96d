/*
 * Checks what VelkKeyValueStorageManager keeps beside enrollments: device enrollments and policies
 * by org, the storage version, and cached public keys. The manager runs over an intercepting
 * wrapper around a memory storage, so a test can inspect raw entries beneath the wrapper or make
 * reads fail at it. Much of the checking separates an absent entry from a failed read, by the
 * error thrown and by the log level used. A test has to call makeStore before it touches either
 * storage.
 */
#include <gtest/gtest.h>

#include "VelkDeviceSDK/Tests/Storage/StorageTestSupport.h"

namespace velk::sdk::testing {
namespace {

// A policy object of another kind, which the store does not know how to keep.
class ForeignPolicy : public AuthenticatorPolicyProtocol {
public:
    // The value plays no part in the test, because the store refuses the object for its type.
    UserVerificationPolicySetting userVerification() const override {
        return UserVerificationPolicySetting::Kind::preferred;
    }
};

// Both storage pointers are null until makeStore runs, and they refer to the storages of the
// latest call.
class KeyValueEntriesTest : public ::testing::Test {
protected:
    // Each call starts with an empty storage, which lets a loop build a new store per case. The
    // logger and keychain belong to fixture_ and carry over from one call to the next.
    std::shared_ptr<VelkKeyValueStorageManager> makeStore() {
        shared_ = std::make_shared<MemorySharedStorage>();
        intercepting_ = std::make_shared<InterceptingStorage>(shared_);
        return fixture_.makeStore(intercepting_);
    }

    StoreFixture fixture_;
    std::shared_ptr<MemorySharedStorage> shared_;
    std::shared_ptr<InterceptingStorage> intercepting_;
};

TEST_F(KeyValueEntriesTest, DeviceEnrollmentsAreKeptPerOrg) {
    auto store = makeStore();
    EXPECT_TRUE(store->getAllDeviceEnrollmentsOrgIds().empty());

    // The key names the org passed in, whatever the record holds.
    store->storeDeviceEnrollment(fixture_.makeDeviceEnrollment("o1", false), "o1");
    store->storeDeviceEnrollment(fixture_.makeDeviceEnrollment("o2"), "o2");
    EXPECT_EQ(store->getAllDeviceEnrollmentsOrgIds(), (std::vector<std::string>{"o1", "o2"}));
    // The whole record is compared, so an added field would fail the test as well. It has no field
    // for the org id, so the key is what assigns it to o1.
    EXPECT_EQ(jsonOf(shared_->data("DeviceEnrollment_o1")),
              nlohmann::json::parse(R"({"id": "device-o1", "orgURL": "https://o1.example.com",
                                        "clientInstanceId": "instance-o1", "clientInstanceKeyTag": "client-instance-o1"})"));

    const auto read = store->deviceEnrollmentByOrgId("o2");
    EXPECT_EQ(read.orgId(), "o2");
    EXPECT_EQ(read.clientInstanceKeyTag(), "client-instance-o2");
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::info, "Get device enrollment",
                                          "Instance ID: instance-o2, Org ID: o2"));

    store->deleteDeviceEnrollmentForOrgId("o2");
    // Deleting the entry reaches into the keychain too, but only for the client key of that org;
    // the key of o1 must survive.
    EXPECT_FALSE(fixture_.keyExists("client-instance-o2")) << "the client instance's key pair goes with it";
    EXPECT_TRUE(fixture_.keyExists("client-instance-o1"));
    EXPECT_EQ(store->getAllDeviceEnrollmentsOrgIds(), std::vector<std::string>{"o1"});
}

TEST_F(KeyValueEntriesTest, MissingDeviceEnrollmentFailsAndDeletesNothing) {
    auto store = makeStore();
    store->storeDeviceEnrollment(fixture_.makeDeviceEnrollment("o1"), "o1");
    // Clears the lines from the setup, so the checks below see only what the failed lookup logs.
    fixture_.logger->clear();

    auto error = thrownBy<DeviceAuthenticatorError>([&] { store->deviceEnrollmentByOrgId("o9"); });
    EXPECT_EQ(printed(error), "storageError(itemNotFound)");
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::info, "Get device enrollment", "Device not found"));
    // A device that is not there is an ordinary answer: it is logged as info, although the caller
    // still gets an exception.
    EXPECT_FALSE(fixture_.logger->contains(VelkLoggerLogLevel::error, "Storage error"));

    const auto before = shared_->snapshot();
    // Unlike deleting a policy, deleting a device enrollment that does not exist throws, and it
    // must leave the entry and key of o1 alone.
    EXPECT_TRUE(thrownBy<DeviceAuthenticatorError>([&] { store->deleteDeviceEnrollmentForOrgId("o9"); }));
    EXPECT_EQ(shared_->snapshot(), before);
    EXPECT_TRUE(fixture_.keyExists("client-instance-o1"));
}

// A storage that fails is not a storage that holds nothing: the failure is logged as an error and reported.
TEST_F(KeyValueEntriesTest, FailingReadsAreErrorsNotMissingEntries) {
    auto store = makeStore();
    store->storeDeviceEnrollment(fixture_.makeDeviceEnrollment("o1"), "o1");
    store->storeAuthenticatorPolicy(StoreFixture::makePolicy("o1"), "o1");
    // Every read throws, whatever the key. The entries are stored beforehand, so they do exist and
    // an answer of not found would be wrong.
    intercepting_->setHook([](InterceptingStorage::Operation operation, const std::string&) {
        if (operation == InterceptingStorage::Operation::read) {
            throw DeviceAuthenticatorError::storageError(StorageError::generalStorageError("the store is locked"));
        }
    });
    fixture_.logger->clear();

    auto deviceError = thrownBy<DeviceAuthenticatorError>([&] { store->deviceEnrollmentByOrgId("o1"); });
    // The device lookup reports the failure as an internalError with the bare message, while the
    // policy lookup below passes on the storageError with its inner error. Callers that look at
    // the kind of error will see this difference.
    EXPECT_EQ(printed(deviceError), "internalError(\"the store is locked\")");
    EXPECT_FALSE(fixture_.logger->contains(VelkLoggerLogLevel::info, "Get device enrollment", "Device not found"));
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::error, "Storage error"));

    auto policyError = thrownBy<DeviceAuthenticatorError>([&] { store->authenticatorPolicyForOrgId("o1"); });
    EXPECT_EQ(printed(policyError), "storageError(generalStorageError(\"the store is locked\"))");

    // The version read does not take a failing storage for one that never held a version.
    EXPECT_TRUE(thrownBy<DeviceAuthenticatorError>([&] { (void)store->lastKnownVersion(); }));
}

TEST_F(KeyValueEntriesTest, StorageVersionReadsAMissingOrUnknownEntryAsV1AndLogsADamagedOne) {
    // An absent value in stored means that no version entry is written at all, which differs from
    // an entry that cannot be parsed.
    struct Case {
        std::optional<std::string> stored;
        DeviceSDKStorageVersion version;
        bool logsError;
    };
    // Only -1 reads as unknown. The number 7 matches no version, and 2 in quotes is a string and
    // not a number, so both fall back to v1 without an error. Text that is not JSON also gives v1
    // but is logged.
    const Case cases[] = {
        {std::nullopt, DeviceSDKStorageVersion::v1, false}, {"2", DeviceSDKStorageVersion::v2, false},
        {"-1", DeviceSDKStorageVersion::unknown, false},    {"7", DeviceSDKStorageVersion::v1, false},
        {"\"2\"", DeviceSDKStorageVersion::v1, false},      {"{not json", DeviceSDKStorageVersion::v1, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.stored.value_or("no entry"));
        auto store = makeStore();
        if (testCase.stored)
            shared_->setData(platform::bytesFromString(*testCase.stored), "DeviceSDK_KeyValueStorageVersion");
        // The logger outlives the store of each case, so a line left from before could be mistaken
        // for this case's error.
        fixture_.logger->clear();
        EXPECT_EQ(store->lastKnownVersion(), testCase.version);
        EXPECT_EQ(fixture_.logger->contains(VelkLoggerLogLevel::error, "Storage error"), testCase.logsError);
    }
}

TEST_F(KeyValueEntriesTest, PoliciesAreKeptPerOrg) {
    auto store = makeStore();
    store->storeAuthenticatorPolicy(StoreFixture::makePolicy("o1"), "o1");
    EXPECT_EQ(store->getAllAuthenticatorPoliciesOrgIds(), std::vector<std::string>{"o1"});
    auto read = std::dynamic_pointer_cast<AuthenticatorPolicy>(store->authenticatorPolicyForOrgId("o1"));
    ASSERT_TRUE(read);
    // The policy read back is another object, so the two are compared by their JSON.
    EXPECT_EQ(read->toJson(), StoreFixture::makePolicy("o1")->toJson());

    auto error = thrownBy<DeviceAuthenticatorError>(
        [&] { store->storeAuthenticatorPolicy(std::make_shared<ForeignPolicy>(), "o2"); });
    EXPECT_EQ(printed(error), "genericError(\"Unexpected policy object\")");
    // The refusal comes before the write, so no entry for o2 is left behind.
    EXPECT_EQ(shared_->data("AuthenticatorPolicy_o2"), std::nullopt);

    store->deleteAuthenticatorPolicyForOrgId("o1");
    store->deleteAuthenticatorPolicyForOrgId("o1");  // the storage accepts removing nothing
    EXPECT_TRUE(store->getAllAuthenticatorPoliciesOrgIds().empty());
}

TEST_F(KeyValueEntriesTest, MissingPolicyFallsBackToEnrollmentMetadata) {
    for (const bool withEnrollment : {true, false}) {
        SCOPED_TRACE(withEnrollment ? "with enrollment" : "without enrollment");
        auto store = makeStore();
        if (withEnrollment) {
            fixture_.enroll(store, "o1", "u1", "e1", 1000);
            // Enrolling stored the policy and also copied its metadata into the enrollment's
            // record. With the policy entry removed, that record is the only source left.
            shared_->removeData("AuthenticatorPolicy_o1");
        }
        std::shared_ptr<AuthenticatorPolicyProtocol> policy;
        auto error = thrownBy<DeviceAuthenticatorError>([&] { policy = store->authenticatorPolicyForOrgId("o1"); });
        if (!withEnrollment) {
            // With neither a policy nor an enrollment there is nothing to build one from, so the
            // lookup ends in itemNotFound.
            EXPECT_EQ(printed(error), "storageError(itemNotFound)");
            continue;
        }
        ASSERT_FALSE(error) << printed(error);
        auto concrete = std::dynamic_pointer_cast<AuthenticatorPolicy>(policy);
        ASSERT_TRUE(concrete);
        EXPECT_EQ(concrete->metadata().id, "aut-o1");
        // The methods are rebuilt from the metadata in the record, so the fallback gives a usable
        // policy and not just its id.
        EXPECT_EQ(concrete->methods(), (std::vector<AuthenticatorMethod>{AuthenticatorMethod::Kind::push,
                                                                         AuthenticatorMethod::Kind::signedNonce}));
    }
}

TEST_F(KeyValueEntriesTest, KeyCacheKeepsDataUnderTheLibrarysOwnIds) {
    auto store = makeStore();
    // The calls go through the JWT library's interface, so the test uses the manager in the way
    // the library would.
    velk::jwt::PublicKeyStorageProtocol& cache = *store;
    cache.save(Bytes{9, 8, 7}, "k");
    // The id is used as the key without a prefix, and the bytes are stored as they are.
    EXPECT_EQ(shared_->data("k"), (Bytes{9, 8, 7}));
    EXPECT_EQ(cache.data("k"), (Bytes{9, 8, 7}));
    cache.deleteWith("k");
    // Reading a deleted key throws and does not return empty data, so a caller can tell a missing
    // key from an empty one.
    auto error = thrownBy<DeviceAuthenticatorError>([&] { cache.data("k"); });
    EXPECT_EQ(printed(error), "storageError(itemNotFound)");
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::info, "Deleted Velk JWT key"));
}

}  // namespace
}  // namespace velk::sdk::testing
