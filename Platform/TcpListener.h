#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Result.h"
#include "Platform/TcpConnection.h"

namespace platform {

class TcpListener;

namespace tcp {
// How many socket loops have an accept armed for the listener now (see TcpListener.cpp); from no socket loop.
std::size_t loopsAccepting(const TcpListener& listener);
}  // namespace tcp

enum class TcpListenFailure {
    cannotCreateSockets,  // the IPv4 or the IPv6 socket could not be made
    noAddressBound,       // neither loopback address could be bound (the port is taken)
};

// Which loopback addresses a listener binds.
enum class TcpListenAddresses {
    loopbackIPv4AndIPv6,  // 127.0.0.1 and ::1: a host name "localhost" reaches it either way
    loopbackIPv4Only,     // 127.0.0.1 alone
};

// Listens on 127.0.0.1 and ::1 (IPv6 only), or on 127.0.0.1 alone, on one port. A port chosen by the system is read back from the
// IPv4 socket and the IPv6 socket is bound to it. SO_REUSEADDR is set; on Linux it does not let a second
// listener share a port that is listening, so a taken port fails. One address failing alone is no failure.
class TcpListener {
public:
    // Runs for every accepted connection, which has not started reading yet, on that connection's strand. More than
    // one socket loop accepts while connections overlap, so connections accepted on different loops meet the
    // handler side by side.
    using AcceptHandler = std::function<void(std::shared_ptr<TcpConnection>)>;

    [[nodiscard]] static Result<std::shared_ptr<TcpListener>, TcpListenFailure> listen(
        std::uint16_t port, AcceptHandler onAccept,
        TcpListenAddresses addresses = TcpListenAddresses::loopbackIPv4AndIPv6);

    ~TcpListener();  // stops
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    std::uint16_t port() const { return port_; }
    bool hasIPv4Socket() const { return hasIPv4_; }
    bool hasIPv6Socket() const { return hasIPv6_; }

    // Stops listening: once it returns, new connection attempts are refused. Accepted connections go on.
    void stop();

    struct Impl;
    TcpListener(std::shared_ptr<Impl> impl, std::uint16_t port, bool hasIPv4, bool hasIPv6);

private:
    friend std::size_t tcp::loopsAccepting(const TcpListener& listener);

    std::shared_ptr<Impl> impl_;
    std::uint16_t port_;
    bool hasIPv4_;
    bool hasIPv6_;
};

}  // namespace platform
