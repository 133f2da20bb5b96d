#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Authenticator/Manager/Loopback/LoopbackRequestHandlerProtocol.h"
#include "Authenticator/Manager/Loopback/LoopbackServices.h"
#include "Platform/TcpListener.h"

namespace quarnel {

// One TCP listener on 127.0.0.1 and one port; every accepted connection becomes a ServerConnection. A running
// server is kept alive by its listener's accept handler, so it serves until it is cancelled.
class Server {
public:
    // Binds the port; nothing (after logging "Failed to start loopback server ...") when it cannot be bound.
    [[nodiscard]] static std::shared_ptr<Server> make(std::uint16_t port,
                                                      std::shared_ptr<LoopbackRequestHandlerProtocol> handler,
                                                      LoopbackServices services);
    // Takes over a listener that is bound and listening already, on its port. Its accept handler is its owner's: it
    // hands what it accepts to acceptConnection(), and keeps the server alive as the listener of make() does.
    [[nodiscard]] static std::shared_ptr<Server> takingOver(std::shared_ptr<platform::TcpListener> listener,
                                                            std::shared_ptr<LoopbackRequestHandlerProtocol> handler,
                                                            LoopbackServices services);

    Server(std::uint16_t port, std::shared_ptr<LoopbackRequestHandlerProtocol> handler, LoopbackServices services);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts accepting connections.
    void start();
    // Ends the listener after a failure: logged, no more connections accepted. Accepted ones go on.
    void connectionDidFail(const std::string& error);
    // Stops a running listener without a failure.
    void cancel();

    // The bound port (the system's choice when made with 0).
    std::uint16_t port() const { return port_; }

    // Serves a connection once started (before, or once stopped, it closes unanswered): each one this server's
    // listener accepts, and those accepted for it while its port was held ahead of its start. Any thread.
    void acceptConnection(std::shared_ptr<platform::TcpConnection> connection);

private:
    void stopListening();

    std::uint16_t port_;  // set before the server is handed out
    const std::shared_ptr<LoopbackRequestHandlerProtocol> handler_;
    const LoopbackServices services_;
    std::mutex mutex_;
    std::shared_ptr<platform::TcpListener> listener_;  // guarded by mutex_
    bool isStarted_ = false;                           // guarded by mutex_
};

}  // namespace quarnel
