// Turning user verification on from the account's details: the org asks for a fresh sign-in, which the user
// completes in the browser at the org's real OpenID provider (Chromium), and the enrollment is updated at the fake
// org with the provider's access token and a new user-verification key.

#include "Authenticator/Tests/Support/ProviderSignInOrg.h"
#include "Authenticator/Tests/AccountsEndToEnd/AccountScreensTest.h"

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Authenticator/Manager/VelkAccount.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"

namespace quarnel {
namespace {

using testing::ProviderSignInOrg;

class UserVerificationThroughBrowserTest : public testing::AccountScreensTest {
protected:
    // Adds the org's user through its provider, as the add-account flow does: the org's document and logo, a
    // browser sign-in, then the enrollment (without user verification) at the fake org.
    std::shared_ptr<VelkAccount> addAccount(EnrollmentManager& manager) {
        std::mutex mutex;
        std::optional<EnrollmentParameters> parameters;
        std::shared_ptr<VelkAccount> account;
        std::optional<std::string> failure;
        const auto failed = [&](EnrollmentError error) {
            std::lock_guard hold(mutex);
            failure = error.reason();
        };
        const auto answered = [&](const auto& value) {
            return [&] {
                std::lock_guard hold(mutex);
                return value || failure;
            };
        };
        {
            const auto browser = org_.signInWithBrowser();
            manager.fetchAccountInfo(
                *platform::Url::parse(org_.orgURL()), failed, std::nullopt, nullptr, EnrollmentOptions::NONE,
                [&](platform::Url orgURL, platform::Url vanityURL, bool usesVanity, std::string token,
                    platform::Bytes logo, UserInfo user) {
                    std::lock_guard hold(mutex);
                    parameters = EnrollmentParameters{orgURL, vanityURL, usesVanity, logo, token, user, false, user.userId,
                                                      velk::sdk::UserVerificationPolicySetting::Kind::preferred,
                                                      platform::Url::parse(org_.orgURL())};
                },
                [] {});
            eventually(answered(parameters));
            if (!parameters) {
                ADD_FAILURE() << failure.value_or("no answer") << "; the browser landed on " << browser->landedOn();
                return nullptr;
            }
        }
        manager.enroll(
            *parameters,
            [&](std::shared_ptr<VelkAccount> added) {
                std::lock_guard hold(mutex);
                account = std::move(added);
            },
            failed);
        eventually(answered(account));
        if (!account) ADD_FAILURE() << failure.value_or("no answer");
        return account;
    }

    testsupport::PrivateXdgHome home_;
    ProviderSignInOrg org_;
};

TEST_F(UserVerificationThroughBrowserTest, turningItOnSignsTheUserInAgainInTheBrowserAndRegistersAKey) {
    makeApplicationServices();
    const auto manager = org_.makeEnrollmentManager(services().biometricsManager, services().devicesSDK,
                                                    services().orgStorage, services().userDataStorage);
    ASSERT_TRUE(addAccount(*manager));
    useEnrollmentManager(manager);
    ASSERT_FALSE(offMain([&] { return services().userDataStorage->getUser(ProviderSignInOrg::kUserId); })
                     ->hasUserVerificationKey);

    auto* list = showAccountList();
    ASSERT_TRUE(list);
    auto* details = openDetails(*list);
    ASSERT_TRUE(details);
    const auto browser = org_.signInWithBrowser();
    click(*details, "updateUVButton");

    ASSERT_TRUE(eventually([&] {
        const auto user = offMain([&] { return services().userDataStorage->getUser(ProviderSignInOrg::kUserId); });
        return user && user->hasUserVerificationKey;
    })) << "the browser landed on " << browser->landedOn();
    EXPECT_EQ(browser->landedOn().rfind(org_.orgURL() + OidcSDKWrapper::kSuccessPath, 0), 0u) << browser->landedOn();
    ASSERT_TRUE(eventually([&] { return presented<AccountDetailView>() != nullptr; }))
        << "the flow ends on the details it started from";

    // The org: one update, answered, made with a token the provider issued, registering a user-verification key.
    const auto enrollment = offMain([&] { return services().devicesSDK->enrollment(ProviderSignInOrg::kUserId); });
    const auto enrollmentId = enrollment->enrollmentId();
    const auto updates = exchanges(org_.org(), "PUT", "/idp/authenticators/" + enrollmentId);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].status, 200);
    const auto authorization = updates[0].header("Authorization").value_or("");
    EXPECT_EQ(authorization.rfind("Bearer ey", 0), 0u) << "a JWT access token";
    EXPECT_TRUE(registersUserVerificationKey(updates[0].body)) << updates[0].body;

    // The device and the account shown agree.
    EXPECT_TRUE(offMain([&] { return services().devicesSDK->enrollment(ProviderSignInOrg::kUserId); })
                    ->userVerificationEnabled());
    offMain([&] { services().accountList->reloadAccounts(); });
    ASSERT_EQ(services().accountList->accounts().size(), 1u);
    EXPECT_TRUE(services().accountList->accounts()[0]->account->hasUserVerificationKey());
}

}  // namespace
}  // namespace quarnel
