#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "OidcClient/Client/VelkOidcBrowserProtocolMAC.h"
#include "OidcClient/Client/VelkOidcStateManager.h"
#include "OidcClient/Client/VelkSignOutOptions.h"
#include "OidcClient/Server/VelkRedirectServerConfiguration.h"

namespace velk::oidc {

// Runs the sign-out steps a set of options asks for, one after the other in the order of their bits: revoke the
// access token, revoke the refresh token, end the session in the browser, remove the stored state from the
// keychain. Each step is reported to the progress handler as it starts; a failed step is recorded and the sequence
// goes on, except that the keychain item stays when any earlier step failed. Ends with one completion.
//
// The pending step's callback keeps the handler and both handlers alive until it arrives. Main queue.
class VelkOidcSignOutHandler : public std::enable_shared_from_this<VelkOidcSignOutHandler> {
public:
    using ProgressHandler = std::function<void(VelkSignOutOptions step)>;
    using CompletionHandler = std::function<void(bool success, VelkSignOutOptions failed)>;

    VelkOidcSignOutHandler(VelkSignOutOptions options, std::shared_ptr<VelkOidcStateManager> authStateManager);
    virtual ~VelkOidcSignOutHandler() = default;

    VelkSignOutOptions options() const { return options_; }
    const std::shared_ptr<VelkOidcStateManager>& authStateManager() const { return authStateManager_; }

    // One step per call, each continuing with the updated sets; the completion gets (failed is empty, failed).
    void signOut(VelkSignOutOptions remaining, VelkSignOutOptions failed, ProgressHandler progressHandler,
                 CompletionHandler completionHandler);

    // The browser step: here only reported, and never failing. It continues the sequence when done.
    virtual void signOutFromBrowser(VelkSignOutOptions remaining, VelkSignOutOptions failed,
                                    ProgressHandler progressHandler, CompletionHandler completionHandler);

private:
    void revoke(VelkSignOutOptions step, const std::optional<std::string>& token, VelkSignOutOptions remaining,
                VelkSignOutOptions failed, ProgressHandler progressHandler, CompletionHandler completionHandler);

    const VelkSignOutOptions options_;
    const std::shared_ptr<VelkOidcStateManager> authStateManager_;
};

// The sign-out whose browser step is the client's browser sign-out, with its redirect listener when configured.
class VelkOidcSignOutHandlerMAC : public VelkOidcSignOutHandler {
public:
    VelkOidcSignOutHandlerMAC(VelkSignOutOptions options, std::shared_ptr<VelkOidcStateManager> authStateManager,
                              std::optional<VelkRedirectServerConfiguration> redirectServerConfiguration,
                              std::shared_ptr<VelkOidcBrowserProtocolMAC> oidcClient);

    // Fails the step when the browser sign-out reports an error.
    void signOutFromBrowser(VelkSignOutOptions remaining, VelkSignOutOptions failed, ProgressHandler progressHandler,
                            CompletionHandler completionHandler) override;

    const std::optional<VelkRedirectServerConfiguration>& redirectServerConfiguration() const {
        return redirectServerConfiguration_;
    }

private:
    const std::optional<VelkRedirectServerConfiguration> redirectServerConfiguration_;
    const std::shared_ptr<VelkOidcBrowserProtocolMAC> oidcClient_;
};

}  // namespace velk::oidc
