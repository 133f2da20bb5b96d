#include "Platform/TcpListener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/SystemLog.h"
#include "Platform/TcpInternal.h"

namespace platform {

namespace tcp {

// What every loop's acceptors of one listener share.
struct ListeningState {
    std::array<asio::ip::tcp::endpoint, 2> endpoints;  // [0] IPv4, [1] IPv6: the addresses bound, set by listen()
    std::atomic<bool> stopRequested{false};
};

// One socket loop's acceptors of a listener, on descriptors of their own for the listening sockets (dup()s: the
// sockets are the listener's, not a second listener beside it). What they accept starts on this loop.
struct LoopAcceptor : std::enable_shared_from_this<LoopAcceptor> {
    LoopAcceptor(tcp::IoLoop& servingLoop, std::shared_ptr<ListeningState> sharedState)
        : loop(servingLoop), loopUse(loop.use()), strand(loop.context().get_executor()),
          state(std::move(sharedState)) {}

    void acceptNext(asio::ip::tcp::acceptor& acceptor) {
        acceptor.async_accept(loop.context(),
                              asio::bind_executor(strand, [self = shared_from_this(), &acceptor](
                                                              std::error_code error, asio::ip::tcp::socket socket) {
                                  self->didAccept(acceptor, error, std::move(socket));
                              }));
    }

    // The accepted socket stays on this loop unless another should serve it; nothing when it cannot be handed over
    // (it is closed).
    std::optional<std::pair<tcp::IoLoop&, asio::ip::tcp::socket>> placed(asio::ip::tcp::socket socket,
                                                                         const asio::ip::tcp::endpoint& listening) {
        auto& target = loop.whereToServeAccepted();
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
        if (stopped || state->stopRequested || !acceptor.is_open()) return;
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
        const auto& listening = state->endpoints[&acceptor == &acceptors[0] ? 0 : 1];
        if (onAccept) {
            if (auto accepted = placed(std::move(socket), listening)) {
                auto connection = tcp::makeConnection(accepted->first, std::move(accepted->second), listening);
                // At once when it stays here; a socket handed to another loop meets the handler there.
                asio::dispatch(accepted->first.context().get_executor(),
                               [handler = onAccept, shared = state, connection = std::move(connection)]() mutable {
                                   if (!shared->stopRequested) (*handler)(std::move(connection));
                               });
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
    const std::shared_ptr<ListeningState> state;
    // [0] IPv4, [1] IPv6; either may be closed.
    std::array<asio::ip::tcp::acceptor, 2> acceptors{asio::ip::tcp::acceptor(loop.context()),
                                                     asio::ip::tcp::acceptor(loop.context())};
    std::shared_ptr<const TcpListener::AcceptHandler> onAccept;  // strand only after listen() has returned
    bool stopped = false;                                         // strand only
};

}  // namespace tcp

struct TcpListener::Impl {
    Impl() {
        for (auto* loop : tcp::IoLoop::all()) perLoop.push_back(std::make_shared<tcp::LoopAcceptor>(*loop, state));
    }

    // The listening sockets, bound and listening, are the first loop's acceptors; every other loop gets its own
    // descriptors for them. False when a descriptor cannot be had.
    bool shareListeningSockets() {
        auto& first = perLoop.front()->acceptors;
        for (std::size_t family = 0; family < first.size(); ++family) {
            if (!first[family].is_open()) continue;
            listeningDescriptors[family] = first[family].native_handle();
            const auto protocol = state->endpoints[family].protocol();
            for (std::size_t index = 1; index < perLoop.size(); ++index) {
                const int descriptor = ::fcntl(listeningDescriptors[family], F_DUPFD_CLOEXEC, 0);
                if (descriptor < 0) return false;
                std::error_code error;
                perLoop[index]->acceptors[family].assign(protocol, descriptor, error);
                if (error) {
                    ::close(descriptor);
                    return false;
                }
            }
        }
        return true;
    }

    void closeAll() {
        for (auto& loopAcceptor : perLoop) loopAcceptor->closeAll();
    }

    const std::shared_ptr<tcp::ListeningState> state = std::make_shared<tcp::ListeningState>();
    std::vector<std::shared_ptr<tcp::LoopAcceptor>> perLoop;  // one for each socket loop
    std::array<int, 2> listeningDescriptors{-1, -1};      // [0] IPv4, [1] IPv6: the sockets, for stop()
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
    auto& ipv4 = impl->perLoop.front()->acceptors[0];
    auto& ipv6 = impl->perLoop.front()->acceptors[1];

    std::error_code v4Error;
    std::error_code v6Error;
    const bool wantsIPv6 = addresses == TcpListenAddresses::loopbackIPv4AndIPv6;
    ipv4.open(asio::ip::tcp::v4(), v4Error);
    if (wantsIPv6) ipv6.open(asio::ip::tcp::v6(), v6Error);
    if (v4Error || v6Error) {
        impl->closeAll();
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
    if (!hasIPv4 && !hasIPv6) {
        impl->closeAll();
        return Outcome::failure(TcpListenFailure::noAddressBound);
    }

    if (hasIPv4) impl->state->endpoints[0] = ipv4.local_endpoint(ignored);
    if (hasIPv6) impl->state->endpoints[1] = ipv6.local_endpoint(ignored);
    if (!impl->shareListeningSockets()) {
        impl->closeAll();
        return Outcome::failure(TcpListenFailure::cannotCreateSockets);
    }
    const auto handler = std::make_shared<const AcceptHandler>(std::move(onAccept));
    for (auto& loopAcceptor : impl->perLoop) {
        loopAcceptor->onAccept = handler;
        asio::dispatch(loopAcceptor->strand, [loopAcceptor] {
            for (auto& acceptor : loopAcceptor->acceptors) {
                if (acceptor.is_open()) loopAcceptor->acceptNext(acceptor);
            }
        });
    }
    return Outcome::success(std::make_shared<TcpListener>(std::move(impl), port, hasIPv4, hasIPv6));
}

TcpListener::TcpListener(std::shared_ptr<Impl> impl, std::uint16_t port, bool hasIPv4, bool hasIPv6)
    : impl_(std::move(impl)), port_(port), hasIPv4_(hasIPv4), hasIPv6_(hasIPv6) {}

TcpListener::~TcpListener() {
    stop();
}

void TcpListener::stop() {
    if (!impl_) return;
    // Every loop's acceptors share the listening sockets: shutting them down here makes the kernel refuse new
    // connections before this call returns, and each loop closes its own descriptors.
    impl_->state->stopRequested = true;
    for (const int descriptor : impl_->listeningDescriptors) {
        if (descriptor >= 0) ::shutdown(descriptor, SHUT_RDWR);
    }
    for (auto& loopAcceptor : impl_->perLoop) {
        if (loopAcceptor->strand.running_in_this_thread()) {
            loopAcceptor->closeAll();
        } else {
            asio::post(loopAcceptor->strand, [loopAcceptor] { loopAcceptor->closeAll(); });
        }
    }
    impl_.reset();
}

}  // namespace platform
