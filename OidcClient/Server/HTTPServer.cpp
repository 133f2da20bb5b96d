/*
 * Turns each accepted TCP connection into an HTTPConnection, lists it so that it stays alive,
 * gives it a delegate and opens it. Configuration is checked to be on the main queue; the list
 * alone is shared with other threads, under mutex_, because a connection takes itself off from
 * wherever it is invalidated.
 */
#include "OidcClient/Server/HTTPServer.h"

#include <algorithm>

namespace velk::oidc {

HTTPServer::HTTPServer()
    : connectionClass_([](std::optional<platform::Bytes> peerAddress, std::shared_ptr<platform::TcpConnection> connection,
                          std::weak_ptr<HTTPServer> server, platform::HttpServerLimits limits) {
          return std::make_shared<HTTPConnection>(std::move(peerAddress), std::move(connection), std::move(server),
                                                  limits);
      }) {}

HTTPServer::~HTTPServer() {
    // Connections leave outside the lock: each one's invalidation asks this server to remove it.
    std::vector<std::shared_ptr<HTTPConnection>> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(connections_);
    }
}

const HTTPServer::ConnectionClass& HTTPServer::connectionClass() const {
    onMain_.check();
    return connectionClass_;
}

void HTTPServer::setConnectionClass(ConnectionClass connectionClass) {
    onMain_.check();
    connectionClass_ = std::move(connectionClass);
}

const platform::HttpServerLimits& HTTPServer::limits() const {
    onMain_.check();
    return limits_;
}

void HTTPServer::setLimits(platform::HttpServerLimits limits) {
    onMain_.check();
    limits_ = limits;
}

// Matches by address; a connection that is no longer listed is left alone.
void HTTPServer::removeConnection(const HTTPConnection& connection) {
    std::shared_ptr<HTTPConnection> removed;  // released after the lock
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [&](const auto& held) { return held.get() == &connection; });
    if (it == connections_.end()) return;
    removed = std::move(*it);
    connections_.erase(it);
}

std::vector<std::shared_ptr<HTTPConnection>> HTTPServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void HTTPServer::handleNewConnection(const std::optional<platform::Bytes>& peerAddress,
                                     std::shared_ptr<platform::TcpConnection> connection) {
    onMain_.check();
    const auto self = std::static_pointer_cast<HTTPServer>(shared_from_this());
    auto made = connectionClass_(peerAddress, std::move(connection), self, limits_);
    if (!made) return;
    {
        std::lock_guard lock(mutex_);
        // Listed before it is opened: a connection that closed at once would otherwise ask for its
        // removal too early, find nothing, and then stay in the list.
        connections_.push_back(made);
    }
    const auto serverDelegate = delegate().lock();
    // The cast gives an empty pointer when the server's delegate is not also an
    // HTTPConnectionDelegate. It is set before open so that the first request already finds it.
    made->setDelegate(std::dynamic_pointer_cast<HTTPConnectionDelegate>(serverDelegate));
    made->open();
    if (const auto delegate = std::dynamic_pointer_cast<HTTPServerDelegate>(serverDelegate)) {
        delegate->didMakeNewConnection(*this, made);
    }
}

}  // namespace velk::oidc
