#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/Utils/ContextUtil.h"
#include "Platform/Testing/ScriptedUserPresenceProvider.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"

namespace quarnel {
namespace {

// Org records by identifier, counting the reads.
class FakeOrgStorage : public OrgStorageProtocol {
public:
    explicit FakeOrgStorage(std::map<std::string, Org>* records, int* reads) : records_(records), reads_(reads) {}
    void storeOrg(const std::string& orgId, const Org& org, const Context*) override { (*records_)[orgId] = org; }
    void deleteOrg(const std::string& orgId) override { records_->erase(orgId); }
    std::optional<Org> getOrg(const std::string& orgId) override {
        ++*reads_;
        const auto found = records_->find(orgId);
        return found == records_->end() ? std::nullopt : std::optional<Org>(found->second);
    }
    void updateUVSetting(const std::string&, const std::optional<velk::sdk::UserVerificationPolicySetting>&) override {}

private:
    std::map<std::string, Org>* records_;
    int* reads_;
};

// The accounts the enrollment manager would join: user id to org id, for users whose records both exist.
class FakeAccountLookup : public EnrollmentAccountLookupProtocol {
public:
    explicit FakeAccountLookup(std::map<std::string, std::string> accounts) : accounts_(std::move(accounts)) {}
    std::optional<std::string> accountOrgId(
        const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment) override {
        const auto found = accounts_.find(enrollment.userId());
        return found == accounts_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

private:
    std::map<std::string, std::string> accounts_;
};

class ContextUtilTests : public ::testing::Test {
protected:
    void SetUp() override {
        auto makers = DefaultServiceMakers::standard();
        makers.orgStorage = [this] { return std::make_shared<FakeOrgStorage>(&orgRecords, &orgReads); };
        makers.laContext = [this] { return std::make_shared<platform::LAContext>(presence); };
        makers.enrollmentManager = [this](std::shared_ptr<BiometricManagerProtocol> biometrics) {
            biometricsSeen.push_back(std::move(biometrics));
            return std::make_shared<FakeAccountLookup>(
                std::map<std::string, std::string>{{"user-1", "org-1"}, {"user-2", "org-gone"}});
        };
        makers.biometricsServices = {metrics, logger, nullptr, &center};
        DefaultServiceMakers::install(std::move(makers));
    }
    void TearDown() override { DefaultServiceMakers::install(DefaultServiceMakers::standard()); }

    std::shared_ptr<velk::sdk::AuthenticatorEnrollment> enrollment(const std::string& userId) {
        return std::make_shared<velk::sdk::AuthenticatorEnrollment>(
            velk::sdk::Organization{"org-1", *platform::Url::parse("https://org.example.com")},
            velk::sdk::User{userId, "u"}, "enrollment-" + userId, "device", std::nullopt, platform::Date(0),
            velk::sdk::AuthenticatorEnrollment::Factors{}, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    platform::LocalNotificationCenter center;  // outlives the managers made below
    std::map<std::string, Org> orgRecords;
    int orgReads = 0;
    std::vector<std::shared_ptr<BiometricManagerProtocol>> biometricsSeen;
    std::shared_ptr<platform::ScriptedUserPresenceProvider> presence =
        std::make_shared<platform::ScriptedUserPresenceProvider>();
    std::shared_ptr<testing::RecordingMetrics> metrics = std::make_shared<testing::RecordingMetrics>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> logger =
        std::make_shared<velk::logger::testing::RecordingLogger>();
};

TEST_F(ContextUtilTests, findsTheOrgRecordOfTheEnrollmentsAccountAfreshEachCall) {
    Org org;
    org.orgId = "org-1";
    org.orgHost = "https://org.example.com";
    orgRecords["org-1"] = org;
    const auto first = ContextUtil::org(*enrollment("user-1"));
    const auto second = ContextUtil::org(*enrollment("user-1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->orgId, "org-1");
    EXPECT_EQ(first, second);
    EXPECT_EQ(orgReads, 2);
    // Each call built its own enrollment manager over its own biometrics manager.
    ASSERT_EQ(biometricsSeen.size(), 2u);
    EXPECT_NE(biometricsSeen[0], biometricsSeen[1]);
}

TEST_F(ContextUtilTests, missingRecordsGiveNoOrg) {
    EXPECT_EQ(ContextUtil::org(*enrollment("user-unknown")), std::nullopt);  // no account
    EXPECT_EQ(orgReads, 0);
    EXPECT_EQ(ContextUtil::org(*enrollment("user-2")), std::nullopt);  // the account's org record is gone
    EXPECT_EQ(orgReads, 1);

    DefaultServiceMakers::install(DefaultServiceMakers::standard());  // no enrollment manager installed yet
    EXPECT_EQ(ContextUtil::org(*enrollment("user-1")), std::nullopt);
}

TEST_F(ContextUtilTests, theDefaultBiometricsManagerUsesAFreshContextAndTheInstalledWrapper) {
    auto makers = DefaultServiceMakers::current();
    std::shared_ptr<OrgStorageProtocol> storageGiven;
    makers.devicesSDKWrapper = [&](std::shared_ptr<OrgStorageProtocol> storage) {
        storageGiven = std::move(storage);
        return std::shared_ptr<DevicesSDKWrapperProtocol>();  // the wrapper class lives in the shell
    };
    DefaultServiceMakers::install(makers);
    presence->setCanEvaluate(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics,
                             platform::LAErrorBiometryNotEnrolled);
    const auto manager = std::dynamic_pointer_cast<BiometricsManager>(makeDefaultBiometricsManager());
    ASSERT_TRUE(manager);
    EXPECT_TRUE(storageGiven);
    EXPECT_EQ(manager->getTouchIDState(nullptr), TouchIDState::of(TouchIDState::Case::touchIDNotAdded));
    const auto another = std::dynamic_pointer_cast<BiometricsManager>(makeDefaultBiometricsManager());
    EXPECT_NE(manager->laContext(), another->laContext());
}

}  // namespace
}  // namespace quarnel
