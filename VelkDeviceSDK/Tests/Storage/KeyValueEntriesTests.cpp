#include <gtest/gtest.h>

#include "VelkDeviceSDK/Tests/Storage/StorageTestSupport.h"

namespace velk::sdk::testing {
namespace {

using Shape = MemorySharedStorage::MissingKeyShape;

// A policy object of another kind, which the store does not know how to keep.
class ForeignPolicy : public AuthenticatorPolicyProtocol {
public:
    UserVerificationPolicySetting userVerification() const override { return UserVerificationPolicySetting::Kind::preferred; }
};

class KeyValueEntriesTest : public ::testing::Test {
protected:
    std::shared_ptr<VelkKeyValueStorageManager> makeStore(Shape shape) {
        shared_ = std::make_shared<MemorySharedStorage>(shape);
        return fixture_.makeStore(shared_);
    }

    StoreFixture fixture_;
    std::shared_ptr<MemorySharedStorage> shared_;
};

TEST_F(KeyValueEntriesTest, DeviceEnrollmentsAreKeptPerOrg) {
    auto store = makeStore(Shape::wrapped);
    EXPECT_TRUE(store->getAllDeviceEnrollmentsOrgIds().empty());

    // The key names the org passed in, whatever the record holds.
    store->storeDeviceEnrollment(fixture_.makeDeviceEnrollment("o1", false), "o1");
    store->storeDeviceEnrollment(fixture_.makeDeviceEnrollment("o2"), "o2");
    EXPECT_EQ(store->getAllDeviceEnrollmentsOrgIds(), (std::vector<std::string>{"o1", "o2"}));
    EXPECT_EQ(jsonOf(shared_->data("DeviceEnrollment_o1")),
              nlohmann::json::parse(R"({"id": "device-o1", "orgURL": "https://o1.example.com",
                                        "clientInstanceId": "instance-o1", "clientInstanceKeyTag": "client-instance-o1"})"));

    const auto read = store->deviceEnrollmentByOrgId("o2");
    EXPECT_EQ(read.orgId(), "o2");
    EXPECT_EQ(read.clientInstanceKeyTag(), "client-instance-o2");
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::info, "Get device enrollment",
                                          "Instance ID: instance-o2, Org ID: o2"));

    store->deleteDeviceEnrollmentForOrgId("o2");
    EXPECT_FALSE(fixture_.keyExists("client-instance-o2")) << "the client instance's key pair goes with it";
    EXPECT_TRUE(fixture_.keyExists("client-instance-o1"));
    EXPECT_EQ(store->getAllDeviceEnrollmentsOrgIds(), std::vector<std::string>{"o1"});
}

TEST_F(KeyValueEntriesTest, MissingDeviceEnrollmentFailsAndDeletesNothing) {
    struct Case {
        Shape shape;
        std::string error;
        bool logsNotFound;
    };
    for (const auto& testCase : {Case{Shape::plain, "storageError(itemNotFound)", true},
                                 Case{Shape::wrapped, "internalError(\"Item not found\")", false}}) {
        auto store = makeStore(testCase.shape);
        store->storeDeviceEnrollment(fixture_.makeDeviceEnrollment("o1"), "o1");
        fixture_.logger->clear();

        auto error = thrownBy<DeviceAuthenticatorError>([&] { store->deviceEnrollmentByOrgId("o9"); });
        EXPECT_EQ(printed(error), testCase.error);
        EXPECT_EQ(fixture_.logger->contains(VelkLoggerLogLevel::info, "Get device enrollment", "Device not found"),
                  testCase.logsNotFound);
        EXPECT_EQ(fixture_.logger->contains(VelkLoggerLogLevel::error, "Storage error"), !testCase.logsNotFound);

        const auto before = shared_->snapshot();
        EXPECT_TRUE(thrownBy<DeviceAuthenticatorError>([&] { store->deleteDeviceEnrollmentForOrgId("o9"); }));
        EXPECT_EQ(shared_->snapshot(), before);
        EXPECT_TRUE(fixture_.keyExists("client-instance-o1"));
    }
}

TEST_F(KeyValueEntriesTest, PoliciesAreKeptPerOrg) {
    auto store = makeStore(Shape::wrapped);
    store->storeAuthenticatorPolicy(StoreFixture::makePolicy("o1"), "o1");
    EXPECT_EQ(store->getAllAuthenticatorPoliciesOrgIds(), std::vector<std::string>{"o1"});
    auto read = std::dynamic_pointer_cast<AuthenticatorPolicy>(store->authenticatorPolicyForOrgId("o1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toJson(), StoreFixture::makePolicy("o1")->toJson());

    auto error = thrownBy<DeviceAuthenticatorError>(
        [&] { store->storeAuthenticatorPolicy(std::make_shared<ForeignPolicy>(), "o2"); });
    EXPECT_EQ(printed(error), "genericError(\"Unexpected policy object\")");
    EXPECT_THROW(shared_->data("AuthenticatorPolicy_o2"), DeviceAuthenticatorError);

    store->deleteAuthenticatorPolicyForOrgId("o1");
    store->deleteAuthenticatorPolicyForOrgId("o1");  // the storage accepts removing nothing
    EXPECT_TRUE(store->getAllAuthenticatorPoliciesOrgIds().empty());
}

TEST_F(KeyValueEntriesTest, MissingPolicyFallsBackToEnrollmentMetadataOnlyForAPlainItemNotFound) {
    struct Case {
        Shape shape;
        bool withEnrollment;
        std::string error;  // empty: a policy from the first record's metadata
    };
    const std::vector<Case> cases = {
        {Shape::plain, true, ""},
        {Shape::plain, false, "storageError(itemNotFound)"},
        {Shape::wrapped, true, "storageError(itemNotFound)"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.withEnrollment ? "with enrollment" : "without enrollment");
        auto store = makeStore(testCase.shape);
        if (testCase.withEnrollment) {
            fixture_.enroll(store, "o1", "u1", "e1", 1000);
            shared_->removeData("AuthenticatorPolicy_o1");
        }
        std::shared_ptr<AuthenticatorPolicyProtocol> policy;
        auto error = thrownBy<DeviceAuthenticatorError>([&] { policy = store->authenticatorPolicyForOrgId("o1"); });
        EXPECT_EQ(error ? error->debugDescription() : std::string(), testCase.error);
        if (testCase.error.empty()) {
            auto concrete = std::dynamic_pointer_cast<AuthenticatorPolicy>(policy);
            ASSERT_TRUE(concrete);
            EXPECT_EQ(concrete->metadata().id, "aut-o1");
            EXPECT_EQ(concrete->methods(), (std::vector<AuthenticatorMethod>{AuthenticatorMethod::Kind::push,
                                                                             AuthenticatorMethod::Kind::signedNonce}));
        }
    }
}

TEST_F(KeyValueEntriesTest, KeyCacheKeepsDataUnderTheLibrarysOwnIds) {
    auto store = makeStore(Shape::plain);
    velk::jwt::PublicKeyStorageProtocol& cache = *store;
    cache.save(Bytes{9, 8, 7}, "k");
    EXPECT_EQ(shared_->data("k"), (Bytes{9, 8, 7}));
    EXPECT_EQ(cache.data("k"), (Bytes{9, 8, 7}));
    cache.deleteWith("k");
    auto error = thrownBy<DeviceAuthenticatorError>([&] { cache.data("k"); });
    EXPECT_EQ(printed(error), "storageError(itemNotFound)");
    EXPECT_TRUE(fixture_.logger->contains(VelkLoggerLogLevel::info, "Deleted Velk JWT key"));
}

}  // namespace
}  // namespace velk::sdk::testing
