#include "Authenticator/Manager/Loopback/LoopbackServerManager.h"

#include "Authenticator/Manager/Loopback/Server.h"

#include <utility>

namespace quarnel {

namespace {
constexpr const char* kLoopbackManagerEventName = "Loopback";
}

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
        // Under the lock from the check to the end: a port let go of meanwhile is never bound, not even briefly. (The
        // listener's accept handler takes the lock too, but on the listener's own thread, which this never waits for.)
        std::lock_guard lock(self->mutex_);
        if (!self->portWanted_ || self->heldPort_.listener || self->server_.lock()) return;
        for (const auto port : self->ports_) {
            // Until start(), what is accepted waits, unread, for the server.
            auto listened = platform::TcpListener::listen(
                port,
                [weak = std::weak_ptr<LoopbackServerManager>(self)](std::shared_ptr<platform::TcpConnection> connection) {
                    if (const auto manager = weak.lock()) manager->holdConnection(std::move(connection));
                },
                platform::TcpListenAddresses::loopbackIPv4Only);
            if (listened.isFailure()) continue;
            self->heldPort_.listener = std::move(listened).value();
            return;
        }
    });
}

void LoopbackServerManager::holdConnection(std::shared_ptr<platform::TcpConnection> connection) {
    std::lock_guard lock(mutex_);
    // Beyond the bound, or once the port has been let go of, the connection closes unanswered.
    if (heldPort_.listener && heldPort_.connections.size() < kMostHeldConnections) {
        heldPort_.connections.push_back(std::move(connection));
    }
}

LoopbackServerManager::HeldPort LoopbackServerManager::takeHeldPort() {
    HeldPort held;
    {
        std::lock_guard lock(mutex_);
        portWanted_ = false;
        held = std::exchange(heldPort_, {});
    }
    // Refused from the moment this returns; what it accepted is in the connections taken.
    if (held.listener) held.listener->stop();
    return held;
}

void LoopbackServerManager::releasePort() {
    // The connections it holds close unanswered.
    (void)takeHeldPort();
}

void LoopbackServerManager::start() {
    queue_->async([self = shared_from_this()] { self->listen(); });
}

std::shared_ptr<Server> LoopbackServerManager::runningServer() const {
    std::lock_guard lock(mutex_);
    return server_.lock();
}

void LoopbackServerManager::listen() {
    // The held port is the set's first free one, the one the server binds now; what it accepted meanwhile is served
    // by the server that runs at the end.
    auto held = takeHeldPort();
    const auto serveHeld = [&held](const std::shared_ptr<Server>& server) {
        for (auto& connection : std::exchange(held.connections, {})) server->acceptConnection(std::move(connection));
    };
    if (const auto running = runningServer()) {
        // Started again (after a key reset): the port of the running server comes first and is still taken, so
        // this attempt fails as a started listener would and the running one goes on serving.
        VELK_LOG_INFO(log_, kLoopbackManagerEventName, "Loopback server is starting");
        if (const auto again = Server::make(running->port(), handler_, services_)) {
            again->start();
            serveHeld(again);
            std::lock_guard lock(mutex_);
            server_ = again;
            return;
        }
        const auto error = "port " + std::to_string(running->port()) + " is in use";
        VELK_LOG_ERROR(log_, kLoopbackManagerEventName, "Loopback server status error: " + error);
        VELK_LOG_ERROR(log_, kLoopbackManagerEventName, "Loopback server did fail, error: " + error);
        serveHeld(running);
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
        serveHeld(server);
        std::lock_guard lock(mutex_);
        server_ = server;
        return;
    }
    VELK_LOG_ERROR(log_, kLoopbackManagerEventName, "Loopback server not setup");
}

}  // namespace quarnel
