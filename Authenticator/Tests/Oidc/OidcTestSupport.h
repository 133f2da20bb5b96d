#pragma once
// What the OIDC wrapper's suites share: a client whose sign-ins the test answers, signed-in states built from a
// token answer, and a main queue the test pumps.

#include <gtest/gtest.h>

#include <functional>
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
#include "Platform/Dispatch.h"
#include "Platform/KeychainItem.h"

namespace quarnel::testing {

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
