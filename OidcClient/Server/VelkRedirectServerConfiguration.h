#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Url.h"

namespace velk::oidc {

// What the caller asks of the redirect listener.
class VelkRedirectServerConfiguration {
public:
    VelkRedirectServerConfiguration(std::optional<platform::Url> successRedirect, std::optional<std::uint16_t> listenPort,
                                    std::optional<std::string> domain)
        : port(listenPort), successRedirectURL(std::move(successRedirect)), domainName(std::move(domain)) {}

    // Absent: the handler's default port.
    std::optional<std::uint16_t> port;
    // Where the browser goes after the accepted redirect; absent: a short page is shown instead.
    std::optional<platform::Url> successRedirectURL;
    // The host name written into the redirect URL; absent or empty: the loopback address.
    std::optional<std::string> domainName;
};

}  // namespace velk::oidc
