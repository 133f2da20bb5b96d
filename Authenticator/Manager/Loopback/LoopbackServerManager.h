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
// fails and leaves it serving. bindPort() listens on the first free port of the set ahead of start(), which lets go
// of it just before binding the server there: what a peer sends in between is not read until the server runs, which
// then serves the connections held meanwhile (at most kMostHeldConnections; beyond them, or when the port is let go
// of without a start, a connection closes unanswered).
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
    // What bindPort() holds: its listener, and the connections it accepted, unread, for the server.
    struct HeldPort {
        std::shared_ptr<platform::TcpListener> listener;
        std::vector<std::shared_ptr<platform::TcpConnection>> connections;
    };
    static constexpr std::size_t kMostHeldConnections = 16;

    // On the held listener's strand.
    void holdConnection(std::shared_ptr<platform::TcpConnection> connection);
    // Stops the held listener, if any, and hands over what it holds.
    HeldPort takeHeldPort();

    std::weak_ptr<Server> server_;  // guarded by mutex_
    bool portWanted_ = false;       // guarded by mutex_: bindPort() ran, releasePort() not since
    HeldPort heldPort_;             // guarded by mutex_
};

}  // namespace quarnel
