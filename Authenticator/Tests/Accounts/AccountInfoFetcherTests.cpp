/*
 * Drives AccountInfoFetcher through its two entry points, with a scripted enrollment manager, a
 * recording logger and a canned policy answer behind it. getInfo turns the typed org text into a
 * URL, hands the manager's fetch to another thread and reports the manager's answer with the typed
 * text added. handleFetchResult takes such an answer and pairs it with the org's policy, which it
 * asks for by org host and access token. The fixture's policy function answers inside the call, so
 * the handleFetchResult tests read their outcome directly, while getInfo's successful path needs a
 * recorder that waits.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "Authenticator/Manager/AccountInfoFetcher.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "IntegrationTests/Support/CallRecorder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using quarnel::testsupport::CallRecorder;
using velk::logger::VelkLoggerLogLevel;

// A policy whose only answer is its user-verification setting.
class RequiredPolicy : public velk::sdk::AuthenticatorPolicyProtocol {
public:
    velk::sdk::UserVerificationPolicySetting userVerification() const override {
        return velk::sdk::UserVerificationPolicySetting::Kind::required;
    }
};

// Each fetcher shares the fixture's manager and logger, and its policy function captures the
// fixture itself. A fetcher must therefore ask for no policy once the test has ended.
class AccountInfoFetcherTest : public ::testing::Test {
protected:
    std::shared_ptr<AccountInfoFetcher> makeFetcher(EnrollmentOptions options = EnrollmentOptions::NONE) {
        return std::make_shared<AccountInfoFetcher>(
            manager_, log_, options,
            [this](const platform::Url& orgHost, const std::string& accessToken,
                   std::function<void(AccountInfoFetcher::PolicyResult)> done) {
                // The request is noted before the answer goes out, and policyAnswer_ is read only
                // at this moment, so a test can change the answer up to the call that triggers the
                // request.
                policyRequests_.emplace_back(orgHost.string(), accessToken);
                done(policyAnswer_);
            });
    }

    // The org URL and the vanity URL differ and the vanity flag is set, so a policy request sent
    // to the vanity host would show up as a wrong entry in policyRequests_.
    static AccountInfo someInfo() {
        return AccountInfo{*platform::Url::parse("https://acme.example.com"),
                           *platform::Url::parse("https://login.acme.com"),
                           true,
                           "access-token-1",
                           tinyPng(),
                           std::nullopt,
                           UserInfo{"Ada Lovelace", "ada@acme.com", "00oA", "00uA"}};
    }

    // Looks at error-level entries only and skips those without a message. An entry counts once,
    // however often the text occurs in it.
    std::size_t linesContaining(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& entry : log_->entries(VelkLoggerLogLevel::error)) {
            if (entry.message && entry.message->find(text) != std::string::npos) ++count;
        }
        return count;
    }

    std::shared_ptr<ScriptedEnrollmentManager> manager_ = std::make_shared<ScriptedEnrollmentManager>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> log_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    // Org URL and access token of each policy request, in order of arrival.
    std::vector<std::pair<std::string, std::string>> policyRequests_;
    AccountInfoFetcher::PolicyResult policyAnswer_ =
        AccountInfoFetcher::PolicyResult::success(std::make_shared<RequiredPolicy>());
};

TEST_F(AccountInfoFetcherTest, AnOrgTextThatIsNoOrgURLFailsBeforeGetInfoReturns) {
    // Three ways to have no host: blanks only, a scheme with nothing after it, and a name broken
    // by spaces.
    for (const std::string org : {"   ", "https://", "acme example com"}) {
        bool fetched = false;
        manager_->fetchScript = [&](ScriptedEnrollmentManager::InfoRequest) { fetched = true; };
        std::optional<EnrollmentError> failure;
        // Both callbacks write to locals by reference, which is sound here because the answer
        // comes before getInfo returns. No waiting is needed before the checks.
        makeFetcher()->getInfo(org, nullptr, [] {}, [&](AccountInfoFetcher::InfoResult result) {
            if (result.isFailure()) failure = result.error();
        });
        EXPECT_EQ(failure, EnrollmentError(EnrollmentError::Kind::BAD_URL)) << org;
        EXPECT_FALSE(fetched);
    }
}

// The script answers with an org URL that differs from the typed one, so the checks can tell which
// fields come from the manager and which from the caller.
TEST_F(AccountInfoFetcherTest, TheManagersFetchGetsTheOrgURLAndTheInformationKeepsTheTypedText) {
    CallRecorder<ScriptedEnrollmentManager::InfoRequest> requests;
    auto recordRequest = requests.callback();
    manager_->fetchScript = [recordRequest](ScriptedEnrollmentManager::InfoRequest request) {
        request.inProgress();
        request.onSuccess(*platform::Url::parse("https://acme.example.com"),
                          *platform::Url::parse("https://login.acme.com"), true, "access-token-1", tinyPng(),
                          UserInfo{"Ada Lovelace", "ada@acme.com", "00oA", "00uA"});
        // Recorded last because the move empties the request; its callbacks have to be used before
        // that.
        recordRequest(std::move(request));
    };
    CallRecorder<AccountInfoFetcher::InfoResult> results;
    CallRecorder<> progress;
    // A base without a scenario: the fetch's context starts the scenario "enroll" and keeps the base's org.
    const Context base(nullptr, makeOrg("00oA", "acme.example.com"), std::nullopt);
    const std::string typed = "https://Acme.Example.com:8443/signin?from=mail#top";

    makeFetcher(EnrollmentOptions::REENROLL)->getInfo(typed, &base, progress.callback(), results.callback());

    const auto [request] = requests.first();
    EXPECT_EQ(request.orgURL.string(), "https://acme.example.com:8443");
    EXPECT_EQ(request.options, EnrollmentOptions::REENROLL);
    EXPECT_EQ(request.loginHint, std::nullopt);
    ASSERT_TRUE(request.baseContext);
    EXPECT_EQ(request.baseContext->eventProperties().at("scenario"), "enroll");
    EXPECT_EQ(request.baseContext->eventProperties().at("orgId"), "00oA");
    // The manager's fetch runs off the calling thread, so a script must not touch test locals
    // without synchronisation.
    EXPECT_NE(requests.firstThread(), std::this_thread::get_id());

    const auto [result] = results.first();
    ASSERT_TRUE(result.isSuccess());
    // The manager's URL, without the typed port 8443, replaces the one the fetch was started with.
    EXPECT_EQ(result.value().orgURL.string(), "https://acme.example.com");
    EXPECT_EQ(result.value().vanityURL.string(), "https://login.acme.com");
    EXPECT_TRUE(result.value().usesVanityURL);
    EXPECT_EQ(result.value().accessToken, "access-token-1");
    EXPECT_EQ(result.value().logoData, tinyPng());
    ASSERT_TRUE(result.value().userEnrollmentURL);
    // Kept exactly as typed, capitals, query and fragment included.
    EXPECT_EQ(result.value().userEnrollmentURL->string(), typed);
    EXPECT_EQ(result.value().userInfo.userId, "00uA");
    // The script reports progress once, ahead of its success, so the count is read only after a
    // result has arrived.
    EXPECT_EQ(progress.count(), 1u);
}

TEST_F(AccountInfoFetcherTest, TheManagersFailureIsPassedOn) {
    manager_->fetchScript = [](ScriptedEnrollmentManager::InfoRequest request) {
        request.onFailure(EnrollmentError::Kind::KPZ_PIPELINE_NOT_ENABLED);
    };
    CallRecorder<AccountInfoFetcher::InfoResult> results;
    // A bare host without a scheme is accepted: the failure that comes back is the manager's and
    // not BAD_URL.
    makeFetcher()->getInfo("acme.example.com", nullptr, [] {}, results.callback());
    const auto [result] = results.first();
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.error().kind(), EnrollmentError::Kind::KPZ_PIPELINE_NOT_ENABLED);
}

// A missing policy does not fail the whole fetch. The outcome stays a success whose second half is
// null, and the reason goes to the error log.
TEST_F(AccountInfoFetcherTest, APolicyThatCannotBeFetchedIsLoggedAndLeftAbsent) {
    struct Case {
        const char* name;
        AccountInfoFetcher::PolicyResult answer;
        const char* logged;  // null: the policy arrives
    };
    // A success that carries a null policy is treated like a failure and logged as
    // invalidResponse, so callers have one kind of absence to handle.
    const Case cases[] = {
        {"policy", AccountInfoFetcher::PolicyResult::success(std::make_shared<RequiredPolicy>()), nullptr},
        {"SDK error",
         AccountInfoFetcher::PolicyResult::failure(velk::sdk::DeviceAuthenticatorError::genericError("offline")),
         "Fail to download org metadata, error: GENERIC_ENROLLMENT_ERROR"},
        {"neither", AccountInfoFetcher::PolicyResult::success(nullptr),
         "Fail to download org metadata, error: invalidResponse"},
    };
    for (const auto& c : cases) {
        // The cases share one fixture; without clearing, the counts and the request list would
        // include the previous case.
        log_->clear();
        policyRequests_.clear();
        policyAnswer_ = c.answer;
        std::optional<AccountInfoFetcher::PolicyPairResult> outcome;
        makeFetcher()->handleFetchResult(AccountInfoFetcher::InfoResult::success(someInfo()),
                                         [&](AccountInfoFetcher::PolicyPairResult result) { outcome = result; });

        ASSERT_TRUE(outcome && outcome->isSuccess()) << c.name;
        EXPECT_EQ(outcome->value().first.accessToken, "access-token-1");
        EXPECT_EQ(policyRequests_,
                  (std::vector<std::pair<std::string, std::string>>{{"https://acme.example.com", "access-token-1"}}));
        // The policy is null exactly when a log line is expected. For "policy" both sides are
        // false, for the other two both are true.
        EXPECT_EQ(outcome->value().second == nullptr, c.logged != nullptr) << c.name;
        if (c.logged) {
            EXPECT_EQ(linesContaining(c.logged), 1u) << c.name;
        }
        // The access token must stay out of the error lines, even though it was part of the
        // request that failed.
        EXPECT_EQ(linesContaining("access-token-1"), 0u);
    }
}

// policyAnswer_ is a success by default, so a needless policy request would be answered and would
// leave an entry in policyRequests_.
TEST_F(AccountInfoFetcherTest, AFailedFetchIsPassedOnWithoutAskingForThePolicy) {
    std::optional<AccountInfoFetcher::PolicyPairResult> outcome;
    makeFetcher()->handleFetchResult(AccountInfoFetcher::InfoResult::failure(EnrollmentError::Kind::DUPLICATE_USER),
                                     [&](AccountInfoFetcher::PolicyPairResult result) { outcome = result; });
    ASSERT_TRUE(outcome && outcome->isFailure());
    EXPECT_EQ(outcome->error().kind(), EnrollmentError::Kind::DUPLICATE_USER);
    EXPECT_TRUE(policyRequests_.empty());
}

}  // namespace
}  // namespace quarnel
