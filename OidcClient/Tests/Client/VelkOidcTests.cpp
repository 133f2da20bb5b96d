// The client facade and its browser task, on a fixture-driven Python endpoint: cancellation, a taken port, redirects
// handed over as URL events, and the one URL-event slot the tasks share with the application. No browser runs: the
// test's opener records what it is asked to open.

#include <gtest/gtest.h>

#include "BrowserTestSupport.h"
#include "OidcClient/Client/VelkOidc.h"
#include "OidcClient/Client/VelkOidcBrowserTaskMAC.h"
#include "OidcClient/Core/VLKURLQueryComponent.h"
#include "Platform/Application.h"

namespace velk::oidc {
namespace {

using namespace testing;
using SignInResult = VelkOidc::SignInResult;

// Each test starts with a discovery document and a token answer in place, and with a client whose
// sign-ins listen on one loopback port. The activation hook counts how often the application is
// brought forward, which the tests use as a sign that a flow has ended.
class VelkOidcTest : public EndpointTest {
protected:
    void SetUp() override {
        // The base class is set up before its routes and base_ are used, and the configuration's
        // issuer must be base_ so that discovery reaches the route below.
        EndpointTest::SetUp();
        route("/.well-known/openid-configuration", {{"json", discoveryDocument()}});
        route("/token", {{"json", {{"access_token", "access-1"}, {"token_type", "Bearer"}, {"expires_in", 3600}}}});
        port_ = freeLoopbackPort();
        config_ = makeConfig(withChanges(requiredKeys(), {{"issuer", base_}}));
        client_ = VelkOidc::create(config_).value();
        // The hook is process-wide and its lambda captures this fixture. The earlier hook is kept
        // so that TearDown can put it back; a hook left installed would point at a destroyed
        // fixture.
        previousHook_ = platform::Application::setActivationHook(
            [this](platform::ApplicationActivationOptions) { ++activations_; });
    }
    void TearDown() override {
        platform::Application::setActivationHook(previousHook_);
        // The URL-event slot is static too, so a handler left behind by a task or a test would
        // receive the next test's events.
        platform::UrlEventDispatcher::remove();
        EndpointTest::TearDown();
    }

    VelkRedirectServerConfiguration listener() const {
        return VelkRedirectServerConfiguration(std::nullopt, port_, "localhost");
    }

    // Starts a sign-in and waits until the browser was asked to open the authorization URL.
    void startSignIn(std::vector<SignInResult>& results) {
        // The callback writes into the caller's vector by reference, so that vector has to outlive
        // the sign-in.
        client_->signInWithBrowser(listener(), [&results](SignInResult result) { results.push_back(std::move(result)); });
        ASSERT_TRUE(runUntil([&] {
            // The condition is polled while the opener may be adding to opened_, hence the lock.
            std::lock_guard hold(openerMutex_);
            return !opened_.empty();
        }));
    }

    // The authorization request's query as the browser was asked to open it.
    std::map<std::string, std::string> openedQuery() const {
        std::map<std::string, std::string> query;
        // Reads the latest URL and needs one to be there, so startSignIn comes first. In the map a
        // repeated name keeps its last value, and a name without a value reads as empty text.
        const auto items = platform::UrlComponents::fromString(opened_.back())->queryItems();
        for (const auto& item : *items) {
            query[item.name] = item.value.value_or("");
        }
        return query;
    }

    int tokenRequests() {
        int count = 0;
        // takeRequests empties the endpoint's log, so a second call counts just what arrived since
        // the first. Each comparison adds 1 or 0.
        for (const auto& request : takeRequests()) count += request["path"] == "/token";
        return count;
    }

    std::uint16_t port_ = 0;
    std::shared_ptr<VelkOidcConfig> config_;
    std::shared_ptr<VelkOidc> client_;
    int activations_ = 0;
    platform::Application::ActivationHook previousHook_;
};

TEST_F(VelkOidcTest, CancellingWhileTheBrowserWaitsEndsTheSignInAsCancelledByTheUser) {
    // Nothing to cancel: the completion runs at once.
    bool idleCompletion = false;
    client_->cancelBrowserSession([&] { idleCompletion = true; });
    EXPECT_TRUE(idleCompletion);

    std::vector<SignInResult> results;
    startSignIn(results);
    EXPECT_TRUE(client_->hasActiveBrowserSession());
    bool completed = false;
    client_->cancelBrowserSession([&] { completed = true; });
    // The outcome is read after the loop has run its pending work, so the test does not demand
    // that it arrive inside the cancel call.
    runLoop_->runPending();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0]);
    EXPECT_EQ(results[0].error().kind(), VelkOidcError::Kind::userCancelledAuthorizationFlow);
    EXPECT_TRUE(completed);
    // A cancelled sign-in brings the application forward once, as a finished one does.
    EXPECT_EQ(activations_, 1);
    EXPECT_FALSE(client_->hasActiveBrowserSession());
}

TEST_F(VelkOidcTest, ATakenPortFailsTheSignInBeforeAnyRequest) {
    const auto occupant = std::make_shared<VLKRedirectHTTPHandler>();
    // The occupant holds the very port that listener() names, so the client's own listener cannot
    // start.
    ASSERT_TRUE(occupant->startHTTPListener(std::nullopt, port_));
    // Drops whatever was logged so far; the emptiness check below then speaks for the sign-in
    // alone.
    takeRequests();

    std::vector<SignInResult> results;
    client_->signInWithBrowser(listener(), [&](SignInResult result) { results.push_back(std::move(result)); });
    ASSERT_EQ(results.size(), 1u) << "reported within the call";
    ASSERT_FALSE(results[0]);
    EXPECT_EQ(results[0].error().kind(), VelkOidcError::Kind::redirectServerError);
    // rfind with position 0 is a starts-with check. The text after the prefix is left open.
    EXPECT_EQ(results[0].error().description().rfind("Redirect server error: ", 0), 0u);
    runLoop_->runPending();
    EXPECT_TRUE(takeRequests().empty());
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(activations_, 1);
    occupant->cancelHTTPListener();
}

TEST_F(VelkOidcTest, ARedirectHandedOverAsAURLEventCompletesTheFlowOnce) {
    std::vector<SignInResult> results;
    startSignIn(results);
    // The state has to be read from the opened URL, because the redirect below must echo the value
    // generated for this request.
    const auto query = openedQuery();
    const std::string redirectURI = "http://localhost:" + std::to_string(port_) + "/";
    EXPECT_EQ(query.at("redirect_uri"), redirectURI);
    // Discovery has already been fetched by now; clearing the log leaves the later count to the
    // code exchange.
    takeRequests();

    // Text that is no URL, and a URL that is not the redirect, change nothing.
    platform::UrlEventDispatcher::dispatch("not a url");
    platform::UrlEventDispatcher::dispatch("com-velk-authenticator://deviceChallenge?challengeRequest=x");
    runLoop_->runPending();
    EXPECT_TRUE(results.empty());

    // The redirect, twice: the second arrives while the code is being exchanged and is refused.
    const std::string redirect = redirectURI + "?code=code-1&state=" + query.at("state");
    platform::UrlEventDispatcher::dispatch(redirect);
    platform::UrlEventDispatcher::dispatch(redirect);
    ASSERT_TRUE(runUntil([&] { return !results.empty(); }));
    // One more turn of the loop gives a second result the chance to show up before the count is
    // checked.
    runLoop_->runPending();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]) << results[0].error().description();
    EXPECT_EQ(results[0].value()->authState()->accessToken(), "access-1");
    // Two redirects were dispatched, yet the code is exchanged once.
    EXPECT_EQ(tokenRequests(), 1);
    EXPECT_EQ(activations_, 1);
    EXPECT_FALSE(client_->hasActiveBrowserSession());
}

// Creating a task fills the single handler slot and destroying one empties it, whoever filled it
// last. Code that installs its own handler has to do so again after a task is gone.
TEST_F(VelkOidcTest, ATaskReleasedRemovesWhateverURLHandlerIsInstalledThen) {
    const auto make = [&] { return VelkOidcBrowserTaskMAC::create(config_, std::make_shared<VelkOidcRestApi>(), {}); };
    auto first = make();
    auto second = make();
    first.reset();  // removes the handler the second task installed
    EXPECT_FALSE(platform::UrlEventDispatcher::hasHandler());

    int applicationURLs = 0;
    platform::UrlEventDispatcher::install([&](const std::string&) { ++applicationURLs; });
    second.reset();  // and the application's
    EXPECT_FALSE(platform::UrlEventDispatcher::hasHandler());
}

TEST_F(VelkOidcTest, TheBaseTaskHasNoUserAgentAndFailsAfterTheDownload) {
    const auto task = VelkOidcBrowserTask::create(config_, std::make_shared<VelkOidcRestApi>());
    std::vector<VelkOidcBrowserTask::SignInResult> results;
    // The callback arrives after the discovery download, so the test has to run the loop before
    // looking at the result.
    task->signIn(nullptr, nullptr, [&](auto result) { results.push_back(std::move(result)); });
    ASSERT_TRUE(runUntil([&] { return !results.empty(); }));
    ASSERT_FALSE(results[0]);
    EXPECT_EQ(results[0].error().kind(), VelkOidcError::Kind::api);
    EXPECT_EQ(results[0].error().description(), "Authorization Error: No external User Agent.");
    EXPECT_EQ(takeRequests().size(), 1u) << "the discovery document only";
}

TEST_F(VelkOidcTest, SignOutWithoutAnIDTokenFailsAtOnce) {
    // A state created from nothing holds no token response, and so no ID token to send with the
    // sign-out.
    const auto manager = VelkOidcStateManager::create(VLKAuthState::create({}),
                                                      platform::kSecAttrAccessibleWhenUnlockedThisDeviceOnly);
    takeRequests();
    std::vector<std::optional<VelkOidcError>> results;
    client_->signOutOfVelk(manager, listener(), [&](auto error) { results.push_back(std::move(error)); });
    // Checked before the loop runs, which shows that the callback was called inside signOutOfVelk.
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->kind(), VelkOidcError::Kind::missingIdToken);
    runLoop_->runPending();
    EXPECT_TRUE(takeRequests().empty());
    // Unlike the taken port, which activates the application once, this failure comes before any
    // browser session and leaves it alone.
    EXPECT_EQ(activations_, 0);
    EXPECT_FALSE(client_->hasActiveBrowserSession());
}

}  // namespace
}  // namespace velk::oidc
