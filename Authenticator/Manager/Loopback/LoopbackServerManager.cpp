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
    queue_->async([self = shared_from_this()] {
        if (self->heldPort_ || self->runningServer()) return;
        for (const auto port : self->ports_) {
            // Until start(), every connection is dropped as soon as it is accepted.
            auto listened = platform::TcpListener::listen(
                port, [](std::shared_ptr<platform::TcpConnection>) {}, platform::TcpListenAddresses::loopbackIPv4Only);
            if (listened.isSuccess()) {
                self->heldPort_ = std::move(listened).value();
                return;
            }
        }
    });
}

void LoopbackServerManager::releasePort() {
    queue_->async([self = shared_from_this()] { self->release(); });
}

void LoopbackServerManager::release() {
    if (heldPort_) heldPort_->stop();
    heldPort_.reset();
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
    release();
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
