#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OidcClient/Client/VelkOidcTask.h"
#include "OidcClient/Core/VLKAuthState.h"
#include "OidcClient/Core/VLKExternalUserAgent.h"
#include "OidcClient/Core/VLKIDToken.h"
#include "Platform/Result.h"
#include "Platform/ThreadChecks.h"

namespace velk::oidc {

// One browser sign-in or sign-out from start to result: download the issuer's configuration, build the
// authorization (or end-session) request, present it through an external user agent and turn the outcome into an
// authorization state or a VelkOidcError. This base has no user agent, so its sign-in always fails once the
// download is done; VelkOidcBrowserTaskMAC is the task the client uses.
//
// Lives on the main queue. While a flow is pending, the callbacks held by the session and by the download keep the
// task alive, so it reports even after its owner has let go of it. A task serves one operation.
class VelkOidcBrowserTask : public VelkOidcTask, public std::enable_shared_from_this<VelkOidcBrowserTask> {
public:
    using SignInResult = platform::Result<std::shared_ptr<VLKAuthState>, VelkOidcError>;
    using SignInCallback = std::function<void(SignInResult)>;
    // No error: the server session was ended.
    using SignOutCallback = std::function<void(std::optional<VelkOidcError>)>;
    using ServiceConfigurationResult = platform::Result<VLKServiceConfiguration, VelkOidcError>;

    [[nodiscard]] static std::shared_ptr<VelkOidcBrowserTask> create(std::shared_ptr<VelkOidcConfig> config,
                                                                     std::shared_ptr<VelkOidcHttpApiProtocol> velkAPI);

    // The flow pending in the browser, from presentation until its result has been handled.
    [[nodiscard]] virtual std::shared_ptr<VLKExternalUserAgentSession> userAgentSession() const;
    virtual void setUserAgentSession(std::shared_ptr<VLKExternalUserAgentSession> session);

    // Downloads the configuration, then presents the authorization request with the delegate and the validator.
    // The callback runs exactly once, on the main queue.
    virtual void signIn(std::shared_ptr<VelkNetworkRequestCustomizationDelegate> delegate,
                        std::shared_ptr<const VLKTokenValidator> validator, SignInCallback callback);
    // The configuration's redirectUri.
    [[nodiscard]] virtual std::optional<platform::Url> signInRedirectURL() const;
    // The configuration's logoutRedirectUri.
    [[nodiscard]] virtual std::optional<platform::Url> signOutRedirectURL() const;
    // None here.
    [[nodiscard]] virtual std::shared_ptr<VLKExternalUserAgent> externalUserAgent() const;

    // The end-session step, given the result of the download the caller started on this task. The callback runs
    // exactly once, on the main queue; a cancelled sign-out is an `api` error like any other failure.
    void signOut(ServiceConfigurationResult configuration, const std::string& idToken, SignOutCallback callback);

protected:
    VelkOidcBrowserTask(std::shared_ptr<VelkOidcConfig> config, std::shared_ptr<VelkOidcHttpApiProtocol> velkAPI);

    // The authorization step, given the download's result.
    void authorize(ServiceConfigurationResult configuration,
                   std::shared_ptr<VelkNetworkRequestCustomizationDelegate> delegate,
                   std::shared_ptr<const VLKTokenValidator> validator, SignInCallback callback);

    const platform::SequenceChecker onMain_;

private:
    // Stores a session just presented, unless its flow already finished inside the presenting call (a browser
    // that could not be opened); a finished flow must not stay pending on the task and its listener.
    void keepPresentedSession(const std::shared_ptr<VLKExternalUserAgentSession>& session,
                              const std::shared_ptr<bool>& finished);

    std::shared_ptr<VLKExternalUserAgentSession> userAgentSession_;
};

}  // namespace velk::oidc
