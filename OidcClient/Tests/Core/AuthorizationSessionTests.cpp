/*
 * Checks how a sign-in session starts and ends: which URLs it takes as its redirect, what outcome
 * each ending yields, and which endpoints reach the browser opener. The fixture's present() hands
 * a request and an agent to the service and lets pending opens finish; a test then feeds redirect
 * URLs or cancels to the session by hand and reads what the callback pushed into outcomes_. An
 * agent carries one flow at a time, so the tests that share one between sessions also check when
 * it becomes free.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "AuthorizationTestSupport.h"
#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "OidcClient/Core/VLKAuthorizationService.h"
#include "OidcClient/Core/VLKAuthorizationSession.h"
#include "OidcClient/Core/VLKEndSessionImplementation.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKExternalUserAgentMac.h"

namespace velk::oidc {
namespace {

using namespace testing;
using quarnel::testsupport::SystemLogRecorder;

class AuthorizationSessionTest : public MainQueueTest {
protected:
    using Outcome = platform::Result<VLKAuthorizationResponse>;

    // Presents a sign-in request through the system-browser agent; the outcomes land in outcomes_.
    std::shared_ptr<VLKAuthorizationSession> present(VLKAuthorizationRequest request,
                                                     std::shared_ptr<VLKExternalUserAgent> agent = nullptr) {
        // Each call without an agent gets a fresh one, so flows in different loop rounds cannot
        // find it busy. Tests about a busy or freed agent pass their own.
        if (!agent) agent = std::make_shared<VLKExternalUserAgentMac>();
        auto session = VLKAuthorizationService::presentAuthorizationRequest(
            std::move(request), std::move(agent), [this](Outcome outcome) { outcomes_.push_back(std::move(outcome)); });
        // An open that fails reports back through the main queue, so its error is in outcomes_
        // only after this pump. It also means opened_ can be read as soon as present() returns.
        settleOpens();
        return session;
    }

    // The error of the one outcome there must be.
    const platform::Error& onlyError() const {
        // ASSERT_EQ needs a void function, so a wrong count does not stop here; with no outcome at
        // all, at(0) throws instead of reading past the end. The returned reference points into
        // outcomes_, so it must not be used after a clear() or another outcome.
        EXPECT_EQ(outcomes_.size(), 1u);
        EXPECT_TRUE(outcomes_.at(0).isFailure());
        return outcomes_.at(0).error();
    }

    std::vector<Outcome> outcomes_;
};

TEST_F(AuthorizationSessionTest, RedirectMatchingFollowsTheWrittenURL) {
    const auto redirect = url(kRedirect);
    struct Case {
        const char* candidate;
        bool matches;
    };
    // The path is compared after dot segments are resolved, so "/a/.." becomes "/" and matches,
    // while the query and fragment do not count. Scheme case is ignored but host case is not. An
    // empty path is not "/", which is why the last entry fails.
    const std::vector<Case> cases = {
        {"http://localhost:65112/", true},
        {"HTTP://localhost:65112/?code=1&state=2#fragment", true},
        {"http://localhost:65112/.", true},
        {"http://localhost:65112/a/..", true},
        {"http://LOCALHOST:65112/", false},
        {"http://localhost:65112/callback", false},
        {"http://localhost/", false},
        {"http://localhost:65113/", false},
        {"https://localhost:65112/", false},
        {"http://user@localhost:65112/", false},
        {"http://127.0.0.1:65112/", false},
        {"http://localhost:65112", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VLKAuthorizationSession::URLMatchesRedirectionURL(url(c.candidate), redirect), c.matches)
            << c.candidate;
    }
    // A port that is written never equals the scheme's default.
    EXPECT_FALSE(VLKAuthorizationSession::URLMatchesRedirectionURL(url("https://org.example:443/cb"),
                                                                   url("https://org.example/cb")));
    // User info does not rule out a match when both sides carry the same one; the table above has
    // it on one side only. "/cb/./x" resolves to "/cb/x".
    EXPECT_TRUE(VLKAuthorizationSession::URLMatchesRedirectionURL(url("https://a:b@org.example/cb/./x"),
                                                                  url("https://a:b@org.example/cb/x")));
}

TEST_F(AuthorizationSessionTest, ARedirectWithTheRightStateEndsTheFlowWithItsResponse) {
    const auto request = signInRequest();
    const auto session = present(request);
    ASSERT_EQ(opened_, std::vector<std::string>{request.authorizationRequestURL()->string()});

    // A URL that does not match the redirect is refused without ending the flow, so a stray
    // browser request to the loopback port leaves the session able to take the real redirect.
    EXPECT_FALSE(session->resumeExternalUserAgentFlowWithURL(url("http://localhost:65112/favicon.ico")));
    EXPECT_TRUE(outcomes_.empty());
    EXPECT_TRUE(session->resumeExternalUserAgentFlowWithURL(
        url(std::string(kRedirect) + "?code=c0de&state=" + *request.state() + "&extra=1")));
    ASSERT_EQ(outcomes_.size(), 1u);
    ASSERT_TRUE(outcomes_[0].isSuccess());
    EXPECT_EQ(outcomes_[0].value().authorizationCode(), "c0de");
    // The code and state have been taken out of the parameters; only what the response has no
    // field for is left here.
    EXPECT_EQ(outcomes_[0].value().additionalParameters(), Json({{"extra", "1"}}));

    // A second redirect reaches a finished flow: refused and logged, never fatal.
    SystemLogRecorder log;
    // This URL does match the redirect, so the false comes from the session being finished, not
    // from the comparison that refused the favicon.
    EXPECT_FALSE(session->resumeExternalUserAgentFlowWithURL(url(std::string(kRedirect) + "?code=again")));
    EXPECT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "An OAuth redirect was sent to a VLKExternalUserAgentSession after it already completed."});
}

TEST_F(AuthorizationSessionTest, RedirectsThatEndTheFlowWithAnError) {
    struct Case {
        const char* what;
        // Built from the state because each request generates its own; the query can only be
        // written once the request exists.
        std::function<std::string(const std::string& state)> query;
        const char* domain;
        std::int64_t code;
    };
    // An error parameter is reported before the state is looked at, so access_denied wins even
    // with a wrong state. For a code, the state must appear exactly once: the right value given
    // twice fails just like a missing one.
    const std::vector<Case> cases = {
        {"access_denied with a wrong state", [](const std::string&) { return "error=access_denied&state=wrong"; },
         VLKOAuthAuthorizationErrorDomain, VLKErrorCodeOAuth::accessDenied},
        {"unknown error text", [](const std::string& s) { return "error=weird&state=" + s; },
         VLKOAuthAuthorizationErrorDomain, VLKErrorCodeOAuth::other},
        {"wrong state", [](const std::string&) { return "code=c0de&state=wrong"; }, VLKOAuthAuthorizationErrorDomain,
         VLKErrorCodeOAuth::clientError},
        {"no state", [](const std::string&) { return "code=c0de"; }, VLKOAuthAuthorizationErrorDomain,
         VLKErrorCodeOAuth::clientError},
        {"state twice", [](const std::string& s) { return "code=c0de&state=" + s + "&state=" + s; },
         VLKOAuthAuthorizationErrorDomain, VLKErrorCodeOAuth::clientError},
    };
    for (const auto& c : cases) {
        outcomes_.clear();
        const auto request = signInRequest();
        const auto session = present(request);
        // True means the session took the URL as its own, not that sign-in succeeded; the failure
        // arrives through the callback.
        EXPECT_TRUE(session->resumeExternalUserAgentFlowWithURL(url(std::string(kRedirect) + "?" + c.query(*request.state()))));
        const auto& error = onlyError();
        EXPECT_EQ(error.domain(), c.domain) << c.what;
        EXPECT_EQ(error.code(), c.code) << c.what;
    }
    // The mismatch names both states and keeps the redirect's parameters; its printed form shows no code.
    outcomes_.clear();
    const auto request = signInRequest();
    const auto session = present(request);
    EXPECT_TRUE(session->resumeExternalUserAgentFlowWithURL(url(std::string(kRedirect) + "?code=SECRETCODE42&state=x")));
    const auto& mismatch = onlyError();
    // rfind with position 0 can only match at the start, so a result of 0 means the description
    // begins with this text; what follows the prefix is left open.
    EXPECT_EQ(mismatch.description().rfind("State mismatch, expecting " + *request.state() + " but got x in "
                                           "authorization response <VLKAuthorizationResponse: ", 0),
              0u);
    EXPECT_EQ(mismatch.description().find("SECRETCODE42"), std::string::npos);
    EXPECT_EQ(*mismatch.userInfo().at("code").ifString(), "SECRETCODE42");
}

TEST_F(AuthorizationSessionTest, CancellingTwiceCallsBackOnce) {
    const auto session = present(signInRequest());
    int completions = 0;
    session->cancelWithCompletion([&] { ++completions; });
    // The flow has already ended by now, so this completion is not run and no second outcome is
    // pushed. The checks below follow without pumping the main queue, so cancelling has to finish
    // before the call returns.
    session->cancelWithCompletion([&] { ++completions; });
    session->cancel();
    EXPECT_EQ(completions, 1);
    const auto& error = onlyError();
    EXPECT_EQ(error.domain(), VLKGeneralErrorDomain);
    EXPECT_EQ(error.code(), VLKErrorCode::userCanceledAuthorizationFlow);
    EXPECT_EQ(error.description(), "Authorization flow was cancelled.");

    // A session never presented ignores a cancel.
    const auto idle = VLKAuthorizationSession::create(signInRequest());
    // The completion is dropped along with the cancel, so code that waits for it on a session
    // never presented would wait forever.
    idle->cancelWithCompletion([&] { ++completions; });
    EXPECT_EQ(completions, 1);
}

TEST_F(AuthorizationSessionTest, ABusyAgentRefusesASecondFlowAndLeavesTheFirstRunning) {
    const auto agent = std::make_shared<VLKExternalUserAgentMac>();
    const auto first = signInRequest();
    const auto running = present(first, agent);
    // Only this second flow reports an outcome; the first is still waiting for its redirect, so
    // the one error below belongs to the refused session. The refusal comes before the opener,
    // which leaves opened_ at one URL.
    const auto refused = present(signInRequest(), agent);
    const auto& error = onlyError();
    EXPECT_EQ(error.code(), VLKErrorCode::safariOpenError);
    EXPECT_EQ(error.description(), "Unable to open Safari.");
    EXPECT_EQ(opened_.size(), 1u);

    // Drops the refusal so that the next outcome can only be the first flow's. The error reference
    // above is dangling from here on.
    outcomes_.clear();
    EXPECT_TRUE(running->resumeExternalUserAgentFlowWithURL(url(std::string(kRedirect) + "?code=c&state=" + *first.state())));
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_TRUE(outcomes_[0].isSuccess());
    // The dismissal made the agent idle again.
    const auto next = present(signInRequest(), agent);
    EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(AuthorizationSessionTest, OnlyHttpsAndLoopbackHttpReachTheOpener) {
    struct Case {
        const char* endpoint;
        bool opened;
    };
    // Plain http passes only for the loopback addresses, in IPv4 or bracketed IPv6 form; http to
    // another host and the other schemes fail before the opener is asked.
    const std::vector<Case> cases = {
        {"https://org.example/authorize", true},
        {"http://127.0.0.1:8080/authorize", true},
        {"http://[::1]:8080/authorize", true},
        {"http://org.example/authorize", false},
        {"ftp://org.example/authorize", false},
        {"smb://org.example/share", false},
        {"x-scheme-handler://org.example/run", false},
    };
    for (const auto& c : cases) {
        outcomes_.clear();
        opened_.clear();
        const VLKServiceConfiguration config(url(c.endpoint), url("https://org.example/token"));
        const auto session = present(signInRequest(config));
        EXPECT_EQ(opened_.size(), c.opened ? 1u : 0u) << c.endpoint;
        if (c.opened) {
            EXPECT_TRUE(outcomes_.empty()) << c.endpoint;
            // An opened flow would otherwise stay pending. The cancel adds an outcome, which the
            // next round clears.
            session->cancel();
        } else {
            const auto& error = onlyError();
            EXPECT_EQ(error.code(), VLKErrorCode::browserOpenError) << c.endpoint;
            EXPECT_EQ(error.description(), "Unable to open the browser.");
        }
    }
    // An opener that fails ends the flow the same way, and the agent is free again.
    outcomes_.clear();
    // Written without openerMutex_ because present() has settled each earlier open, so no opener
    // is running.
    openerAnswer_ = [](const platform::Url&) { return false; };
    const auto agent = std::make_shared<VLKExternalUserAgentMac>();
    const auto failed = present(signInRequest(), agent);
    EXPECT_EQ(onlyError().code(), VLKErrorCode::browserOpenError);
    openerAnswer_ = nullptr;
    outcomes_.clear();
    const auto next = present(signInRequest(), agent);
    // A busy agent would have pushed a refusal at once. An empty list shows that the failed open
    // released it and that this flow is now waiting for its redirect.
    EXPECT_TRUE(outcomes_.empty());
}

// The browser starts off the main queue. A browser that could not be started ends the flow when the answer comes
// back, but not a flow that was cancelled meanwhile, nor the flow that took its place on the agent.
TEST_F(AuthorizationSessionTest, ABrowserThatFailsLateEndsOnlyTheFlowStillWaitingForIt) {
    std::promise<void> release;
    // Shared because the opener runs once for each of the two flows and both wait on it, and
    // because std::function needs a lambda that can be copied.
    auto released = release.get_future().share();
    openerAnswer_ = [released](const platform::Url&) {
        // Holds the workspace's queue until the test releases it; the limit keeps a test that
        // never does so from blocking the queue for good.
        released.wait_for(std::chrono::seconds(20));
        return false;
    };
    const auto agent = std::make_shared<VLKExternalUserAgentMac>();
    // Calls the service directly, since present() would pump until the held opener had answered,
    // and the flow would then fail before it could be cancelled.
    const auto cancelled = VLKAuthorizationService::presentAuthorizationRequest(
        signInRequest(), agent, [this](Outcome outcome) { outcomes_.push_back(std::move(outcome)); });
    EXPECT_TRUE(outcomes_.empty());  // presented at once, without waiting for the browser
    cancelled->cancel();
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].error().code(), VLKErrorCode::userCanceledAuthorizationFlow);

    // The next flow on the same agent: the first browser's late answer is not its own.
    std::vector<Outcome> nextOutcomes;
    // Kept in a separate list so that an outcome sent to the wrong flow shows up. The cancel has
    // already freed the agent, though the first open is still blocked.
    const auto next = VLKAuthorizationService::presentAuthorizationRequest(
        signInRequest(), agent, [&](Outcome outcome) { nextOutcomes.push_back(std::move(outcome)); });
    // Frees both opens, which run in order and both answer false. The first answer must leave
    // outcomes_ at the single cancellation, and the second ends the next flow.
    release.set_value();
    settleOpens();
    EXPECT_EQ(outcomes_.size(), 1u);
    ASSERT_EQ(nextOutcomes.size(), 1u);  // its own browser failed too
    EXPECT_EQ(nextOutcomes[0].error().code(), VLKErrorCode::browserOpenError);
    openerAnswer_ = nullptr;
}

}  // namespace
}  // namespace velk::oidc
