#pragma once

#include <optional>
#include <string>

namespace velk::oidc {

// The User-Agent header of every request the client makes, with a process-wide override that the application
// sets before each sign-in. Read at the moment a request or session is built.
class VelkUserAgent {
public:
    VelkUserAgent() = delete;

    // The empty text or no value removes the override.
    static void setUserAgentValue(const std::optional<std::string>& value);
    static std::string userAgentVersion() { return "3.11.1"; }
    static std::string userAgentHeaderKey() { return "User-Agent"; }
    // The override, else "velk-oidc-ios/<version> iOS/<system version> Device/<machine>". The platform token stays
    // the one servers know this client by; the version and machine are this system's ("12.8.0", "x86_64").
    static std::string userAgentHeaderValue();
};

}  // namespace velk::oidc
