#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Authenticator/Manager/Loopback/LoopbackRequestHandlerProtocol.h"
#include "Authenticator/Manager/Loopback/LoopbackServices.h"
#include "Platform/Dispatch.h"
#include "Platform/TcpListener.h"

namespace quarnel {

class Server;

// What the composition root and the starters hold the loopback server by.
class LoopbackServerProtocol {
public:
    virtual ~LoopbackServerProtocol() = default;
    // Holds the port that start() will serve on while the launch checks the keys; nothing is served on it.
    virtual void bindPort() = 0;
    // Lets go of a port that bindPort() holds, when the launch does not start the server after all.
    virtual void releasePort() = 0;
    virtual void start() = 0;
};

// The loopback ports, in the order they are tried.
inline const std::vector<std::uint16_t>& loopbackPorts() {
    static const std::vector<std::uint16_t> ports{8769, 65111, 65121, 65131, 65141, 65151};
    return ports;
}

// Starts the loopback sign-in server on the first port of the set that can be bound on 127.0.0.1. The running
// server keeps itself alive; the manager holds it weakly, so a second start() finds it, asks for its port again,
// fails and leaves it serving. bindPort() listens on the first free port of the set ahead of start(), and the server
// takes that listener over: the port listens throughout, and what a peer sends meanwhile is not read until the
// server runs, which then serves the connections held (at most kMostHeldConnections; beyond them, or when the port
// is let go of without a start, a connection closes unanswered).
class LoopbackServerManager : public LoopbackServerProtocol,
                              public std::enable_shared_from_this<LoopbackServerManager> {
public:
    LoopbackServerManager(std::shared_ptr<LoopbackRequestHandlerProtocol> handler, LoopbackServices services,
                          std::vector<std::uint16_t> ports = loopbackPorts());

    // Binds on the manager's queue and returns at once; any thread.
    void bindPort() override;
    // The held port is refused once this returns, and a bindPort() still queued holds nothing; any thread.
    void releasePort() override;
    // Runs listen() on the manager's queue and returns at once; any thread, any number of times.
    void start() override;

    // The server that is listening, if any.
    std::shared_ptr<Server> runningServer() const;

private:
    void listen();

    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::shared_ptr<platform::DispatchQueue> queue_;
    const std::shared_ptr<LoopbackRequestHandlerProtocol> handler_;
    const LoopbackServices services_;
    const std::vector<std::uint16_t> ports_;
    mutable std::mutex mutex_;
    // What bindPort() holds: its listener, and where that listener's accepted connections go.
    class HeldConnections;
    struct HeldPort {
        std::shared_ptr<platform::TcpListener> listener;
        std::shared_ptr<HeldConnections> connections;
    };
    static constexpr std::size_t kMostHeldConnections = 16;

    // Hands over the held port, if any; it still listens.
    HeldPort takeHeldPort();
    // A held port that no server takes over: refused from the moment this returns; what it accepted goes to
    // `server`, or without one closes unanswered.
    static void letGo(const HeldPort& held, const std::shared_ptr<Server>& server);

    std::weak_ptr<Server> server_;  // guarded by mutex_
    bool portWanted_ = false;       // guarded by mutex_: bindPort() ran, releasePort() not since
    HeldPort heldPort_;             // guarded by mutex_
};

}  // namespace quarnel
