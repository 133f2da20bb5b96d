#include "Platform/TcpListener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <future>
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
//
// A loop wakes for a new connection only while its descriptors are registered with it, waiting or not, so an
// acceptor is armed (registered and accepting) or not there at all. Accepts are made natively on the descriptors;
// the registration serves only to wait for the next connection when none is queued. The first loop's acceptor is armed from
// listen() to stop() and re-arms after every accept: it is the one that is never disarmed, so the port is always
// served whatever the others do. When it accepts while any loop serves a connection, it asks the other loops to
// arm theirs; each of those disarms (lets go of its registration, keeping its descriptors) once no loop serves a
// connection any more.
struct LoopAcceptor : std::enable_shared_from_this<LoopAcceptor> {
    LoopAcceptor(tcp::IoLoop& servingLoop, std::shared_ptr<ListeningState> sharedState, bool isFirst)
        : loop(servingLoop), alwaysArmedUse(isFirst ? loop.use() : nullptr), strand(loop.context().get_executor()),
          state(std::move(sharedState)), alwaysArmed(isFirst) {}

    ~LoopAcceptor() { closeDescriptors(); }

    // Registers this loop's descriptors with the loop: false when one cannot be.
    bool registerDescriptors() {
        for (std::size_t family = 0; family < descriptors.size(); ++family) {
            if (descriptors[family] < 0) continue;
            std::error_code error;
            acceptors[family].assign(state->endpoints[family].protocol(), descriptors[family], error);
            if (!error) acceptors[family].non_blocking(true, error);
            if (error) {
                unregisterDescriptors();
                return false;
            }
        }
        return true;
    }

    // The descriptors stay this acceptor's; a pending accept ends with operation_aborted.
    void unregisterDescriptors() {
        for (auto& acceptor : acceptors) {
            std::error_code ignored;
            if (acceptor.is_open()) acceptor.release(ignored);
        }
    }

    // Strand only, like everything below. `registered`: the first loop's descriptors, registered by listen().
    // `use`: the loop's, kept while armed (the first loop's acceptor keeps one for good).
    void arm(bool registered = false, std::shared_ptr<void> use = nullptr) {
        if (stopped || armed || state->stopRequested) return;
        if (!registered && !registerDescriptors()) {
            armRequested = false;
            return;
        }
        armed = true;
        armedUse = std::move(use);
        ++arming;
        for (std::size_t family = 0; family < acceptors.size(); ++family) {
            if (acceptors[family].is_open()) acceptNext(family);
        }
        if (alwaysArmed) return;
        loop.whenEveryLoopIsIdle([weak = weak_from_this(), which = arming] {
            if (auto self = weak.lock()) self->disarm(which);
        });
    }

    void disarm(std::uint64_t which) {
        if (alwaysArmed || !armed || which != arming) return;
        unregisterDescriptors();
        armed = false;
        armRequested = false;
        // A loop whose acceptor rests keeps no thread for it.
        armedUse.reset();
    }

    // Asks every other loop to arm its acceptor; from the first loop's strand.
    void armOthers() {
        for (const auto& other : others) {
            if (!other->armRequested.exchange(true)) {
                asio::post(other->strand,
                           [other, use = other->loop.use()]() mutable { other->arm(false, std::move(use)); });
            }
        }
    }

    // One accept's outcome: a connection, nothing queued, or a failure.
    struct Accepted {
        std::optional<tcp::SocketDescriptor> socket;
        Bytes peerAddress;       // the peer's socket address, read by the accept itself
        std::error_code failure;  // neither a connection nor nothing queued
    };

    // Takes a queued connection without waiting, natively: the socket comes non-blocking and close-on-exec, with the
    // peer's address, and is registered with no loop. A connection given up before it was taken counts as nothing
    // queued.
    Accepted acceptNow(std::size_t family) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int descriptor = -1;
        do {
            length = sizeof peer;
            descriptor = ::accept4(descriptors[family], reinterpret_cast<sockaddr*>(&peer), &length,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
        } while (descriptor < 0 && errno == EINTR);
        Accepted accepted;
        if (descriptor >= 0) {
            accepted.socket.emplace(descriptor, state->endpoints[family].protocol());
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&peer);
            accepted.peerAddress.assign(bytes, bytes + std::min<std::size_t>(length, sizeof peer));
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EPROTO) {
            accepted.failure = std::error_code(errno, std::system_category());
        }
        return accepted;
    }

    // The next connection is taken at once when one is queued, as one often is behind the one just served, and
    // otherwise once the listening socket is readable. One taken at once is served after this call, like a
    // connection that was waited for, so a long queue is served one handler at a time, between the loop's other
    // events.
    void acceptNext(std::size_t family) {
        auto accepted = acceptNow(family);
        if (!accepted.socket && !accepted.failure) return waitForConnection(family);
        asio::post(strand, [self = shared_from_this(), family, accepting = arming,
                            accepted = std::move(accepted)]() mutable {
            self->didAccept(family, accepting, std::move(accepted), true);
        });
    }

    void waitForConnection(std::size_t family) {
        acceptors[family].async_wait(
            asio::socket_base::wait_read,
            asio::bind_executor(strand, [self = shared_from_this(), family, accepting = arming](std::error_code error) {
                self->didBecomeAcceptable(family, accepting, error);
            }));
    }

    void didBecomeAcceptable(std::size_t family, std::uint64_t accepting, std::error_code error) {
        if (stopped || state->stopRequested || error == asio::error::operation_aborted) return;
        if (!armed || accepting != arming) return;
        auto accepted = error ? Accepted{.socket = {}, .peerAddress = {}, .failure = error} : acceptNow(family);
        // Another loop's acceptor took it first.
        if (!accepted.socket && !accepted.failure) return waitForConnection(family);
        didAccept(family, accepting, std::move(accepted), false);
    }

    // Once an accept has found its connection queued: a second one queued behind it, taken here, or nothing.
    std::optional<Accepted> queuedBehind(std::size_t family) {
        auto accepted = acceptNow(family);
        if (!accepted.socket) return std::nullopt;
        return accepted;
    }

    // Serves the connection on this loop unless another should (the accepted socket has never been registered with
    // this one, so nothing moves). `loopIsBehind`: connections were queued for this loop faster than it serves them.
    void serve(std::size_t family, Accepted accepted, bool loopIsBehind) {
        if (!onAccept) return;
        auto& target = loop.whereToServeAccepted();
        auto connection = tcp::makeConnection(target, std::move(*accepted.socket), listeningAddresses[family],
                                              std::move(accepted.peerAddress), loopIsBehind);
        // At once when it stays here; a socket handed to another loop meets the handler there.
        asio::dispatch(target.context().get_executor(),
                       [handler = onAccept, shared = state, connection = std::move(connection)]() mutable {
                           if (!shared->stopRequested) tcp::handOver(std::move(connection), *handler);
                       });
    }

    // `accepting`: the arming the accept was started under; `wasQueued`: the connection was taken at once rather
    // than waited for. A connection accepted just before a disarm is served all the same; only the current arming
    // accepts again.
    void didAccept(std::size_t family, std::uint64_t accepting, Accepted accepted, bool wasQueued) {
        if (stopped || state->stopRequested) return;
        const bool current = armed && accepting == arming;
        if (accepted.failure) {
            if (!current) return;
            // Out of descriptors, or another failure of the listening socket: try again shortly rather than spin.
            SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "platform.tcp",
                             "accept failed: " + accepted.failure.message());
            auto timer = std::make_shared<asio::steady_timer>(strand, std::chrono::milliseconds(100));
            timer->async_wait([self = shared_from_this(), timer, family, accepting](std::error_code) {
                if (!self->stopped && self->armed && self->arming == accepting) self->acceptNext(family);
            });
            return;
        }
        // A connection is usually served whole, its sending side ended, before the next accept, so the loops'
        // counts alone would not see connections overlap while one loop serves them one after another. The queue
        // does: one client at a time has at most one connection queued, so a second one queued behind the first
        // means connections come faster than this loop serves them. Those two then count until they close, and
        // the second goes where the counts place it, which brings the other loops in.
        auto behind = wasQueued && current ? queuedBehind(family) : std::nullopt;
        if (alwaysArmed && (behind || tcp::IoLoop::connectionsEverywhere() > 0)) armOthers();
        serve(family, std::move(accepted), behind.has_value());
        if (behind) serve(family, std::move(*behind), true);
        if (current) acceptNext(family);
    }

    // Answers the handler it held.
    std::shared_ptr<const TcpListener::AcceptHandler> closeAll() {
        stopped = true;
        armed = false;
        armedUse.reset();
        auto handler = std::exchange(onAccept, nullptr);
        closeDescriptors();
        return handler;
    }

    // Closes this loop's descriptors, through the acceptor that holds them while armed.
    void closeDescriptors() {
        for (std::size_t family = 0; family < descriptors.size(); ++family) {
            std::error_code ignored;
            if (acceptors[family].is_open()) {
                acceptors[family].close(ignored);
            } else if (descriptors[family] >= 0) {
                ::close(descriptors[family]);
            }
            descriptors[family] = -1;
        }
    }

    tcp::IoLoop& loop;
    const std::shared_ptr<void> alwaysArmedUse;  // the first loop's: its thread runs while the listener lives
    std::shared_ptr<void> armedUse;              // strand only: any other loop's, while its acceptor is armed
    tcp::Strand strand;
    const std::shared_ptr<ListeningState> state;
    std::array<Bytes, 2> listeningAddresses;  // [0] IPv4, [1] IPv6: the bound addresses as sockaddr bytes
    const bool alwaysArmed;  // the first loop's
    // [0] IPv4, [1] IPv6: this loop's descriptors for the listening sockets (-1: that address is not bound), and
    // the acceptors that hold them while armed.
    std::array<int, 2> descriptors{-1, -1};
    std::array<asio::ip::tcp::acceptor, 2> acceptors{asio::ip::tcp::acceptor(loop.context()),
                                                     asio::ip::tcp::acceptor(loop.context())};
    std::vector<std::shared_ptr<LoopAcceptor>> others;           // the first loop's only: every other loop's
    std::shared_ptr<const TcpListener::AcceptHandler> onAccept;  // strand only after listen() has returned
    std::atomic<bool> armRequested{false};  // asked to arm and not disarmed since, so not asked again
    bool stopped = false;                   // strand only
    bool armed = false;                     // strand only
    std::uint64_t arming = 0;               // strand only: counts the armings
};

}  // namespace tcp

struct TcpListener::Impl {
    Impl() {
        const auto& loops = tcp::IoLoop::all();
        for (std::size_t index = 0; index < loops.size(); ++index) {
            perLoop.push_back(std::make_shared<tcp::LoopAcceptor>(*loops[index], state, index == 0));
        }
        perLoop.front()->others.assign(perLoop.begin() + 1, perLoop.end());
    }

    ~Impl() {
        for (const int descriptor : listeningDescriptors) {
            if (descriptor >= 0) ::close(descriptor);
        }
    }

    // Every loop gets its own descriptors for the bound sockets, and the first loop's are registered with it.
    // False when a descriptor cannot be had.
    bool shareListeningSockets() {
        for (std::size_t family = 0; family < listeningDescriptors.size(); ++family) {
            if (listeningDescriptors[family] < 0) continue;
            for (auto& loopAcceptor : perLoop) {
                const int descriptor = ::fcntl(listeningDescriptors[family], F_DUPFD_CLOEXEC, 0);
                if (descriptor < 0) return false;
                loopAcceptor->descriptors[family] = descriptor;
            }
        }
        return perLoop.front()->registerDescriptors();
    }

    void closeAll() {
        for (auto& loopAcceptor : perLoop) loopAcceptor->closeAll();
    }

    const std::shared_ptr<tcp::ListeningState> state = std::make_shared<tcp::ListeningState>();
    std::vector<std::shared_ptr<tcp::LoopAcceptor>> perLoop;  // one for each socket loop, the first loop's first
    // [0] IPv4, [1] IPv6: the bound sockets themselves, registered with no loop; shut down by stop().
    std::array<int, 2> listeningDescriptors{-1, -1};
};

std::size_t tcp::loopsAccepting(const TcpListener& listener) {
    if (!listener.impl_) return 0;
    std::size_t accepting = 0;
    for (auto& loopAcceptor : listener.impl_->perLoop) {
        std::promise<bool> armed;
        asio::dispatch(loopAcceptor->strand,
                       [&, use = loopAcceptor->loop.use()] { armed.set_value(loopAcceptor->armed); });
        if (armed.get_future().get()) ++accepting;
    }
    return accepting;
}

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
    // Made on the first loop's context, and let go of once bound: every loop's acceptors use descriptors of their
    // own for them.
    auto& context = tcp::IoLoop::all().front()->context();
    asio::ip::tcp::acceptor ipv4(context);
    asio::ip::tcp::acceptor ipv6(context);

    std::error_code v4Error;
    std::error_code v6Error;
    const bool wantsIPv6 = addresses == TcpListenAddresses::loopbackIPv4AndIPv6;
    ipv4.open(asio::ip::tcp::v4(), v4Error);
    if (wantsIPv6) ipv6.open(asio::ip::tcp::v6(), v6Error);
    if (v4Error || v6Error) return Outcome::failure(TcpListenFailure::cannotCreateSockets);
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

    for (const std::size_t family : {0U, 1U}) {
        auto& bound = family == 0 ? ipv4 : ipv6;
        if (!bound.is_open()) continue;
        impl->state->endpoints[family] = bound.local_endpoint(ignored);
        std::error_code error;
        impl->listeningDescriptors[family] = bound.release(error);
        if (error) return Outcome::failure(TcpListenFailure::cannotCreateSockets);
    }
    if (!impl->shareListeningSockets()) {
        impl->closeAll();
        return Outcome::failure(TcpListenFailure::cannotCreateSockets);
    }
    const auto handler = std::make_shared<const AcceptHandler>(std::move(onAccept));
    for (auto& loopAcceptor : impl->perLoop) {
        loopAcceptor->onAccept = handler;
        for (const std::size_t family : {0U, 1U}) {
            const auto& endpoint = impl->state->endpoints[family];
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(endpoint.data());
            loopAcceptor->listeningAddresses[family].assign(bytes, bytes + endpoint.size());
        }
    }
    asio::dispatch(impl->perLoop.front()->strand, [first = impl->perLoop.front()] { first->arm(true); });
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
    // connections before this call returns, and each loop closes its own descriptors (the bound ones go with the
    // listener's state).
    impl_->state->stopRequested = true;
    for (const int descriptor : impl_->listeningDescriptors) {
        if (descriptor >= 0) ::shutdown(descriptor, SHUT_RDWR);
    }
    for (auto& loopAcceptor : impl_->perLoop) {
        if (loopAcceptor->strand.running_in_this_thread()) {
            loopAcceptor->closeAll();
        } else {
            // A resting loop that has no thread has its descriptors closed here rather than be given one for it;
            // the handler it held is let go of outside the loop's lock.
            std::shared_ptr<const AcceptHandler> dropped;
            if (!loopAcceptor->loop.runHereIfNoThread([&] { dropped = loopAcceptor->closeAll(); })) {
                asio::post(loopAcceptor->strand,
                           [loopAcceptor, use = loopAcceptor->loop.use()] { loopAcceptor->closeAll(); });
            }
        }
    }
    impl_.reset();
}

}  // namespace platform
