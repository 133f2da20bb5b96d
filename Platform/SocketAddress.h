#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Bytes.h"

namespace platform {

// An IPv4 or IPv6 socket address read from sockaddr_in / sockaddr_in6 bytes.
struct IpSocketAddress {
    int family = 0;                          // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> address{};  // network byte order; IPv4 in the first four bytes
    std::uint16_t port = 0;                  // host byte order

    // Nothing for another family or bytes too short for theirs.
    [[nodiscard]] static std::optional<IpSocketAddress> fromSockaddr(const Bytes& bytes);

    [[nodiscard]] bool isLoopback() const;          // 127.0.0.0/8 or ::1
    [[nodiscard]] std::string host() const;         // "127.0.0.1", "::1"
    [[nodiscard]] std::string description() const;  // "127.0.0.1:8769", "[::1]:8769"
    bool operator==(const IpSocketAddress&) const = default;
};

}  // namespace platform
