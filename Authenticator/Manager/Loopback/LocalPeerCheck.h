#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/ConsoleUser.h"

namespace quarnel {

// Who sits at the console (by default the active session of seat0).
class ConsoleUserProvider {
public:
    virtual ~ConsoleUserProvider() = default;
    virtual platform::ConsoleUserState consoleUser() = 0;
};

// Who owns the socket at the other end of an accepted connection (by default the kernel's socket table).
class PeerSocketOwnerProvider {
public:
    virtual ~PeerSocketOwnerProvider() = default;
    // The owner of the socket whose own address is peerAddress and whose peer is localAddress.
    virtual std::optional<uid_t> ownerOfPeerSocket(const platform::Bytes& localAddress,
                                                   const platform::Bytes& peerAddress) = 0;
};

// The active session of seat0, through sd-login, read again only once a seat has changed.
class SeatConsoleUserProvider : public ConsoleUserProvider {
public:
    platform::ConsoleUserState consoleUser() override;

private:
    platform::ConsoleUserWatch watch_;
};

// The kernel's socket table, looked up by the connection's exact four-tuple.
class SocketTableOwnerProvider : public PeerSocketOwnerProvider {
public:
    std::optional<uid_t> ownerOfPeerSocket(const platform::Bytes& localAddress,
                                           const platform::Bytes& peerAddress) override;
};

// Whether a loopback connection may hand a sign-in to this process: the console user must be this process's user
// (a machine without seats has no console, and the peer alone decides), and the peer must be a socket of this
// user on the address the connection was accepted on. Users are compared by uid, never by name.
class LocalPeerCheck {
public:
    enum class Verdict {
        allowed,
        noConsoleUser,  // seats, but no active session on seat0
        differentUser,  // another console user, or a peer socket of another user
        notALocalPeer,  // not a loopback peer on our own address, or its socket is not in the table
    };

    struct Outcome {
        Verdict verdict = Verdict::allowed;
        std::string detail;    // for the log: which endpoints, or which rule refused
        std::string peerHost;  // the peer's address without its port; "" when it cannot be read
    };

    LocalPeerCheck(std::unique_ptr<ConsoleUserProvider> console, std::unique_ptr<PeerSocketOwnerProvider> sockets,
                   uid_t processUser);
    // Over sd-login, the kernel's socket table and this process's effective uid.
    static std::shared_ptr<LocalPeerCheck> system();

    [[nodiscard]] Outcome check(const std::optional<platform::Bytes>& localAddress,
                                const std::optional<platform::Bytes>& peerAddress) const;

private:
    const std::unique_ptr<ConsoleUserProvider> console_;
    const std::unique_ptr<PeerSocketOwnerProvider> sockets_;
    const uid_t processUser_;
};

}  // namespace quarnel
