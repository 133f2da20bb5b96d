#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "OidcClient/Core/VLKExternalUserAgent.h"
#include "OidcClient/Server/HTTPServer.h"
#include "Platform/Error.h"
#include "Platform/Result.h"
#include "Platform/ThreadChecks.h"
#include "Platform/Url.h"

namespace velk::oidc {

// Catches the browser's redirect on a loopback port: runs an HTTPServer, hands each request's URL to the flow that
// waits for it and answers the browser. The first accepted redirect stops the listener. Lives on the main queue;
// made with std::make_shared (it is its server's delegate). Destroying it cancels the listener.
class VLKRedirectHTTPHandler : public HTTPServerDelegate,
                               public HTTPConnectionDelegate,
                               public std::enable_shared_from_this<VLKRedirectHTTPHandler> {
public:
    static constexpr std::uint16_t kDefaultPort = 63875;

    VLKRedirectHTTPHandler();
    // successURL, when set, is where the browser is sent after the accepted redirect (302); else 200 and a page.
    explicit VLKRedirectHTTPHandler(std::optional<platform::Url> successURL);
    ~VLKRedirectHTTPHandler() override;
    VLKRedirectHTTPHandler(const VLKRedirectHTTPHandler&) = delete;
    VLKRedirectHTTPHandler& operator=(const VLKRedirectHTTPHandler&) = delete;

    // Cancels any earlier listener, then listens on port (no other port is tried). Answers the base URL:
    // "http://<domain>:<port>/" for a non-empty domain, else the loopback address that is bound; nothing (and no
    // error) when neither applies. Fails with the server's error ("TCPServerErrorDomain").
    [[nodiscard]] platform::Result<std::optional<platform::Url>, platform::Error> startHTTPListener(
        const std::optional<std::string>& domain, std::uint16_t port);
    // The same on the default port.
    [[nodiscard]] platform::Result<std::optional<platform::Url>, platform::Error> startHTTPListener(
        const std::optional<std::string>& domain);
    // Stops listening; the flow stays.
    void stopHTTPListener();
    // Stops listening and fails the waiting flow with -4.
    void cancelHTTPListener();

    const std::shared_ptr<VLKExternalUserAgentSession>& currentAuthorizationFlow() const;
    void setCurrentAuthorizationFlow(std::shared_ptr<VLKExternalUserAgentSession> flow);

    // HTTPConnectionDelegate
    void didReceiveRequest(HTTPConnection& connection, const std::shared_ptr<HTTPServerRequest>& request) override;

private:
    const platform::SequenceChecker onMain_;
    std::shared_ptr<HTTPServer> httpServ_;
    const std::optional<platform::Url> successURL_;
    std::shared_ptr<VLKExternalUserAgentSession> currentAuthorizationFlow_;
};

}  // namespace velk::oidc
