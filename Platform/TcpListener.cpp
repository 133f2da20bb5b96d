#include "Platform/TcpListener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "Platform/SystemLog.h"
#include "Platform/TcpInternal.h"

namespace platform {

struct TcpListener::Impl : std::enable_shared_from_this<TcpListener::Impl> {
    Impl()
        : loop(tcp::IoLoop::leastUsed()), loopUse(loop.use()),
          strand(loop.context().get_executor()) {}

    void acceptNext(asio::ip::tcp::acceptor& acceptor) {
        acceptor.async_accept(loop.context(),
                              asio::bind_executor(strand, [self = shared_from_this(), &acceptor](
                                                              std::error_code error, asio::ip::tcp::socket socket) {
                                  self->didAccept(acceptor, error, std::move(socket));
                              }));
    }

    // The accepted socket goes to the loop with the fewest connections now, this listener's own on a tie, and stays
    // there. Nothing when it cannot be handed over (it is closed).
    std::optional<std::pair<tcp::IoLoop&, asio::ip::tcp::socket>> placed(asio::ip::tcp::socket socket,
                                                                         const asio::ip::tcp::endpoint& listening) {
        auto& target = tcp::IoLoop::leastUsed(&loop);
        if (&target == &loop) return std::pair<tcp::IoLoop&, asio::ip::tcp::socket>(target, std::move(socket));
        std::error_code error;
        const auto descriptor = socket.release(error);
        if (error) return std::nullopt;
        asio::ip::tcp::socket moved(target.context());
        moved.assign(listening.protocol(), descriptor, error);
        if (error) {
            ::close(descriptor);
            return std::nullopt;
        }
        return std::pair<tcp::IoLoop&, asio::ip::tcp::socket>(target, std::move(moved));
    }

    void didAccept(asio::ip::tcp::acceptor& acceptor, std::error_code error, asio::ip::tcp::socket socket) {
        if (stopped || stopRequested || !acceptor.is_open()) return;
        if (error == asio::error::operation_aborted) return;
        if (error) {
            // Out of descriptors, or the peer gave up before the accept: try again shortly rather than spin.
            SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "platform.tcp",
                             "accept failed: " + error.message());
            auto timer = std::make_shared<asio::steady_timer>(strand, std::chrono::milliseconds(100));
            timer->async_wait([self = shared_from_this(), timer, &acceptor](std::error_code) {
                if (!self->stopped) self->acceptNext(acceptor);
            });
            return;
        }
        const auto& listening = endpoints[&acceptor == &acceptors[0] ? 0 : 1];
        if (onAccept) {
            if (auto accepted = placed(std::move(socket), listening)) {
                onAccept(tcp::makeConnection(accepted->first, std::move(accepted->second), listening));
            }
        }
        acceptNext(acceptor);
    }

    void closeAll() {
        stopped = true;
        onAccept = nullptr;
        std::error_code ignored;
        for (auto& acceptor : acceptors) acceptor.close(ignored);
    }

    tcp::IoLoop& loop;
    std::shared_ptr<void> loopUse;
    tcp::Strand strand;
    // [0] IPv4, [1] IPv6; either may be closed.
    std::array<asio::ip::tcp::acceptor, 2> acceptors{asio::ip::tcp::acceptor(loop.context()),
                                                     asio::ip::tcp::acceptor(loop.context())};
    std::array<asio::ip::tcp::endpoint, 2> endpoints;  // the addresses the acceptors are bound to, set by listen()
    AcceptHandler onAccept;  // strand only after listen() has returned
    bool stopped = false;    // strand only
    std::atomic<bool> stopRequested{false};
};

namespace {

// Binds and listens; on failure the socket is closed and stays out of the way.
bool bindAndListen(asio::ip::tcp::acceptor& acceptor, const asio::ip::address& address, std::uint16_t port) {
    std::error_code error;
    acceptor.bind(asio::ip::tcp::endpoint(address, port), error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) acceptor.close(error);
    return acceptor.is_open();
}

}  // namespace

Result<std::shared_ptr<TcpListener>, TcpListenFailure> TcpListener::listen(std::uint16_t port,
                                                                           AcceptHandler onAccept,
                                                                           TcpListenAddresses addresses) {
    using Outcome = Result<std::shared_ptr<TcpListener>, TcpListenFailure>;
    auto impl = std::make_shared<Impl>();
    auto& ipv4 = impl->acceptors[0];
    auto& ipv6 = impl->acceptors[1];

    std::error_code v4Error;
    std::error_code v6Error;
    const bool wantsIPv6 = addresses == TcpListenAddresses::loopbackIPv4AndIPv6;
    ipv4.open(asio::ip::tcp::v4(), v4Error);
    if (wantsIPv6) ipv6.open(asio::ip::tcp::v6(), v6Error);
    if (v4Error || v6Error) {
        std::error_code ignored;
        ipv4.close(ignored);
        ipv6.close(ignored);
        return Outcome::failure(TcpListenFailure::cannotCreateSockets);
    }
    std::error_code ignored;
    ipv4.set_option(asio::socket_base::reuse_address(true), ignored);
    if (wantsIPv6) {
        ipv6.set_option(asio::socket_base::reuse_address(true), ignored);
        ipv6.set_option(asio::ip::v6_only(true), ignored);
    }

    const bool hasIPv4 = bindAndListen(ipv4, asio::ip::address_v4::loopback(), port);
    if (hasIPv4 && port == 0) port = ipv4.local_endpoint(ignored).port();
    const bool hasIPv6 = wantsIPv6 && bindAndListen(ipv6, asio::ip::address_v6::loopback(), port);
    if (hasIPv6 && port == 0) port = ipv6.local_endpoint(ignored).port();
    if (!hasIPv4 && !hasIPv6) return Outcome::failure(TcpListenFailure::noAddressBound);

    if (hasIPv4) impl->endpoints[0] = ipv4.local_endpoint(ignored);
    if (hasIPv6) impl->endpoints[1] = ipv6.local_endpoint(ignored);
    impl->onAccept = std::move(onAccept);
    asio::dispatch(impl->strand, [impl] {
        for (auto& acceptor : impl->acceptors) {
            if (acceptor.is_open()) impl->acceptNext(acceptor);
        }
    });
    return Outcome::success(std::make_shared<TcpListener>(std::move(impl), port, hasIPv4, hasIPv6));
}

TcpListener::TcpListener(std::shared_ptr<Impl> impl, std::uint16_t port, bool hasIPv4, bool hasIPv6)
    : impl_(std::move(impl)), port_(port), hasIPv4_(hasIPv4), hasIPv6_(hasIPv6) {}

TcpListener::~TcpListener() {
    stop();
}

void TcpListener::stop() {
    if (!impl_) return;
    if (impl_->strand.running_in_this_thread()) {
        impl_->closeAll();
    } else {
        // The acceptors belong to the strand; shutting the descriptors down here makes the kernel refuse new
        // connections before this call returns, and the strand closes them.
        impl_->stopRequested = true;
        for (auto& acceptor : impl_->acceptors) ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        asio::post(impl_->strand, [impl = impl_] { impl->closeAll(); });
    }
    impl_.reset();
}

}  // namespace platform
