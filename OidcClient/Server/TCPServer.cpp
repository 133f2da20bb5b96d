/*
 * Owns a loopback listener and, when a service type is set, its publication, and hands accepted
 * connections over on the main queue. A start first stops what was running, then listens, records
 * the bound port and publishes it; handleNewConnection is the point where a subclass takes over.
 * There is no lock, as the state belongs to the main queue.
 */
#include "OidcClient/Server/TCPServer.h"

#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"
#include "Platform/NetService.h"
#include "Platform/TcpListener.h"

namespace velk::oidc {

TCPServer::TCPServer() : onMain_(platform::DispatchQueue::main()) {}

// Does the work of stop without its queue check; the publication ends before the listener does.
TCPServer::~TCPServer() {
    netService_.reset();
    if (listener_) listener_->stop();
}

std::weak_ptr<TCPServerDelegate> TCPServer::delegate() const {
    onMain_.check();
    return delegate_;
}

void TCPServer::setDelegate(std::weak_ptr<TCPServerDelegate> delegate) {
    onMain_.check();
    delegate_ = std::move(delegate);
}

std::uint16_t TCPServer::port() const {
    onMain_.check();
    return port_;
}

void TCPServer::setPort(std::uint16_t port) {
    onMain_.check();
    port_ = port;
}

platform::Result<void, platform::Error> TCPServer::start() {
    onMain_.check();
    using Outcome = platform::Result<void, platform::Error>;
    stop();
    auto listened = platform::TcpListener::listen(
        port_, platform::bindToOwner(weak_from_this(), platform::DispatchQueue::main(),
                                     [](TCPServer& self, std::shared_ptr<platform::TcpConnection> connection) {
                                         if (!self.listener_) return;  // stopped meanwhile: the connection closes
                                         // Read before the connection is moved into the call.
                                         const auto peerAddress = connection->peerAddress();
                                         self.handleNewConnection(peerAddress, std::move(connection));
                                     }));
    if (listened.isFailure()) {
        const auto code = listened.error() == platform::TcpListenFailure::cannotCreateSockets
                              ? TCPServerErrorCode::noSocketsAvailable
                              : TCPServerErrorCode::couldNotBindToAnyAddress;
        return Outcome::failure(platform::Error(TCPServerErrorDomain, code));
    }
    listener_ = std::move(listened).value();
    // Replaces a requested 0 with the real port, which is also the one published. A second start
    // then asks for the same port again unless setPort(0) comes first.
    port_ = listener_->port();

    if (type_) {
        netService_ = platform::NetService::publish(domain_.value_or(""), *type_, name_, port_);
    }
    return Outcome::success();
}

bool TCPServer::stop() {
    onMain_.check();
    netService_.reset();
    if (listener_) listener_->stop();
    listener_.reset();
    return true;
}

// False before a start and after a stop, when there is no listener.
bool TCPServer::hasIPv4Socket() const {
    onMain_.check();
    return listener_ && listener_->hasIPv4Socket();
}

bool TCPServer::hasIPv6Socket() const {
    onMain_.check();
    return listener_ && listener_->hasIPv6Socket();
}

void TCPServer::handleNewConnection(const std::optional<platform::Bytes>& peerAddress,
                                    std::shared_ptr<platform::TcpConnection> connection) {
    onMain_.check();
    // Without a delegate, nothing here keeps the connection.
    if (const auto delegate = delegate_.lock()) delegate->didReceiveConnection(*this, peerAddress, connection);
}

}  // namespace velk::oidc
