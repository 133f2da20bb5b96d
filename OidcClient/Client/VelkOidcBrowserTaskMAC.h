#pragma once

#include <memory>
#include <optional>
#include <string>

#include "OidcClient/Client/VelkOidcBrowserTask.h"
#include "OidcClient/Server/VelkRedirectServer.h"
#include "OidcClient/Server/VelkRedirectServerConfiguration.h"

namespace velk::oidc {

// The browser task the client uses on the desktop: the system browser as its user agent, a loopback redirect
// listener of its own when it is given a redirect-server configuration, and the process's URL events
// (platform::UrlEventDispatcher), through which a redirect URL handed to the application completes the flow as the
// listener would.
//
// Made, it installs itself as the URL-event handler, replacing the application's; released, it cancels its
// listener and removes whatever URL-event handler is installed at that moment. The application takes the URL events
// back when it is activated at the end of every browser operation.
class VelkOidcBrowserTaskMAC : public VelkOidcBrowserTask {
public:
    [[nodiscard]] static std::shared_ptr<VelkOidcBrowserTaskMAC> create(
        std::shared_ptr<VelkOidcConfig> config, std::shared_ptr<VelkOidcHttpApiProtocol> velkAPI,
        std::optional<VelkRedirectServerConfiguration> redirectServerConfiguration);
    ~VelkOidcBrowserTaskMAC() override;

    // Also hands the session to the listener as its flow, so clearing one clears both.
    void setUserAgentSession(std::shared_ptr<VLKExternalUserAgentSession> session) override;

    // Starts the listener (no network traffic when it cannot), then signs in as the base does, without a
    // request-customization delegate: the given one is not used, the configuration's validator is.
    void signIn(std::shared_ptr<VelkNetworkRequestCustomizationDelegate> delegate,
                std::shared_ptr<const VLKTokenValidator> validator, SignInCallback callback) override;
    // Both are redirectURL().
    [[nodiscard]] std::optional<platform::Url> signInRedirectURL() const override;
    [[nodiscard]] std::optional<platform::Url> signOutRedirectURL() const override;
    // A new system-browser agent.
    [[nodiscard]] std::shared_ptr<VLKExternalUserAgent> externalUserAgent() const override;

    // Sets redirectURL(): the listener's base URL when the task has a listener (started here with the domain
    // name), else the fallback. redirectServerError "Redirect server error: <cause>" when the listener cannot
    // start.
    [[nodiscard]] std::optional<VelkOidcError> prepareRedirectURL(const std::optional<platform::Url>& fallback);

    // A URL event: text that is a URL goes to the pending flow, which ignores what is not its redirect.
    void handleEvent(const std::string& text);

    const std::shared_ptr<VelkRedirectServer>& redirectServer() const { return redirectServer_; }
    const std::optional<VelkRedirectServerConfiguration>& redirectServerConfiguration() const {
        return redirectServerConfiguration_;
    }
    const std::optional<platform::Url>& redirectURL() const { return redirectURL_; }
    const std::optional<std::string>& domainName() const { return domainName_; }

private:
    VelkOidcBrowserTaskMAC(std::shared_ptr<VelkOidcConfig> config, std::shared_ptr<VelkOidcHttpApiProtocol> velkAPI,
                           std::optional<VelkRedirectServerConfiguration> redirectServerConfiguration);

    std::shared_ptr<VelkRedirectServer> redirectServer_;
    std::optional<VelkRedirectServerConfiguration> redirectServerConfiguration_;
    std::optional<platform::Url> redirectURL_;
    std::optional<std::string> domainName_;
};

}  // namespace velk::oidc
