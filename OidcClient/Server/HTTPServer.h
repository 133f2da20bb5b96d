#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "OidcClient/Server/HTTPConnection.h"
#include "OidcClient/Server/TCPServer.h"
#include "Platform/HttpRequestParser.h"

namespace velk::oidc {

class HTTPServer;

// Notices of an HTTP server, on the main queue. Its delegate, when it is also an HTTPConnectionDelegate, becomes
// the delegate of every connection the server makes from then on.
class HTTPServerDelegate : public TCPServerDelegate {
public:
    virtual void didMakeNewConnection(HTTPServer& server, const std::shared_ptr<HTTPConnection>& connection) {
        (void)server, (void)connection;
    }
};

// A TCP server that makes one HTTPConnection per accepted connection and keeps it until it is invalidated.
// Releasing the server releases its connections, which close. Made with std::make_shared.
class HTTPServer : public TCPServer {
public:
    // Makes the connections (HTTPConnection by default); a subclass of HTTPConnection can stand in.
    using ConnectionClass = std::function<std::shared_ptr<HTTPConnection>(
        std::optional<platform::Bytes> peerAddress, std::shared_ptr<platform::TcpConnection> connection,
        std::weak_ptr<HTTPServer> server, platform::HttpServerLimits limits)>;

    HTTPServer();
    ~HTTPServer() override;

    const ConnectionClass& connectionClass() const;
    void setConnectionClass(ConnectionClass connectionClass);
    // The limits of connections made from now on.
    const platform::HttpServerLimits& limits() const;
    void setLimits(platform::HttpServerLimits limits);

    // Any thread.
    void removeConnection(const HTTPConnection& connection);
    std::vector<std::shared_ptr<HTTPConnection>> connections() const;

protected:
    void handleNewConnection(const std::optional<platform::Bytes>& peerAddress,
                             std::shared_ptr<platform::TcpConnection> connection) override;

private:
    ConnectionClass connectionClass_;
    platform::HttpServerLimits limits_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<HTTPConnection>> connections_;  // guarded by mutex_
};

}  // namespace velk::oidc
