// The state manager against a real OpenID provider (npm oidc-provider with introspection, revocation and user
// info): discovery through the client's own task, a sign-in on the provider's pages in headless Chromium, then the
// manager's calls with the tokens it earned.

#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "OidcClient/Client/VelkOidcStateManager.h"
#include "OidcClient/Client/VelkOidcTask.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKExternalUserAgentMac.h"

namespace velk::oidc {
namespace {

using namespace testing;
using namespace quarnel::testsupport;
using ObjectResult = platform::Result<VelkOidcStateManager::JsonObject, VelkOidcError>;

class OidcProviderStateManagerTest : public EndpointTest {
protected:
    void SetUp() override {
        EndpointTest::SetUp();
        // Gives the browser a page to land on; signIn later reads the redirect from this recorded
        // request.
        route("/callback", {{"text", "signed in"}});
        ASSERT_TRUE(findProgram("chromium")) << "Debian's chromium is not installed: run scripts/install-deps";
        // Built here and not in the constructor: the registered redirect holds base_, which is
        // ready only after the base class's SetUp.
        provider_.emplace(
            Json{{"redirectUris", {base_ + "/callback"}}, {"refreshTokens", true}, {"introspection", true}});
        // The redirect URI must be the one registered above, character for character, or the
        // provider refuses the sign-in.
        config_ = makeConfig({{"clientId", "quarnel-test"},
                              {"issuer", provider_->issuer()},
                              {"scopes", "openid"},
                              {"redirectUri", base_ + "/callback"}});
    }

    // Waits on the main queue for the one callback that `start` hands on.
    template <class T>
    T answer(const std::function<void(std::function<void(T)>)>& start) {
        std::vector<T> calls;
        start([&](T value) { calls.push_back(std::move(value)); });
        EXPECT_TRUE(runUntil([&] { return !calls.empty(); }, std::chrono::seconds(30)));
        // Runs what is still queued, so that a second callback lands in the vector and fails the
        // count below.
        runLoop_->runPending();
        if (calls.size() != 1) throw std::runtime_error("expected one callback");
        return std::move(calls.front());
    }

    // Earns real tokens in four steps: discovery, the browser's sign-in, the redirect handed back
    // to the flow, the code exchange. A step that fails throws, since the calls after it would
    // have no tokens to work with.
    std::shared_ptr<VelkOidcStateManager> signIn() {
        VelkOidcTask task(config_, std::make_shared<VelkOidcRestApi>());
        const auto discovered = answer<platform::Result<VLKServiceConfiguration, VelkOidcError>>(
            [&](auto done) { task.downloadServiceConfiguration(done); });
        if (!discovered) throw std::runtime_error("discovery failed: " + discovered.error().description());

        const auto script = peerScript("browser_signin.mjs");
        // Takes the place of the desktop's URL opener: the script signs in on the opened page
        // until it lands on the callback, and its success is the opener's answer.
        openerAnswer_ = [&](const platform::Url& opened) {
            return runCommand({provider_->node(), script.string(), opened.string(), base_ + "/callback"},
                              CommandOptions(ErrorOutput::inherit)
                                  .workingIn(script.parent_path())
                                  .timingOutAfter(std::chrono::seconds(90)))
                .succeeded();
        };
        const auto request = *VLKAuthorizationRequest::withGeneratedValues({.configuration = discovered.value(),
                                                                            .clientID = config_->clientId(),
                                                                            .scopes = {"openid"},
                                                                            .redirectURL = config_->redirectUri(),
                                                                            .responseType = "code"});
        // Empty until the callback has come, so that no answer yet and a failed exchange stay
        // apart; the last check covers both.
        std::optional<platform::Result<std::shared_ptr<VLKAuthState>>> signedIn;
        const auto session = VLKAuthState::authStateByPresentingAuthorizationRequest(
            request, std::make_shared<VLKExternalUserAgentMac>(), nullptr, config_->tokenValidator(),
            [&](auto outcome) { signedIn = std::move(outcome); });
        settleOpens();  // the browser has signed in
        std::optional<platform::Url> redirect;
        // The recorded path includes the query. Only a target with one counts, so
        // "/callback?code=c&state=s" is taken and put after base_ to make a whole URL again, while
        // a bare "/callback" is passed over.
        for (const auto& seen : takeRequests()) {
            const auto target = seen["path"].get<std::string>();
            if (target.rfind("/callback?", 0) == 0) redirect = url(base_ + target);
        }
        if (!redirect) throw std::runtime_error("the browser never came back to the client");
        // No listener of the client runs here, so the test hands over the redirect itself. The
        // flow must accept the URL as its own before the code is exchanged.
        if (!session->resumeExternalUserAgentFlowWithURL(*redirect)) throw std::runtime_error("redirect refused");
        EXPECT_TRUE(runUntil([&] { return signedIn.has_value(); }, std::chrono::seconds(30)));
        if (!signedIn || !*signedIn) throw std::runtime_error("the code exchange failed");
        return VelkOidcStateManager::create(signedIn->value(), platform::kSecAttrAccessibleWhenUnlockedThisDeviceOnly);
    }

    std::optional<OidcProvider> provider_;
    std::shared_ptr<VelkOidcConfig> config_;
};

// The order counts: user info and introspection need the first access token while it is live,
// renewal puts another in its place, and revocation ends that one.
TEST_F(OidcProviderStateManagerTest, UserInfoIntrospectionRenewalAndRevocation) {
    const auto manager = signIn();
    ASSERT_TRUE(manager->accessToken());
    ASSERT_TRUE(manager->idToken()) << "the provider's ID token passes the manager's own check";
    const auto subject = VelkOidcStateManager::decodeJWT(*manager->idToken()).value().at("sub");

    const auto user = answer<ObjectResult>([&](auto done) { manager->getUser(done); });
    ASSERT_TRUE(user) << user.error().description();
    ASSERT_TRUE(user.value());
    EXPECT_EQ(user.value()->at("sub"), subject);

    const auto active = answer<ObjectResult>([&](auto done) { manager->introspect(manager->accessToken(), done); });
    ASSERT_TRUE(active) << active.error().description();
    EXPECT_EQ(active.value()->at("active"), true);
    EXPECT_EQ(active.value()->at("client_id"), "quarnel-test");

    // Kept as a copy, because renewal changes the manager in place and the old token could not be
    // read from it afterwards.
    const auto firstAccessToken = manager->accessToken();
    const auto renewed = answer<platform::Result<std::shared_ptr<VelkOidcStateManager>, VelkOidcError>>(
        [&](auto done) { manager->renew(done); });
    ASSERT_TRUE(renewed) << renewed.error().description();
    EXPECT_NE(manager->accessToken(), firstAccessToken);

    // revoke calls back with two arguments and answer collects one value, so the two are packed
    // into a pair.
    const auto revoked = answer<std::pair<bool, std::optional<VelkOidcError>>>([&](auto done) {
        manager->revoke(manager->accessToken(), [done](bool ok, std::optional<VelkOidcError> error) {
            done(std::make_pair(ok, std::move(error)));
        });
    });
    EXPECT_TRUE(revoked.first) << (revoked.second ? revoked.second->description() : "");
    const auto inactive = answer<ObjectResult>([&](auto done) { manager->introspect(manager->accessToken(), done); });
    ASSERT_TRUE(inactive) << inactive.error().description();
    // Compares the whole object: once a token is inactive the provider tells nothing more, so the
    // client_id seen before must be gone.
    EXPECT_EQ(*inactive.value(), (Json{{"active", false}}));
}

}  // namespace
}  // namespace velk::oidc
