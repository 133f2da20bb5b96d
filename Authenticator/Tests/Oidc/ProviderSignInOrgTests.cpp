// An account added through a real OpenID provider and enrolled at the fake org: the org takes the provider's JWT
// access token only when its signature, issuer, audience and expiry hold, and enrolls the user it names.

#include "Authenticator/Tests/Support/ProviderSignInOrg.h"
#include "Authenticator/Tests/Support/ApplicationDevicesSDK.h"
#include "Authenticator/Tests/Support/ApplicationStores.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/DevicesSDkWrapper.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "Platform/Dispatch.h"
#include "VelkJWT/Tests/Validation/ValidationTestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using testing::ProviderSignInOrg;

// The members are built from top to bottom and destroyed in reverse, so home_, keychain_ and
// runLoop_ exist before org_ is made and outlive it. Keep org_ last when adding members.
class ProviderSignInOrgTest : public ::testing::Test {
protected:
    // Work sent to the main queue now waits in runLoop_ until the test pumps it, so a test that
    // expects a main queue callback has to call runUntil rather than block.
    void SetUp() override { platform::MainQueue::setExecutor(runLoop_); }
    void TearDown() override {
        // Left-over work runs here while the fixture's members still exist, as GoogleTest destroys
        // the fixture after TearDown. Resetting the executor first would leave that work behind in
        // a run loop nobody pumps.
        runLoop_->runPending();
        platform::MainQueue::setExecutor(nullptr);
    }

    // The status the org answers a request for its authenticators made with that "Authorization".
    int statusWithCredential(const std::string& authorization) {
        // The key travels in the query and the credential in the header, so the status depends on
        // the credential alone while the key stays the same.
        platform::HttpRequest request(*platform::Url::parse(org_.orgBase() + "/api/v1/authenticators?key=" +
                                                            AccountInfoFetcher::kAuthenticatorKey));
        request.headers.set("Authorization", authorization);
        // A blocking request: off the main queue.
        return std::async(std::launch::async, [&] {
                   // std::launch::async forces a separate thread, whereas a deferred task would
                   // run inside get() on the calling one. Capturing by reference is sound because
                   // get() waits for the lambda to end.
                   const auto answer = platform::HttpSession::create()->sendSynchronously(std::move(request));
                   // No HTTP status is -1, so a request that got no answer fails a comparison with
                   // 200 as well as one with 401.
                   return answer.isFailure() ? -1 : answer.value().statusCode;
               }).get();
    }

    // A token over the claims signed with the provider's own key ("kid" its id).
    std::string signedByProvider(const nlohmann::json& claims) {
        using namespace quarnel::testsupport;
        const auto script = peerScript("oidc_provider_peer.mjs");
        // The claims go to the script as one JSON argument. They are signed as given, which lets a
        // test obtain a genuine signature over an expired or misdirected token.
        const auto result = runCommand({org_.provider().node(), script.string(), "sign",
                                        org_.provider().keySet().string(), claims.dump()},
                                       CommandOptions(ErrorOutput::inherit).workingIn(script.parent_path()));
        // GoogleTest's ASSERT macros need a function that returns void, so this helper throws,
        // which ends the test as a failure instead of passing an empty token on.
        if (!result.succeeded()) throw std::runtime_error("the provider's key did not sign");
        // The token is the first line of the output. Without a line break find gives npos, and
        // substr then takes the whole output.
        return result.output.substr(0, result.output.find('\n'));
    }

    // The baseline that the tests vary: issued now and good for five minutes, so an "iat" of 1000
    // comes with an "exp" of 1300. JWT times are whole seconds since 1970.
    nlohmann::json validClaims() const {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        return {{"iss", org_.provider().issuer()}, {"sub", "ann"}, {"aud", ProviderSignInOrg::accessTokenResource()},
                {"iat", now}, {"exp", now + 300}};
    }

    quarnel::testsupport::PrivateXdgHome home_;
    velk::jwt::testing::InMemoryKeychain keychain_;  // the device's keys and the token library's cached key
    std::shared_ptr<platform::RunLoopExecutor> runLoop_ = std::make_shared<platform::RunLoopExecutor>();
    ProviderSignInOrg org_;
};

// Each case changes a single claim and is signed afresh with the provider's key, so a 401 there
// comes from the claim and not from the signature. The signature and the token's shape are tested
// separately at the end.
TEST_F(ProviderSignInOrgTest, TheOrgTakesOnlyTheProvidersCurrentTokensForItsAudience) {
    const auto valid = validClaims();
    // Works on a copy, so the cases don't affect each other. update replaces the keys it is given
    // and leaves the rest, for example a new "aud" beside the old "iss", "sub", "iat" and "exp".
    const auto with = [&valid](const nlohmann::json& changes) {
        auto claims = valid;
        claims.update(changes);
        return claims;
    };
    struct Case {
        const char* what;
        nlohmann::json claims;
        int status;
    };
    // The expired case counts back from "iat": issued at 1000, it ended at 880, two minutes ago
    // rather than a moment ago, so a small difference between clocks can't make it pass.
    const std::vector<Case> cases = {
        {"valid", valid, 200},
        {"other issuer", with({{"iss", "http://127.0.0.1:1"}}), 401},
        {"other audience", with({{"aud", "urn:other"}}), 401},
        {"expired", with({{"exp", valid["iat"].get<long long>() - 120}}), 401},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(statusWithCredential("Bearer " + signedByProvider(each.claims)), each.status) << each.what;
    }
    // A token whose claims were changed after signing, and one that is no token.
    auto token = signedByProvider(valid);
    // A compact token is header.payload.signature. In "aaa.bbb.ccc" the dots are at 3 and 7, so
    // the replace below starts at 4 and covers 7 - 3 - 1 = 3 characters, which is the payload
    // without its dots.
    const auto firstDot = token.find('.');
    const auto secondDot = token.find('.', firstDot + 1);
    // Issuer, audience and times stay valid and just the user changes, so the old signature, which
    // no longer matches the payload, is the one reason left to refuse the token.
    nlohmann::json forged = valid;
    forged["sub"] = "mallory";
    token.replace(firstDot + 1, secondDot - firstDot - 1,
                  platform::encoding::base64UrlEncode(platform::bytesFromString(forged.dump())));
    EXPECT_EQ(statusWithCredential("Bearer " + token), 401);
    EXPECT_EQ(statusWithCredential("Bearer not-a-token"), 401);
}

// Runs in two stages: fetchAccountInfo yields the token and the user, then enroll spends them. The
// org's own record of its requests is read last, to confirm what was really sent.
TEST_F(ProviderSignInOrgTest, TheBrowserSignInAtTheProviderEnrollsItsUserAtTheOrg) {
    const auto log = std::make_shared<velk::logger::testing::RecordingLogger>();
    const auto orgs = testing::makeApplicationOrgStorage();
    const auto users = testing::makeApplicationUserStorage();
    const auto devicesSDK = testing::makeApplicationDevicesSDK(orgs);
    // A result that tests as true is a failure here. The enrollment manager below is handed this
    // SDK, so the test stops if it did not start.
    ASSERT_FALSE(devicesSDK->initializeSDK(log));
    const auto manager = org_.makeEnrollmentManager(nullptr, devicesSDK, orgs, users);
    const auto browser = org_.signInWithBrowser();

    // Guards the results shared by the callbacks and the polling conditions, whichever thread a
    // callback arrives on. The callbacks hold references to these locals.
    std::mutex mutex;
    std::optional<AccountInfo> info;
    std::optional<std::string> failure;
    manager->fetchAccountInfo(
        *platform::Url::parse(org_.orgURL()),
        [&](EnrollmentError error) {
            std::lock_guard hold(mutex);
            failure = error.reason();
        },
        std::nullopt, nullptr, EnrollmentOptions::NONE,
        [&](platform::Url orgURL, platform::Url vanityURL, bool usesVanity, std::string token, platform::Bytes logo,
            UserInfo user) {
            std::lock_guard hold(mutex);
            info = AccountInfo{orgURL, vanityURL, usesVanity, token, logo, platform::Url::parse(org_.orgURL()), user};
        },
        [] {});
    // Pumps the main queue until either callback has answered or 120 seconds have passed. It ends
    // the same way in both cases, so the assertion that follows has to tell an answer from a
    // timeout.
    runLoop_->runUntil(
        [&] {
            std::lock_guard hold(mutex);
            return info || failure;
        },
        std::chrono::seconds(120));
    // GoogleTest evaluates the streamed message just when the assertion fails, so a successful run
    // does not ask the browser where it landed.
    ASSERT_TRUE(info) << failure.value_or("no answer") << "; the browser landed on " << browser->landedOn();
    EXPECT_EQ(info->orgURL.string(), org_.orgBase());
    EXPECT_EQ(info->userInfo.userId, ProviderSignInOrg::kUserId);

    std::shared_ptr<VelkAccount> account;
    std::optional<std::string> enrollFailure;
    bool answered = false;
    // Everything that identifies the account is passed on from the fetched info, so the token
    // enrolled with is the one the provider issued during the sign-in.
    manager->enroll(
        EnrollmentParameters{info->orgURL, info->vanityURL, info->usesVanityURL, info->logoData, info->accessToken,
                             info->userInfo, false, info->userInfo.userId,
                             velk::sdk::UserVerificationPolicySetting::Kind::preferred, info->userEnrollmentURL},
        [&](std::shared_ptr<VelkAccount> added) {
            std::lock_guard hold(mutex);
            account = std::move(added);
            answered = true;
        },
        [&](EnrollmentError error) {
            std::lock_guard hold(mutex);
            enrollFailure = error.reason();
            answered = true;
        });
    // Both callbacks set answered, so a refusal ends the wait at once instead of using up the 60
    // seconds.
    runLoop_->runUntil(
        [&] {
            std::lock_guard hold(mutex);
            return answered;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(account) << enrollFailure.value_or("no answer");
    EXPECT_EQ(account->orgId(), ProviderSignInOrg::kOrgId);
    EXPECT_EQ(account->userId(), ProviderSignInOrg::kUserId);

    // The org enrolled the user the provider's token names, and was asked with that token.
    bool sawEnrollment = false;
    // Other requests to the org are skipped. sawEnrollment is needed because a loop that matched
    // nothing would otherwise pass without having checked anything.
    for (const auto& exchange : org_.org().records()) {
        if (exchange.method != "POST" || exchange.target != "/idp/authenticators") continue;
        sawEnrollment = true;
        EXPECT_EQ(exchange.status, 200);
        EXPECT_EQ(exchange.header("Authorization"), "Bearer " + info->accessToken);
        EXPECT_EQ(nlohmann::json::parse(exchange.answer)["user"]["id"], ProviderSignInOrg::kUserId);
    }
    EXPECT_TRUE(sawEnrollment);
}

}  // namespace
}  // namespace quarnel
