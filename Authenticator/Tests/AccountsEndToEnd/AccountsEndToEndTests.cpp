// The account screens end to end: an account enrolled at the fake org with real keys in a private home, and the
// application's own services made over that home by the composition root. The user works the real screens
// offscreen (the list, the details, the confirmation) and the flows talk to the org over TLS; the test reads the
// org's record of each exchange, the keychain and the stored records.

#include "Authenticator/Tests/Support/EnrolledHome.h"
#include "Authenticator/Tests/Support/ApplicationDevicesSDK.h"
#include "Authenticator/Tests/Support/ApplicationStores.h"
#include "Authenticator/Tests/AccountsEndToEnd/AccountScreensTest.h"

#include <QCoreApplication>
#include <QLabel>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/Manager/DevicesSDkWrapper.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Tests/UI/ScreenHarness.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/AuthenticationTokenEnrollment.h"

namespace quarnel {
namespace {

using testing::EnrolledHome;
using UserVerification = EnrolledHome::UserVerification;

constexpr const char* kUserId = "00u-user";

// The account is enrolled at the fake org with a token of the org's own: removal and turning user verification
// off succeed with the device's own credential, without a browser.
class AccountsEndToEndTest : public testing::AccountScreensTest {
protected:
    static void SetUpTestSuite() { org_ = velk::sdk::testing::FakeOrg::start(velk::sdk::testing::kFakeOrgConfig); }
    static void TearDownTestSuite() { org_.reset(); }

    void TearDown() override {
        AccountScreensTest::TearDown();
        home_.reset();
    }

    // Enrolls the account in a home of this test's own at the suite's org, then makes the application's services.
    // The enrolment waits on the org and the stores, which the main thread never does.
    void open(UserVerification userVerification) {
        home_ = offMain([&] { return std::make_unique<EnrolledHome>(userVerification, org_); });
        makeApplicationServices();
    }

    std::vector<velk::sdk::testing::Exchange> exchanges(const std::string& method) const {
        return AccountScreensTest::exchanges(*org_, method, "/idp/authenticators/" + home_->enrollmentId);
    }

    // The one request of the method for this test's enrollment, checked to be answered with the status and made
    // with the device's own credential: no browser sign-in was needed. None when there is not exactly one.
    std::optional<velk::sdk::testing::Exchange> oneRequestWithDeviceCredential(const std::string& method,
                                                                               int status) const {
        auto requests = exchanges(method);
        EXPECT_EQ(requests.size(), 1u) << method;
        if (requests.size() != 1) return std::nullopt;
        EXPECT_EQ(requests[0].status, status) << method;
        EXPECT_EQ(requests[0].header("Authorization").value_or("").rfind("TKWS ", 0), 0u) << method;
        return requests[0];
    }

    static inline std::shared_ptr<velk::sdk::testing::FakeOrg> org_;
    std::unique_ptr<EnrolledHome> home_;
};

TEST_F(AccountsEndToEndTest, theListAndTheDetailsShowTheEnrolledAccount) {
    open(UserVerification::off);
    auto* list = showAccountList();
    ASSERT_TRUE(list);
    const auto listImages = uitest::ScreenHarness::saveScreenshots(*list, QStringLiteral("AccountsEndToEnd-list"));
    ASSERT_EQ(listImages.size(), 2u);
    EXPECT_NE(listImages[0], listImages[1]) << "the light and the dark scheme differ";
    EXPECT_EQ(uitest::ScreenHarness::structuralProblems(*list, {}), std::vector<std::string>{});

    auto* details = openDetails(*list);
    ASSERT_TRUE(details);
    const auto detailImages = uitest::ScreenHarness::saveScreenshots(*details, QStringLiteral("AccountsEndToEnd-details"));
    ASSERT_EQ(detailImages.size(), 2u);
    EXPECT_EQ(uitest::ScreenHarness::structuralProblems(*details, {}), std::vector<std::string>{});
    const auto* email = details->findChild<QLabel*>(QStringLiteral("email"));
    ASSERT_TRUE(email);
    EXPECT_EQ(email->text(), QStringLiteral("ada@example.test"));
}

TEST_F(AccountsEndToEndTest, removingAnAccountDeletesItAtTheOrgThenOnTheDeviceAtTheFirstTry) {
    open(UserVerification::off);
    const auto enrollment = offMain([&] { return services().devicesSDK->enrollment(kUserId); });
    ASSERT_TRUE(enrollment);
    const auto withTags = std::dynamic_pointer_cast<velk::sdk::AuthenticationTokenEnrollment>(enrollment);
    ASSERT_TRUE(withTags);
    std::vector<std::string> enrollmentKeys;
    for (const auto& tag : withTags->proofOfPossessionKeyTags()) {
        if (tag) enrollmentKeys.push_back(*tag);
    }
    ASSERT_FALSE(enrollmentKeys.empty());
    for (const auto& tag : enrollmentKeys) ASSERT_NE(std::ranges::count(keyTags(), tag), 0) << tag;

    ASSERT_NO_FATAL_FAILURE(chooseOnDetailsAndConfirm("removeAccountButton"));

    ASSERT_TRUE(eventually([&] { return services().accountList->accounts().empty(); }));
    ASSERT_TRUE(eventually([&] { return presented<AccountsListView>() != nullptr; }))
        << "the window is back at its first screen";

    // The org: one deletion, with the device's own credential.
    EXPECT_TRUE(oneRequestWithDeviceCredential("DELETE", 204));
    EXPECT_TRUE(exchanges("PUT").empty());

    // The device: the enrollment, its keys and the account's records are gone.
    EXPECT_FALSE(offMain([&] { return services().devicesSDK->enrollment(kUserId); }));
    for (const auto& tag : enrollmentKeys) EXPECT_EQ(std::ranges::count(keyTags(), tag), 0) << tag;
    EXPECT_FALSE(offMain([&] { return services().userDataStorage->getUser(kUserId); }));
    EXPECT_FALSE(offMain([&] { return services().orgStorage->getOrg(home_->orgId); }));

    // Read anew from the home, as at the next launch: no enrollment, no records.
    offMain([&] {
        const auto orgs = testing::makeApplicationOrgStorage();
        const auto devicesSDK = testing::makeApplicationDevicesSDK(orgs);
        ASSERT_FALSE(devicesSDK->initializeSDK(services().log).has_value());
        EXPECT_FALSE(devicesSDK->enrollment(kUserId));
        EXPECT_FALSE(testing::makeApplicationUserStorage()->getUser(kUserId));
        EXPECT_FALSE(orgs->getOrg(home_->orgId));
    });
}

TEST_F(AccountsEndToEndTest, turningUserVerificationOffUpdatesTheEnrollmentAtTheFirstTry) {
    open(UserVerification::on);
    ASSERT_TRUE(offMain([&] { return services().userDataStorage->getUser(kUserId); })->hasUserVerificationKey);
    ASSERT_TRUE(offMain([&] { return services().devicesSDK->enrollment(kUserId); })->userVerificationEnabled());
    const auto evaluationsBefore = presence_->evaluations().size();

    ASSERT_NO_FATAL_FAILURE(chooseOnDetailsAndConfirm("updateUVButton"));

    ASSERT_TRUE(eventually([&] {
        const auto user = offMain([&] { return services().userDataStorage->getUser(kUserId); });
        return user && !user->hasUserVerificationKey;
    }));
    ASSERT_TRUE(eventually([&] { return presented<AccountDetailView>() != nullptr; }))
        << "the flow ends on the details it started from";

    // The org: one update, with the device's own credential, registering no user-verification key.
    const auto update = oneRequestWithDeviceCredential("PUT", 200);
    ASSERT_TRUE(update);
    EXPECT_FALSE(registersUserVerificationKey(update->body)) << update->body;
    EXPECT_TRUE(exchanges("DELETE").empty());

    // The device: the enrollment has no user-verification key any more, and the account shown says so.
    const auto updated = offMain([&] { return services().devicesSDK->enrollment(kUserId); });
    ASSERT_TRUE(updated);
    EXPECT_FALSE(updated->userVerificationEnabled());
    offMain([&] { services().accountList->reloadAccounts(); });
    ASSERT_EQ(services().accountList->accounts().size(), 1u);
    EXPECT_FALSE(services().accountList->accounts()[0]->account->hasUserVerificationKey());
    EXPECT_EQ(presence_->evaluations().size(), evaluationsBefore + 1)
        << "the user is verified once, for the answer signed with the user-verification key";
}

}  // namespace
}  // namespace quarnel
