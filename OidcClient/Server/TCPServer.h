#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/Result.h"
#include "Platform/TcpConnection.h"
#include "Platform/ThreadChecks.h"

namespace platform {
class NetService;
class TcpListener;
}  // namespace platform

namespace velk::oidc {

inline constexpr const char* TCPServerErrorDomain = "TCPServerErrorDomain";

namespace TCPServerErrorCode {
inline constexpr std::int64_t couldNotBindToAnyAddress = 1;  // neither loopback address could be bound
inline constexpr std::int64_t noSocketsAvailable = 3;        // the sockets could not be made
}  // namespace TCPServerErrorCode

class TCPServer;

// Notices of a TCP server, on the main queue. Every call is optional.
class TCPServerDelegate {
public:
    virtual ~TCPServerDelegate() = default;
    // For every accepted connection of a plain TCPServer (an HTTPServer makes its own connections instead).
    virtual void didReceiveConnection(TCPServer& server, const std::optional<platform::Bytes>& peerAddress,
                                      const std::shared_ptr<platform::TcpConnection>& connection) {
        (void)server, (void)peerAddress, (void)connection;
    }
};

// Listens on 127.0.0.1 and ::1 on one port. Lives on the main queue: it is started and stopped there, and
// accepted connections are handed over there. Made with std::make_shared.
class TCPServer : public std::enable_shared_from_this<TCPServer> {
public:
    TCPServer();
    virtual ~TCPServer();  // stops
    TCPServer(const TCPServer&) = delete;
    TCPServer& operator=(const TCPServer&) = delete;

    std::weak_ptr<TCPServerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TCPServerDelegate> delegate);

    // Service publishing: nothing is published while type is absent. An absent domain is the default one; an
    // absent name is the host's own.
    const std::optional<std::string>& domain() const { return domain_; }
    void setDomain(std::optional<std::string> domain) { domain_ = std::move(domain); }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    const std::optional<std::string>& type() const { return type_; }
    void setType(std::optional<std::string> type) { type_ = std::move(type); }

    // 0 asks the system for a port; after a start the bound port.
    std::uint16_t port() const;
    void setPort(std::uint16_t port);

    // Fails with TCPServerErrorDomain: 3 when the sockets cannot be made, 1 when neither address can be bound.
    [[nodiscard]] platform::Result<void, platform::Error> start();
    // Closes the listening sockets and ends the publication; accepted connections go on. Always true.
    bool stop();

    bool hasIPv4Socket() const;
    bool hasIPv6Socket() const;

protected:
    // For every accepted connection, on the main queue.
    virtual void handleNewConnection(const std::optional<platform::Bytes>& peerAddress,
                                     std::shared_ptr<platform::TcpConnection> connection);

    const platform::SequenceChecker onMain_;

private:
    std::weak_ptr<TCPServerDelegate> delegate_;
    std::optional<std::string> domain_;
    std::optional<std::string> name_;
    std::optional<std::string> type_;
    std::uint16_t port_ = 0;
    std::shared_ptr<platform::TcpListener> listener_;
    std::unique_ptr<platform::NetService> netService_;
};

}  // namespace velk::oidc
