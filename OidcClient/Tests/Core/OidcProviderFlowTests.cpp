// The whole browser sign-in against a real OpenID provider (npm oidc-provider, started on loopback): Debian's
// Chromium, headless and driven by npm playwright-core, signs in on the provider's own pages; a small Python
// catcher on the redirect port records the redirect, which the test hands to the session. Then refresh,
// revocation and end session, all through the core.

#include <gtest/gtest.h>

#include <mutex>

#include "AuthorizationTestSupport.h"
#include "OidcClient/Core/VLKAuthState.h"
#include "OidcClient/Core/VLKAuthorizationService.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKExternalUserAgentMac.h"
#include "OidcClient/Core/VLKURLSessionProvider.h"

namespace velk::oidc {
namespace {

using namespace testing;
using namespace quarnel::testsupport;

constexpr const char* kClientID = "quarnel-test";

// Counts the token endpoint's answers.
class CountingDelegate : public VelkNetworkRequestCustomizationDelegate {
public:
    void didReceiveResponse(const std::optional<platform::HttpResponse>&) override {
        std::lock_guard hold(mutex_);
        ++answers_;
    }
    int answers() const {
        std::lock_guard hold(mutex_);
        return answers_;
    }

private:
    mutable std::mutex mutex_;
    int answers_ = 0;
};

class OidcProviderFlowTest : public EndpointTest {
protected:
    void SetUp() override {
        EndpointTest::SetUp();
        route("/callback", {{"text", "signed in"}});
        route("/logged-out", {{"text", "signed out"}});
        ASSERT_TRUE(findProgram("chromium")) << "Debian's chromium is not installed: run scripts/install-deps";
        provider_.emplace(Json{{"redirectUris", {base_ + "/callback"}},
                               {"postLogoutRedirectUris", {base_ + "/logged-out"}},
                               {"refreshTokens", true}});
        node_ = provider_->node();
        issuer_ = provider_->issuer();
    }

    // The browser signs in (or out) at every URL the agent opens, until it lands on the catcher's path.
    void browseUntil(const std::string& path) {
        openerAnswer_ = [this, prefix = base_ + path](const platform::Url& opened) {
            const auto result = runCommand({node_, peerScript("browser_signin.mjs").string(), opened.string(), prefix},
                                           CommandOptions(ErrorOutput::inherit)
                                               .workingIn(peerScript("browser_signin.mjs").parent_path())
                                               .timingOutAfter(std::chrono::seconds(90)));
            return result.succeeded();
        };
    }

    // The redirect the catcher received on path, as the browser sent it.
    platform::Url caughtRedirect(const std::string& path) {
        for (const auto& request : takeRequests()) {
            const auto target = request["path"].get<std::string>();
            if (target.rfind(path + "?", 0) == 0) return url(base_ + target);
        }
        throw std::runtime_error("the catcher saw no redirect to " + path);
    }

    VLKServiceConfiguration discover() {
        const auto found = await<VLKServiceConfiguration>([&](auto callback) {
            VLKAuthorizationService::discoverServiceConfigurationForIssuer(url(issuer_), std::move(callback));
        });
        if (!found) throw std::runtime_error("discovery failed: " + found.error().description());
        return found.value();
    }

    // Runs an action with fresh tokens on each queue and waits for all.
    std::vector<std::optional<platform::Error>> freshTokens(VLKAuthState& state, std::size_t count) {
        auto errors = std::make_shared<std::vector<std::optional<platform::Error>>>();
        auto mutex = std::make_shared<std::mutex>();
        for (std::size_t i = 0; i < count; ++i) {
            const auto queue = platform::DispatchQueue::create("action-" + std::to_string(i));
            state.performActionWithFreshTokens(
                [errors, mutex, queue](auto, auto, auto error) {
                    EXPECT_TRUE(queue->isCurrent());
                    std::lock_guard hold(*mutex);
                    errors->push_back(std::move(error));
                },
                std::nullopt, queue);
        }
        EXPECT_TRUE(runUntil([&] {
            std::lock_guard hold(*mutex);
            return errors->size() == count;
        }));
        std::lock_guard hold(*mutex);
        return *errors;
    }

    // Revokes a token at the provider's revocation endpoint.
    void revoke(const std::string& token) {
        platform::HttpRequest request(url(issuer_ + "/token/revocation"));
        request.httpMethod = "POST";
        VLKURLQueryComponent body;
        body.addParameter("token", token);
        body.addParameter("client_id", kClientID);
        request.httpBody = platform::bytesFromString(body.URLEncodedParameters());
        std::optional<int> status;
        // The session answers on its own queue; the status is read on the main queue.
        VLKURLSessionProvider::session()
            ->dataTask(request,
                       [&status](platform::HttpResult result) {
                           const int answered = result ? result.value().statusCode : -1;
                           platform::DispatchQueue::main()->async([&status, answered] { status = answered; });
                       })
            ->resume();
        ASSERT_TRUE(runUntil([&] { return status.has_value(); }));
        ASSERT_EQ(*status, 200);
    }

    std::optional<OidcProvider> provider_;
    std::string node_;
    std::string issuer_;
};

TEST_F(OidcProviderFlowTest, SignInRefreshRevocationAndSignOut) {
    const auto configuration = discover();

    // Sign in: the code exchange with PKCE, the ID token checked against issuer, audience and nonce.
    browseUntil("/callback");
    const auto request = *VLKAuthorizationRequest::withGeneratedValues({.configuration = configuration,
                                                                        .clientID = kClientID,
                                                                        .scopes = {"openid"},
                                                                        .redirectURL = url(base_ + "/callback"),
                                                                        .responseType = "code"});
    std::optional<platform::Result<std::shared_ptr<VLKAuthState>>> signedIn;
    const auto session = VLKAuthState::authStateByPresentingAuthorizationRequest(
        request, std::make_shared<VLKExternalUserAgentMac>(), nullptr, std::make_shared<VLKDefaultTokenValidator>(),
        [&](auto outcome) { signedIn = std::move(outcome); });
    settleOpens();
    ASSERT_EQ(opened_.size(), 1u);
    ASSERT_FALSE(signedIn) << signedIn->error().description();
    ASSERT_TRUE(session->resumeExternalUserAgentFlowWithURL(caughtRedirect("/callback")));
    ASSERT_TRUE(runUntil([&] { return signedIn.has_value(); }));
    ASSERT_TRUE(signedIn->isSuccess()) << VLKErrorUtilities::debugDescription(signedIn->error());
    const auto state = signedIn->value();
    EXPECT_TRUE(state->isAuthorized());
    EXPECT_TRUE(state->accessToken());
    ASSERT_TRUE(state->idToken());
    ASSERT_TRUE(state->refreshToken());
    EXPECT_EQ(VLKIDToken::fromString(*state->idToken())->nonce(), request.nonce());

    // Three actions while one refresh runs: one token request, each action on its own queue.
    const auto delegate = std::make_shared<CountingDelegate>();
    state->setDelegate(delegate);
    state->setNeedsTokenRefresh();
    const auto firstAccessToken = state->accessToken();
    for (const auto& error : freshTokens(*state, 3)) {
        EXPECT_FALSE(error) << VLKErrorUtilities::debugDescription(*error);
    }
    EXPECT_EQ(delegate->answers(), 1);
    EXPECT_NE(state->accessToken(), firstAccessToken);
    EXPECT_TRUE(state->isAuthorized());

    // The refresh token revoked: the next refresh is refused and the state is no longer authorized.
    revoke(*state->refreshToken());
    state->setNeedsTokenRefresh();
    const auto refused = freshTokens(*state, 1);
    ASSERT_TRUE(refused.at(0));
    EXPECT_EQ(refused.at(0)->domain(), VLKOAuthTokenErrorDomain);
    EXPECT_EQ(refused.at(0)->code(), VLKErrorCodeOAuth::invalidGrant);
    EXPECT_FALSE(state->isAuthorized());

    // Sign out in the browser, with the state checked on the way back.
    browseUntil("/logged-out");
    const auto endSession =
        VLKEndSessionRequest::withGeneratedState({.configuration = configuration,
                                                  .idTokenHint = state->lastTokenResponse()->idToken(),
                                                  .postLogoutRedirectURL = url(base_ + "/logged-out")});
    std::optional<platform::Result<VLKEndSessionResponse>> signedOut;
    const auto flow = VLKAuthorizationService::presentEndSessionRequest(
        endSession, std::make_shared<VLKExternalUserAgentMac>(), [&](auto outcome) { signedOut = std::move(outcome); });
    settleOpens();
    ASSERT_EQ(opened_.size(), 2u);
    ASSERT_TRUE(flow->resumeExternalUserAgentFlowWithURL(caughtRedirect("/logged-out")));
    ASSERT_TRUE(signedOut);
    ASSERT_TRUE(signedOut->isSuccess()) << signedOut->error().description();
    EXPECT_EQ(signedOut->value().state(), endSession.state());
}

}  // namespace
}  // namespace velk::oidc
