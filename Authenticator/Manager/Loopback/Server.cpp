/*
 * Runs one listener on a loopback port and turns the connections it delivers into ServerConnection
 * objects. A server comes from make(), which binds the port, or from takingOver(), which adopts a
 * listener already bound; both leave it unstarted, so connections are dropped until start() sets
 * isStarted_. Accepting and stopping meet on mutex_, which guards that flag and the listener.
 * Stopping is final: with the listener gone, a later start() does nothing.
 */
#include "Authenticator/Manager/Loopback/Server.h"

#include "Authenticator/Manager/Loopback/ServerConnection.h"

namespace quarnel {

namespace {
constexpr const char* kLoopbackServerEventName = "Loopback";
}

Server::Server(std::uint16_t port, std::shared_ptr<LoopbackRequestHandlerProtocol> handler, LoopbackServices services)
    : port_(port), handler_(std::move(handler)), services_(std::move(services)) {}

std::shared_ptr<Server> Server::make(std::uint16_t port, std::shared_ptr<LoopbackRequestHandlerProtocol> handler,
                                     LoopbackServices services) {
    auto server = std::make_shared<Server>(port, std::move(handler), std::move(services));
    // The accept handler holds the server: a listening server needs no other owner.
    auto listened = platform::TcpListener::listen(
        port,
        [server](std::shared_ptr<platform::TcpConnection> connection) {
            server->acceptConnection(std::move(connection));
        },
        platform::TcpListenAddresses::loopbackIPv4Only);
    if (listened.isFailure()) {
        const auto* reason = listened.error() == platform::TcpListenFailure::noAddressBound
                                 ? "the address 127.0.0.1 is in use on this port"
                                 : "no socket could be made";
        VELK_LOG_ERROR(server->services_.log, kLoopbackServerEventName,
                       std::string("Failed to start loopback server ") + reason);
        return nullptr;
    }
    // Listening began before listener_ is set here, so the mutex orders these writes against an
    // acceptConnection() on another thread.
    std::lock_guard lock(server->mutex_);
    server->listener_ = std::move(listened).value();
    server->port_ = server->listener_->port();
    return server;
}

std::shared_ptr<Server> Server::takingOver(std::shared_ptr<platform::TcpListener> listener,
                                           std::shared_ptr<LoopbackRequestHandlerProtocol> handler,
                                           LoopbackServices services) {
    auto server = std::make_shared<Server>(listener->port(), std::move(handler), std::move(services));
    std::lock_guard lock(server->mutex_);
    server->listener_ = std::move(listener);
    return server;
}

void Server::start() {
    VELK_LOG_INFO(services_.log, kLoopbackServerEventName, "Loopback server is starting");
    {
        std::lock_guard lock(mutex_);
        // After cancel() or connectionDidFail() no listener is left, so "is starting" is logged
        // but "changed to ready" is not.
        if (!listener_) return;
        isStarted_ = true;
    }
    VELK_LOG_INFO(services_.log, kLoopbackServerEventName, "Loopback server changed to ready");
}

void Server::connectionDidFail(const std::string& error) {
    VELK_LOG_ERROR(services_.log, kLoopbackServerEventName, "Loopback server status error: " + error);
    VELK_LOG_ERROR(services_.log, kLoopbackServerEventName, "Loopback server did fail, error: " + error);
    stopListening();
}

void Server::cancel() {
    // The log line below still reads services_, so the caller needs its own reference to the
    // server across this call.
    stopListening();
    VELK_LOG_INFO(services_.log, kLoopbackServerEventName, "Loopback server listener cancelled");
}

void Server::stopListening() {
    std::shared_ptr<platform::TcpListener> listener;
    {
        std::lock_guard lock(mutex_);
        // Emptying the member under the lock lets just one of several callers get the listener;
        // stop() then runs without mutex_, which acceptConnection() also takes.
        listener.swap(listener_);
        isStarted_ = false;
    }
    // Stopping drops the accept handler and with it the listener's hold on this server.
    if (listener) listener->stop();
}

void Server::acceptConnection(std::shared_ptr<platform::TcpConnection> connection) {
    {
        std::lock_guard lock(mutex_);
        if (!isStarted_) return;  // made but not started yet, or stopped: the connection closes
    }
    // The server keeps no reference: the connection's socket events hold it, so it outlives a
    // cancel().
    std::make_shared<ServerConnection>(std::move(connection), handler_, services_)->start();
}

}  // namespace quarnel
