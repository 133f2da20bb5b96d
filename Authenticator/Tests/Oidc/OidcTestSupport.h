#pragma once
// What the OIDC wrapper's suites share: a client whose sign-ins the test answers, signed-in states built from a
// token answer, and a main queue the test pumps.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/OidcSDKWrapper.h"
#include "OidcClient/Client/VelkOidcStateManager.h"
#include "OidcClient/Core/VLKAuthState.h"
#include "OidcClient/Core/VLKAuthorizationResponse.h"
#include "OidcClient/Core/VLKTokenResponse.h"
#include "OidcClient/Tests/Core/AuthorizationTestSupport.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/AppMetadata.h"
#include "Platform/Dispatch.h"
#include "Platform/Json.h"
#include "Platform/Workspace.h"
#include "Platform/KeychainItem.h"

namespace quarnel::testing {

// The options that make the OpenID provider peer an org's sign-in service for the application: its public client
// with the redirect to the loopback port, its scopes, and an ID token that carries the claims the application reads
// (every login is a user of the org "00o-acme"). Further documents may be added under "documents" and "files".
inline platform::json::Json applicationProviderOptions(int redirectPort) {
    return {
        {"clientId", platform::AppMetadata::publicClientIdentifier()},
        {"redirectUris", {"http://localhost:" + std::to_string(redirectPort) + "/"}},
        {"scopes", {"openid", "profile", "velk.authenticators.read", "velk.authenticators.manage.self"}},
        {"claims", {{"openid", {"sub"}}, {"profile", {"given_name", "family_name", "preferred_username", "idp"}}}},
        {"accountClaims",
         {{"given_name", "Ann"}, {"family_name", "Example"}, {"preferred_username", "{sub}@acme.example"},
          {"idp", "00o-acme"}}},
    };
}

// Hands every URL the application opens to the browser driver, which signs in until it reaches the success page.
class BrowserOpener {
public:
    explicit BrowserOpener(std::string successPrefix) : successPrefix_(std::move(successPrefix)) {
        previous_ = platform::Workspace::setOpener([this](const platform::Url& url) {
            queue_->async([state = state_, url = url.string(), prefix = successPrefix_] {
                const auto script = quarnel::testsupport::peerScript("browser_signin.mjs");
                const auto result = quarnel::testsupport::runCommand({quarnel::testsupport::findProgram("node").value_or("/usr/bin/node").string(),
                                                script.string(), url, prefix},
                                               quarnel::testsupport::CommandOptions(quarnel::testsupport::ErrorOutput::inherit)
                                                   .workingIn(script.parent_path())
                                                   .timingOutAfter(std::chrono::seconds(90)));
                std::lock_guard hold(state->mutex);
                state->landedOn = result.output.substr(0, result.output.find('\n'));
                state->done = true;
                state->finished.notify_all();
            });
            return true;
        });
    }
    ~BrowserOpener() { platform::Workspace::setOpener(previous_); }

    // Where the browser ended, once its run is over (bounded).
    std::string landedOn() const {
        std::unique_lock hold(state_->mutex);
        if (!state_->finished.wait_for(hold, std::chrono::seconds(90), [&] { return state_->done; })) {
            return "(the browser is still running)";
        }
        return state_->landedOn;
    }

private:
    struct State {
        std::mutex mutex;
        std::string landedOn;
        bool done = false;
        std::condition_variable finished;
    };
    const std::string successPrefix_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
    const std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::create("browser");
    platform::Workspace::Opener previous_;
};

// Records every sign-in and cancel; the test answers a sign-in through its callback.
class ScriptedOidcClient : public velk::oidc::VelkOidcBrowserProtocolMAC {
public:
    struct SignIn {
        std::optional<velk::oidc::VelkRedirectServerConfiguration> configuration;
        SignInCallback callback;
    };

    explicit ScriptedOidcClient(std::shared_ptr<std::vector<std::string>> journal = nullptr)
        : journal_(std::move(journal)) {}

    void signInWithBrowser(const std::optional<velk::oidc::VelkRedirectServerConfiguration>& configuration,
                           SignInCallback callback) override {
        signIns.push_back({configuration, std::move(callback)});
    }
    void signOutOfVelk(const std::shared_ptr<velk::oidc::VelkOidcStateManager>&,
                       const std::optional<velk::oidc::VelkRedirectServerConfiguration>&, SignOutCallback) override {}
    // Answers the last sign-in and lets go of its callback, as the real client does once it has called back.
    void answerLastSignIn(SignInResult result) {
        auto callback = std::move(signIns.back().callback);
        signIns.back().callback = nullptr;
        callback(std::move(result));
    }
    void cancelBrowserSession(std::function<void()> completion) override {
        ++cancels;
        if (journal_) journal_->push_back("cancel");
        if (completion) completion();
    }

    std::vector<SignIn> signIns;
    int cancels = 0;

private:
    std::shared_ptr<std::vector<std::string>> journal_;
};

// A signed-in state whose token answer holds the given tokens (and "expires_in" 3600). The state judges its tokens
// against the clock (which must outlive it), so a test can hand the wrapper a token the client still takes for
// current.
inline std::shared_ptr<velk::oidc::VelkOidcStateManager> signedInState(
    const std::optional<std::string>& accessToken, const std::optional<std::string>& idToken,
    const platform::Clock& clock = platform::Clock::system()) {
    using namespace velk::oidc;
    const auto request = velk::oidc::testing::signInRequest();
    const VLKAuthorizationResponse authorization(request, {{"code", "c0de"}, {"state", *request.state()}});
    nlohmann::json answer{{"token_type", "Bearer"}, {"expires_in", 3600}};
    if (accessToken) answer["access_token"] = *accessToken;
    if (idToken) answer["id_token"] = *idToken;
    const auto state = VLKAuthState::create(
        {.authorizationResponse = authorization,
         .tokenResponse = VLKTokenResponse(authorization.tokenExchangeRequest(), answer),
         .clock = &clock});
    return VelkOidcStateManager::create(state, platform::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, clock);
}

}  // namespace quarnel::testing
