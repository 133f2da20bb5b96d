#include "Authenticator/Manager/Loopback/LoopbackServerManager.h"

#include "Authenticator/Manager/Loopback/Server.h"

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
        if (self->runningServer()) return;
        for (const auto port : self->ports_) {
            // Until start(), every connection is dropped as soon as it is accepted.
            auto listened = platform::TcpListener::listen(
                port, [](std::shared_ptr<platform::TcpConnection>) {}, platform::TcpListenAddresses::loopbackIPv4Only);
            if (listened.isFailure()) continue;
            std::unique_lock lock(self->mutex_);
            if (!self->portWanted_ || self->heldPort_) {
                lock.unlock();
                listened.value()->stop();  // released meanwhile, or held already
                return;
            }
            self->heldPort_ = std::move(listened).value();
            return;
        }
    });
}

void LoopbackServerManager::releasePort() {
    std::shared_ptr<platform::TcpListener> held;
    {
        std::lock_guard lock(mutex_);
        portWanted_ = false;
        held.swap(heldPort_);
    }
    // Refused from the moment this returns.
    if (held) held->stop();
}

void LoopbackServerManager::start() {
    queue_->async([self = shared_from_this()] { self->listen(); });
}

std::shared_ptr<Server> LoopbackServerManager::runningServer() const {
    std::lock_guard lock(mutex_);
    return server_.lock();
}

void LoopbackServerManager::listen() {
    // The held port is the set's first free one, the one the server binds now.
    releasePort();
    if (const auto running = runningServer()) {
        // Started again (after a key reset): the port of the running server comes first and is still taken, so
        // this attempt fails as a started listener would and the running one goes on serving.
        VELK_LOG_INFO(log_, kLoopbackManagerEventName, "Loopback server is starting");
        if (const auto again = Server::make(running->port(), handler_, services_)) {
            again->start();
            std::lock_guard lock(mutex_);
            server_ = again;
            return;
        }
        const auto error = "port " + std::to_string(running->port()) + " is in use";
        VELK_LOG_ERROR(log_, kLoopbackManagerEventName, "Loopback server status error: " + error);
        VELK_LOG_ERROR(log_, kLoopbackManagerEventName, "Loopback server did fail, error: " + error);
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
