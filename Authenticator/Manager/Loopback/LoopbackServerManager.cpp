#include "Authenticator/Manager/Loopback/LoopbackServerManager.h"

#include "Authenticator/Manager/Loopback/Server.h"

#include <utility>

namespace quarnel {

namespace {
constexpr const char* kLoopbackManagerEventName = "Loopback";
}

// The connections a held port accepts: kept, unread, until a server takes the port over, and from then on handed to
// that server as they come. The held listener's accept handler owns this, and this owns the server that took over:
// like a server that bound its own port, it lives while its listener does.
class LoopbackServerManager::HeldConnections {
public:
    // On the connection's strand.
    void accept(std::shared_ptr<platform::TcpConnection> connection) {
        std::shared_ptr<Server> server;
        {
            std::lock_guard lock(mutex_);
            if (server_) {
                server = server_;
            } else if (!closed_ && held_.size() < kMostHeldConnections) {
                held_.push_back(std::move(connection));
                return;
            }
        }
        // Otherwise it closes unanswered.
        if (server) server->acceptConnection(std::move(connection));
    }

    // The server serves what was held, and from now on every connection accepted.
    void handTo(const std::shared_ptr<Server>& server) {
        std::vector<std::shared_ptr<platform::TcpConnection>> held;
        {
            std::lock_guard lock(mutex_);
            server_ = server;
            held.swap(held_);
        }
        for (auto& connection : held) server->acceptConnection(std::move(connection));
    }

    // What was held closes unanswered, and so does every connection accepted from now on.
    void close() {
        std::vector<std::shared_ptr<platform::TcpConnection>> held;
        std::lock_guard lock(mutex_);
        closed_ = true;
        held.swap(held_);
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<platform::TcpConnection>> held_;  // guarded by mutex_
    std::shared_ptr<Server> server_;                              // guarded by mutex_
    bool closed_ = false;                                         // guarded by mutex_
};

LoopbackServerManager::LoopbackServerManager(std::shared_ptr<LoopbackRequestHandlerProtocol> handler,
                                             LoopbackServices services, std::vector<std::uint16_t> ports)
    : log_(services.log),
      queue_(platform::DispatchQueue::create("loopback")),
      handler_(std::move(handler)),
      services_(std::move(services)),
      ports_(std::move(ports)) {}

void LoopbackServerManager::bindPort() {
    {
        std::lock_guard lock(mutex_);
        portWanted_ = true;
    }
    queue_->async([self = shared_from_this()] {
        // Under the lock from the check to the end: a port let go of meanwhile is never bound, not even briefly.
        std::lock_guard lock(self->mutex_);
        if (!self->portWanted_ || self->heldPort_.listener || self->server_.lock()) return;
        for (const auto port : self->ports_) {
            // Until start(), what is accepted waits, unread, for the server.
            auto connections = std::make_shared<HeldConnections>();
            auto listened = platform::TcpListener::listen(
                port,
                [connections](std::shared_ptr<platform::TcpConnection> connection) {
                    connections->accept(std::move(connection));
                },
                platform::TcpListenAddresses::loopbackIPv4Only);
            if (listened.isFailure()) continue;
            self->heldPort_ = HeldPort{std::move(listened).value(), std::move(connections)};
            return;
        }
    });
}

LoopbackServerManager::HeldPort LoopbackServerManager::takeHeldPort() {
    std::lock_guard lock(mutex_);
    portWanted_ = false;
    return std::exchange(heldPort_, {});
}

void LoopbackServerManager::letGo(const HeldPort& held, const std::shared_ptr<Server>& server) {
    if (!held.listener) return;
    held.listener->stop();
    if (server) {
        held.connections->handTo(server);
    } else {
        held.connections->close();
    }
}

void LoopbackServerManager::releasePort() {
    letGo(takeHeldPort(), nullptr);
}

void LoopbackServerManager::start() {
    queue_->async([self = shared_from_this()] { self->listen(); });
}

std::shared_ptr<Server> LoopbackServerManager::runningServer() const {
    std::lock_guard lock(mutex_);
    return server_.lock();
}

void LoopbackServerManager::listen() {
    // The held port is the set's first free one: the server takes its listener over, and with it what it accepted.
    const auto held = takeHeldPort();
    if (const auto running = runningServer()) {
        // Started again (after a key reset): the port of the running server comes first and is still taken, so
        // this attempt fails as a started listener would and the running one goes on serving.
        VELK_LOG_INFO(log_, kLoopbackManagerEventName, "Loopback server is starting");
        if (const auto again = Server::make(running->port(), handler_, services_)) {
            again->start();
            letGo(held, again);
            std::lock_guard lock(mutex_);
            server_ = again;
            return;
        }
        const auto error = "port " + std::to_string(running->port()) + " is in use";
        VELK_LOG_ERROR(log_, kLoopbackManagerEventName, "Loopback server status error: " + error);
        VELK_LOG_ERROR(log_, kLoopbackManagerEventName, "Loopback server did fail, error: " + error);
        letGo(held, running);
        return;
    }

    if (held.listener) {
        const auto server = Server::takingOver(held.listener, handler_, services_);
        server->start();
        held.connections->handTo(server);
        std::lock_guard lock(mutex_);
        server_ = server;
        return;
    }
    for (const auto port : ports_) {
        const auto server = Server::make(port, handler_, services_);
        if (!server) {
            VELK_LOG_ERROR(log_, kLoopbackManagerEventName,
                           "Error starting loopbackserver on port " + std::to_string(port));
            continue;
        }
        server->start();
        std::lock_guard lock(mutex_);
        server_ = server;
        return;
    }
    VELK_LOG_ERROR(log_, kLoopbackManagerEventName, "Loopback server not setup");
}

}  // namespace quarnel
