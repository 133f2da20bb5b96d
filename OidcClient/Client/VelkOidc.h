#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "OidcClient/Client/VelkOidcBrowserProtocolMAC.h"
#include "OidcClient/Client/VelkOidcBrowserTask.h"
#include "OidcClient/Client/VelkOidcConfig.h"
#include "OidcClient/Client/VelkSignOutOptions.h"
#include "Platform/ThreadChecks.h"

namespace velk::oidc {

// The one object through which a caller uses the OIDC client: browser sign-in and sign-out, cancellation of the
// pending browser flow, sign-in with a session token, and the sign-out sequence. Keeps one configuration and the
// browser task that runs, and brings the application to the front (platform::Application::activate) when a
// browser operation ends, before the caller hears of it.
//
// Lives on the main queue; every callback runs there, once. A task outlives the client that started it: it still
// reports to the caller, and the steps that need the client are skipped.
class VelkOidc : public VelkOidcBrowserProtocolMAC, public std::enable_shared_from_this<VelkOidc> {
public:
    using CreateResult = platform::Result<std::shared_ptr<VelkOidc>, VelkOidcError>;
    // The step that starts (one flag).
    using SignOutProgressHandler = std::function<void(VelkSignOutOptions step)>;
    // True when no step failed, and the steps that failed.
    using SignOutCompletionHandler = std::function<void(bool success, VelkSignOutOptions failed)>;

    // A client of the configuration; without one, of the default configuration (the property list "Velk" of the
    // application's resources), failing with its error.
    [[nodiscard]] static CreateResult create(std::shared_ptr<VelkOidcConfig> configuration = nullptr);

    const std::shared_ptr<VelkOidcConfig>& configuration() const { return configuration_; }

    // True while a browser sign-in or sign-out runs, and still inside its caller's callback.
    [[nodiscard]] virtual bool hasActiveBrowserSession() const;

    // The same with no additional parameters.
    void signInWithBrowser(const std::optional<VelkRedirectServerConfiguration>& redirectServerConfiguration,
                           SignInCallback callback) override;
    // The additional parameters are merged over the configuration's for this sign-in.
    void signInWithBrowser(const std::optional<VelkRedirectServerConfiguration>& redirectServerConfiguration,
                           const std::map<std::string, std::string>& additionalParameters, SignInCallback callback);
    // Runs a browser sign-in task as the current task. A task that was current before keeps running.
    virtual void signIn(std::shared_ptr<VelkOidcBrowserTask> task, SignInCallback callback);

    // missingIdToken, in this call, for a state without an ID token.
    void signOutOfVelk(const std::shared_ptr<VelkOidcStateManager>& authStateManager,
                       const std::optional<VelkRedirectServerConfiguration>& redirectServerConfiguration,
                       SignOutCallback callback) override;
    // Does not clear the current task: the cancelled flow ends through it.
    void cancelBrowserSession(std::function<void()> completion) override;

    // Tokens without a browser: the session token goes as the parameter "sessionToken" of an authorization request
    // that the client sends itself, and the code comes from the redirect's "Location". Does not touch the current
    // task and activates nothing.
    virtual void authenticate(const std::string& sessionToken, SignInCallback callback);

    // The sign-out sequence of all four steps, or of the given ones, run in the order of their bits.
    void signOut(const std::shared_ptr<VelkOidcStateManager>& authStateManager, SignOutProgressHandler progressHandler,
                 SignOutCompletionHandler completionHandler);
    void signOut(VelkSignOutOptions options, const std::shared_ptr<VelkOidcStateManager>& authStateManager,
                 SignOutProgressHandler progressHandler, SignOutCompletionHandler completionHandler);

    VelkOidc(const VelkOidc&) = delete;
    VelkOidc& operator=(const VelkOidc&) = delete;

protected:
    explicit VelkOidc(std::shared_ptr<VelkOidcConfig> configuration);

private:
    // The state manager of a sign-in's authorization state, with the configuration's delegate (when there is a
    // configuration) handed on.
    static std::shared_ptr<VelkOidcStateManager> makeStateManager(const std::shared_ptr<VLKAuthState>& authState,
                                                                  const VelkOidcConfig* configuration);
    // Ends a browser operation: clears the task when it is still the current one.
    void finishBrowserOperation(const std::shared_ptr<VelkOidcBrowserTask>& task);

    const platform::SequenceChecker onMain_;
    const std::shared_ptr<VelkOidcConfig> configuration_;
    std::shared_ptr<VelkOidcBrowserTask> currentUserSessionTask_;
};

}  // namespace velk::oidc
