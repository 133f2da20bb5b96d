#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "OidcClient/Server/VLKRedirectHTTPHandler.h"
#include "Platform/Error.h"
#include "Platform/Result.h"
#include "Platform/Url.h"

namespace velk::oidc {

// The redirect listener as the browser sign-in owns it: one handler for the server's life. Main queue only.
class VelkRedirectServer {
public:
    // port 0: the handler's default port.
    VelkRedirectServer(std::optional<platform::Url> successURL, std::uint16_t port);

    const std::shared_ptr<VLKRedirectHTTPHandler>& redirectHandler() const { return redirectHandler_; }
    std::uint16_t port() const { return port_; }

    // The base URL, or the handler's error when the listener cannot start.
    [[nodiscard]] platform::Result<platform::Url, platform::Error> start(const std::optional<std::string>& domainName);
    [[nodiscard]] platform::Result<platform::Url, platform::Error> startOnDefaultPort(
        const std::optional<std::string>& domainName);
    // Cancels the handler's listener (a waiting flow fails with -4).
    void stop();

private:
    const std::shared_ptr<VLKRedirectHTTPHandler> redirectHandler_;
    const std::uint16_t port_;
};

}  // namespace velk::oidc
