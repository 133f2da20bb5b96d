#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

namespace velk::sdk::server_api_support {

namespace {

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

}  // namespace

std::string loggableURL(const platform::Url& url) {
    std::string host = url.host().value_or("");
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return url.scheme() + "://" + host + url.percentEncodedPath();
}

std::string escapedForLog(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", byte);
            escaped += buffer;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

bool mayCarryCredential(const platform::Url& url) {
    const std::string scheme = url.scheme();
    if (!url.host() || url.host()->empty()) return false;
    if (scheme == "https") return true;
    return scheme == "http" && isLoopbackHost(*url.host());
}

DeviceAuthenticatorError insecureCredentialURLError(const platform::Url& url) {
    return DeviceAuthenticatorError::internalError("Refused to send credentials to an insecure URL: " +
                                                   loggableURL(url));
}

}  // namespace velk::sdk::server_api_support
