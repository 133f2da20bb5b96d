/*
 * Decides whether an accepted connection comes from this process's own user. The check asks for
 * the console user first, then compares the two endpoints, and last looks up who owns the peer's
 * socket; the first rule that fails sets the verdict and the log detail. Both sources sit behind
 * interfaces, and system() supplies the real ones.
 */
#include "Authenticator/Manager/Loopback/LocalPeerCheck.h"

#include <unistd.h>

#include "Platform/SocketAddress.h"
#include "Platform/SocketTable.h"

namespace quarnel {

platform::ConsoleUserState SeatConsoleUserProvider::consoleUser() {
    return watch_.current();
}

// For a connection accepted on port 8000 from port 50000, the peer's own socket has 50000 as its
// local port and 8000 as its remote one.
std::optional<uid_t> SocketTableOwnerProvider::ownerOfPeerSocket(const platform::Bytes& localAddress,
                                                                 const platform::Bytes& peerAddress) {
    // The peer's socket sees the two ends the other way round.
    return platform::SocketTable::ownerOfTcpSocket(peerAddress, localAddress);
}

LocalPeerCheck::LocalPeerCheck(std::unique_ptr<ConsoleUserProvider> console,
                               std::unique_ptr<PeerSocketOwnerProvider> sockets, uid_t processUser)
    : console_(std::move(console)), sockets_(std::move(sockets)), processUser_(processUser) {}

std::shared_ptr<LocalPeerCheck> LocalPeerCheck::system() {
    return std::make_shared<LocalPeerCheck>(std::make_unique<SeatConsoleUserProvider>(),
                                            std::make_unique<SocketTableOwnerProvider>(), ::geteuid());
}

LocalPeerCheck::Outcome LocalPeerCheck::check(const std::optional<platform::Bytes>& localAddress,
                                              const std::optional<platform::Bytes>& peerAddress) const {
    // Asked anew on every check, so the answer is not tied to the user present at construction.
    const auto console = console_->consoleUser();
    switch (console.kind) {
        case platform::ConsoleUserState::Kind::noActiveSession:
            return {Verdict::noConsoleUser, "no active session on seat0", ""};
        case platform::ConsoleUserState::Kind::user:
            // A missing uid differs from every user and is refused as well; the detail then shows
            // 0.
            if (console.uid != processUser_) {
                return {Verdict::differentUser, "console uid " + std::to_string(console.uid.value_or(0)), ""};
            }
            break;
        case platform::ConsoleUserState::Kind::noSeats:
            break;  // no console to compare with
    }

    // An endpoint that cannot be read refuses the peer rather than skipping the check.
    const auto local = localAddress ? platform::IpSocketAddress::fromSockaddr(*localAddress) : std::nullopt;
    const auto peer = peerAddress ? platform::IpSocketAddress::fromSockaddr(*peerAddress) : std::nullopt;
    // The peer's host is still reported when only the local endpoint is unreadable.
    if (!local || !peer) return {Verdict::notALocalPeer, "unknown endpoint", peer ? peer->host() : ""};
    const auto endpoints = local->description() + " with " + peer->description();
    if (!peer->isLoopback() || peer->family != local->family || peer->address != local->address) {
        return {Verdict::notALocalPeer, endpoints, peer->host()};
    }
    // Both optionals hold a value here, because an absent one has already returned above.
    const auto owner = sockets_->ownerOfPeerSocket(*localAddress, *peerAddress);
    if (!owner) return {Verdict::notALocalPeer, endpoints + ", peer socket not found", peer->host()};
    // Uid 0 gets no exception: a root-owned peer passes only if this process runs as root.
    if (*owner != processUser_) {
        return {Verdict::differentUser, endpoints + ", peer uid " + std::to_string(*owner), peer->host()};
    }
    return {Verdict::allowed, endpoints, peer->host()};
}

}  // namespace quarnel
