/*
 * Turns the raw bytes of a socket address into a value with its family, address and port, and
 * renders that value as text. The bytes are copied into local structs before a field is read, so
 * the input needs no particular alignment.
 */
#include "Platform/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace platform {

std::optional<IpSocketAddress> IpSocketAddress::fromSockaddr(const Bytes& bytes) {
    sa_family_t family = 0;
    if (bytes.size() < sizeof(family)) return std::nullopt;
    std::memcpy(&family, bytes.data(), sizeof(family));
    IpSocketAddress result;
    // Bytes past the end of the struct are ignored, so a larger buffer such as a whole
    // sockaddr_storage is accepted.
    if (family == AF_INET && bytes.size() >= sizeof(sockaddr_in)) {
        sockaddr_in address{};
        std::memcpy(&address, bytes.data(), sizeof(address));
        result.family = AF_INET;
        // The other twelve bytes stay zero, which lets the defaulted comparison treat equal IPv4
        // addresses as equal.
        std::memcpy(result.address.data(), &address.sin_addr, sizeof(address.sin_addr));
        result.port = ntohs(address.sin_port);
        return result;
    }
    if (family == AF_INET6 && bytes.size() >= sizeof(sockaddr_in6)) {
        sockaddr_in6 address{};
        std::memcpy(&address, bytes.data(), sizeof(address));
        result.family = AF_INET6;
        std::memcpy(result.address.data(), &address.sin6_addr, sizeof(address.sin6_addr));
        result.port = ntohs(address.sin6_port);
        return result;
    }
    return std::nullopt;
}

bool IpSocketAddress::isLoopback() const {
    if (family == AF_INET) return address[0] == 127;
    in6_addr v6{};
    std::memcpy(&v6, address.data(), sizeof(v6));
    return IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string IpSocketAddress::host() const {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (!inet_ntop(family, address.data(), text.data(), text.size())) return {};
    return text.data();
}

std::string IpSocketAddress::description() const {
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    return (family == AF_INET6 ? "[" + host() + "]" : host()) + ":" + std::to_string(port);
}

}  // namespace platform
