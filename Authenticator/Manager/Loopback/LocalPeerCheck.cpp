#include "Authenticator/Manager/Loopback/LocalPeerCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "Platform/SocketTable.h"

namespace quarnel {

namespace {

struct IpEndpoint {
    int family = 0;
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;  // host byte order
    bool isLoopback = false;
};

std::optional<IpEndpoint> readIpEndpoint(const platform::Bytes& bytes) {
    sa_family_t family = 0;
    if (bytes.size() < sizeof(family)) return std::nullopt;
    std::memcpy(&family, bytes.data(), sizeof(family));
    IpEndpoint endpoint;
    if (family == AF_INET && bytes.size() >= sizeof(sockaddr_in)) {
        sockaddr_in address{};
        std::memcpy(&address, bytes.data(), sizeof(address));
        endpoint.family = AF_INET;
        std::memcpy(endpoint.address.data(), &address.sin_addr, sizeof(address.sin_addr));
        endpoint.port = ntohs(address.sin_port);
        endpoint.isLoopback = (ntohl(address.sin_addr.s_addr) >> 24) == 127;
        return endpoint;
    }
    if (family == AF_INET6 && bytes.size() >= sizeof(sockaddr_in6)) {
        sockaddr_in6 address{};
        std::memcpy(&address, bytes.data(), sizeof(address));
        endpoint.family = AF_INET6;
        std::memcpy(endpoint.address.data(), &address.sin6_addr, sizeof(address.sin6_addr));
        endpoint.port = ntohs(address.sin6_port);
        endpoint.isLoopback = IN6_IS_ADDR_LOOPBACK(&address.sin6_addr);
        return endpoint;
    }
    return std::nullopt;
}

}  // namespace

platform::ConsoleUserState SeatConsoleUserProvider::consoleUser() {
    return platform::ConsoleUser::current();
}

std::optional<uid_t> SocketTableOwnerProvider::ownerOfPeerSocket(const platform::Bytes& localAddress,
                                                                 const platform::Bytes& peerAddress) {
    // The peer's socket sees the two ends the other way round.
    return platform::SocketTable::ownerOfTcpSocket(peerAddress, localAddress);
}

namespace {

std::string hostText(const IpEndpoint& endpoint) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (!inet_ntop(endpoint.family, endpoint.address.data(), text.data(), text.size())) return {};
    return text.data();
}

}  // namespace

std::optional<std::string> describeSocketAddress(const platform::Bytes& address) {
    const auto endpoint = readIpEndpoint(address);
    if (!endpoint) return std::nullopt;
    const auto host = hostText(*endpoint);
    return (endpoint->family == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(endpoint->port);
}

LocalPeerCheck::LocalPeerCheck(std::shared_ptr<ConsoleUserProvider> console,
                               std::shared_ptr<PeerSocketOwnerProvider> sockets, uid_t processUser)
    : console_(std::move(console)), sockets_(std::move(sockets)), processUser_(processUser) {}

std::shared_ptr<LocalPeerCheck> LocalPeerCheck::system() {
    return std::make_shared<LocalPeerCheck>(std::make_shared<SeatConsoleUserProvider>(),
                                            std::make_shared<SocketTableOwnerProvider>(), ::geteuid());
}

LocalPeerCheck::Outcome LocalPeerCheck::check(const std::optional<platform::Bytes>& localAddress,
                                              const std::optional<platform::Bytes>& peerAddress) const {
    const auto console = console_->consoleUser();
    switch (console.kind) {
        case platform::ConsoleUserState::Kind::noActiveSession:
            return {Verdict::noConsoleUser, "no active session on seat0", ""};
        case platform::ConsoleUserState::Kind::user:
            if (console.uid != processUser_) {
                return {Verdict::differentUser, "console uid " + std::to_string(console.uid.value_or(0)), ""};
            }
            break;
        case platform::ConsoleUserState::Kind::noSeats:
            break;  // no console to compare with
    }

    // An endpoint that cannot be read refuses the peer rather than skipping the check.
    const auto local = localAddress ? readIpEndpoint(*localAddress) : std::nullopt;
    const auto peer = peerAddress ? readIpEndpoint(*peerAddress) : std::nullopt;
    if (!local || !peer) return {Verdict::notALocalPeer, "unknown endpoint", peer ? hostText(*peer) : ""};
    const auto endpoints = *describeSocketAddress(*localAddress) + " with " + *describeSocketAddress(*peerAddress);
    if (!peer->isLoopback || peer->family != local->family || peer->address != local->address) {
        return {Verdict::notALocalPeer, endpoints, hostText(*peer)};
    }
    const auto owner = sockets_->ownerOfPeerSocket(*localAddress, *peerAddress);
    if (!owner) return {Verdict::notALocalPeer, endpoints + ", peer socket not found", hostText(*peer)};
    if (*owner != processUser_) {
        return {Verdict::differentUser, endpoints + ", peer uid " + std::to_string(*owner), hostText(*peer)};
    }
    return {Verdict::allowed, endpoints, hostText(*peer)};
}

}  // namespace quarnel
