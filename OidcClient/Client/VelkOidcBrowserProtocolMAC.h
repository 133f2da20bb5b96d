#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "OidcClient/Client/VelkOidcError.h"
#include "OidcClient/Client/VelkOidcStateManager.h"
#include "OidcClient/Server/VelkRedirectServerConfiguration.h"
#include "Platform/Result.h"

namespace velk::oidc {

// The client's browser operations, as the application reaches them. Every callback runs once, on the main queue;
// call on the main queue.
class VelkOidcBrowserProtocolMAC {
public:
    using SignInResult = platform::Result<std::shared_ptr<VelkOidcStateManager>, VelkOidcError>;
    using SignInCallback = std::function<void(SignInResult)>;
    // No error: the server session was ended.
    using SignOutCallback = std::function<void(std::optional<VelkOidcError>)>;

    virtual ~VelkOidcBrowserProtocolMAC() = default;

    // A browser sign-in whose redirect comes back to a loopback listener of that configuration (none: to the
    // configuration's redirectUri, through the URL events).
    virtual void signInWithBrowser(const std::optional<VelkRedirectServerConfiguration>& redirectServerConfiguration,
                                   SignInCallback callback) = 0;
    // Ends the server session of the state's ID token in the browser.
    virtual void signOutOfVelk(const std::shared_ptr<VelkOidcStateManager>& authStateManager,
                               const std::optional<VelkRedirectServerConfiguration>& redirectServerConfiguration,
                               SignOutCallback callback) = 0;
    // Cancels the pending browser flow; the completion runs once it is cancelled, or at once when nothing waits in
    // the browser.
    virtual void cancelBrowserSession(std::function<void()> completion) = 0;
};

}  // namespace velk::oidc
