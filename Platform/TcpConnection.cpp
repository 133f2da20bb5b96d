#include "Platform/TcpConnection.h"

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/TcpInternal.h"

namespace platform {

namespace {
constexpr std::size_t kReadChunk = 16 * 1024;
}

namespace tcp {

// The idle deadlines of every connection, on the dispatch clock, behind one scheduled wake-up: a connection that
// starts, stops or moves its timer touches only this table, and the clock's scheduler and the pool see one
// wake-up for the earliest deadline instead of one per timer. A due connection is closed on its own strand.
class IdleDeadlines {
public:
    using TimePoint = DispatchClock::TimePoint;
    using Close = std::function<void(std::uint64_t generation)>;
    using Key = std::pair<TimePoint, std::uint64_t>;  // the deadline, then the entry's serial number

    static IdleDeadlines& shared() {
        // Never destroyed: a wake-up may still come while the process exits.
        static auto* const deadlines = new IdleDeadlines();
        return *deadlines;
    }

    // The entry replaces `previous` (when given and not yet due); the answer names it for remove().
    Key add(std::optional<Key> previous, std::chrono::nanoseconds timeout, std::uint64_t generation, Close close) {
        const auto clock = DispatchClock::current();
        std::lock_guard lock(mutex_);
        if (previous) entries_.erase(*previous);
        const auto deadline = clock->now() + timeout;
        const Key key{deadline, nextSerial_++};
        entries_.emplace(key, std::make_pair(generation, std::move(close)));
        // A wake-up on another clock (a test's, since replaced) may never come: it does not count.
        if (!wakeUp_ || deadline < *wakeUp_ || wakeUpClock_ != clock) scheduleLocked(clock, deadline);
        return key;
    }

    // Nothing when the entry has already been due.
    void remove(const Key& key) {
        std::lock_guard lock(mutex_);
        entries_.erase(key);
    }

private:
    void scheduleLocked(const std::shared_ptr<DispatchClock>& clock, TimePoint deadline) {
        wakeUp_ = deadline;
        wakeUpClock_ = clock;
        DispatchQueue::global()->asyncAfter(deadline - clock->now(),
                                            [this, serial = ++wakeUpSerial_] { fireDue(serial); });
    }

    // Only the latest wake-up counts: it is never later than an earlier one that was replaced.
    void fireDue(std::uint64_t serial) {
        std::vector<std::pair<std::uint64_t, Close>> due;
        {
            std::lock_guard lock(mutex_);
            if (serial != wakeUpSerial_) return;
            const auto clock = DispatchClock::current();
            const auto now = clock->now();
            const auto end = entries_.upper_bound(Key{now, UINT64_MAX});
            for (auto entry = entries_.begin(); entry != end; ++entry) due.push_back(std::move(entry->second));
            entries_.erase(entries_.begin(), end);
            wakeUp_.reset();
            if (!entries_.empty()) scheduleLocked(clock, entries_.begin()->first.first);
        }
        for (auto& [generation, close] : due) close(generation);
    }

    std::mutex mutex_;
    std::map<Key, std::pair<std::uint64_t, Close>> entries_;  // guarded by mutex_
    std::uint64_t nextSerial_ = 0;                            // guarded by mutex_
    std::optional<TimePoint> wakeUp_;            // guarded by mutex_: the earliest wake-up scheduled
    std::shared_ptr<DispatchClock> wakeUpClock_; // guarded by mutex_: the clock it was scheduled on
    std::uint64_t wakeUpSerial_ = 0;             // guarded by mutex_: the scheduled wake-up's number
};

}  // namespace tcp

// Everything below runs on the strand, except construction, the idle timer and the posting wrappers of
// TcpConnection.
struct TcpConnection::Impl : std::enable_shared_from_this<TcpConnection::Impl> {
    struct PendingWrite {
        Bytes bytes;
        std::function<void()> written;
    };

    Impl(tcp::IoLoop& loop, asio::ip::tcp::socket s, std::optional<Bytes> peer, std::optional<Bytes> local)
        : loopUse(loop.use()), counted(loop.countConnection()), strand(loop.context().get_executor()), socket(std::move(s)),
          peerAddress(std::move(peer)), localAddress(std::move(local)) {
        std::error_code ignored;
        socket.non_blocking(true, ignored);
    }

    template <class F>
    void onStrand(F&& work) {
        asio::dispatch(strand, [self = shared_from_this(), work = std::forward<F>(work)]() mutable { work(*self); });
    }

    void startReading(Events e) {
        if (closed) return;
        events = std::move(e);
        readMore();
    }

    // Waits until the socket is readable and reads then, into the loop thread's one buffer: an idle connection
    // holds no read buffer of its own.
    void readMore() {
        if (closed || reading || peerDone || (paused && !draining)) return;
        reading = true;
        socket.async_wait(asio::socket_base::wait_read,
                          asio::bind_executor(strand, [self = shared_from_this()](std::error_code error) {
                              self->didBecomeReadable(error);
                          }));
    }

    void didBecomeReadable(std::error_code error) {
        reading = false;
        if (closed) return;
        if (error) return closeNow();
        thread_local std::array<std::uint8_t, kReadChunk> buffer;
        const std::size_t count = socket.read_some(asio::buffer(buffer), error);
        if (error == asio::error::would_block || error == asio::error::try_again) return readMore();
        if (error == asio::error::eof) {
            peerDone = true;
            if (draining) return closeNow();
            if (events.peerFinished) events.peerFinished();
            return;
        }
        if (error) return closeNow();
        if (!draining && events.received) events.received(std::span<const std::uint8_t>(buffer.data(), count));
        readMore();
    }

    void queueWrite(Bytes bytes, std::function<void()> written) {
        if (closed || closing) return;
        writes.push_back({std::move(bytes), std::move(written)});
        writeNext();
    }

    void writeNext() {
        if (closed || writing) return;
        if (writes.empty()) {
            if (closing) finishSending();
            return;
        }
        writing = true;
        asio::async_write(socket, asio::buffer(writes.front().bytes),
                          asio::bind_executor(strand, [self = shared_from_this()](std::error_code error, std::size_t) {
                              self->didWrite(error);
                          }));
    }

    void didWrite(std::error_code error) {
        writing = false;
        if (closed) return;
        if (error) return closeNow();
        auto done = std::move(writes.front().written);
        writes.pop_front();
        if (done) done();
        writeNext();
    }

    void closeAfterWrites(std::chrono::nanoseconds lingerFor) {
        if (closed || closing) return;
        closing = true;
        linger = lingerFor;
        writeNext();
    }

    // Everything is written: end our side, then read and drop until the peer ends its own.
    void finishSending() {
        // No longer counted from before the peer can see the end, so its next connection finds this loop free.
        counted.reset();
        std::error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        draining = true;
        if (peerDone) return closeNow();
        startIdleTimer(linger);
        readMore();
    }

    void closeNow() {
        if (closed) return;
        closed = true;
        counted.reset();
        stopIdleTimer();
        std::error_code ignored;
        // Once our side has been ended, closing is enough.
        if (!draining) socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        writes.clear();
        auto onClosed = std::move(events.closed);
        // The close may come from inside a handler (its last owner let go of the connection there): the handlers'
        // closures, and what they hold, go once the strand's current work has returned, not under it.
        // Deferred rather than posted: it runs on this thread after the current handler, and wakes no other.
        asio::defer(strand, [finished = std::exchange(events, {})] {});
        if (onClosed) onClosed();
    }

    // Any thread: the time-out counts from this call. A later start, a stop or the close makes it void.
    void startIdleTimer(std::chrono::nanoseconds timeout) {
        const auto generation = ++idleGeneration;
        auto close = [weak = weak_from_this()](std::uint64_t due) {
            if (const auto self = weak.lock()) {
                self->onStrand([due](Impl& impl) {
                    if (impl.idleGeneration == due) impl.closeNow();
                });
            }
        };
        auto& deadlines = tcp::IdleDeadlines::shared();
        std::lock_guard lock(idleEntryMutex);
        idleEntry = deadlines.add(std::exchange(idleEntry, std::nullopt), timeout, generation, std::move(close));
    }

    // Any thread: the running time-out, if any, is void.
    void stopIdleTimer() {
        ++idleGeneration;
        std::lock_guard lock(idleEntryMutex);
        if (const auto entry = std::exchange(idleEntry, std::nullopt)) tcp::IdleDeadlines::shared().remove(*entry);
    }

    std::shared_ptr<void> loopUse;
    std::shared_ptr<void> counted;  // strand only: this connection among its loop's, until it has ended its side
    tcp::Strand strand;
    asio::ip::tcp::socket socket;
    const std::optional<Bytes> peerAddress;
    const std::optional<Bytes> localAddress;
    Events events;
    std::deque<PendingWrite> writes;
    std::chrono::nanoseconds linger{};
    std::atomic<std::uint64_t> idleGeneration{0};
    std::mutex idleEntryMutex;
    std::optional<tcp::IdleDeadlines::Key> idleEntry;  // guarded by idleEntryMutex
    bool reading = false;
    bool writing = false;
    bool paused = false;
    bool peerDone = false;
    bool closing = false;
    bool draining = false;
    bool closed = false;
};

TcpConnection::TcpConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TcpConnection::~TcpConnection() {
    close();
}

void TcpConnection::start(Events events) {
    impl_->onStrand([events = std::move(events)](Impl& impl) mutable { impl.startReading(std::move(events)); });
}

void TcpConnection::pauseReading() {
    impl_->onStrand([](Impl& impl) { impl.paused = true; });
}

void TcpConnection::resumeReading() {
    impl_->onStrand([](Impl& impl) {
        impl.paused = false;
        impl.readMore();
    });
}

void TcpConnection::write(Bytes bytes, std::function<void()> written) {
    impl_->onStrand([bytes = std::move(bytes), written = std::move(written)](Impl& impl) mutable {
        impl.queueWrite(std::move(bytes), std::move(written));
    });
}

void TcpConnection::closeAfterWrites(std::chrono::nanoseconds linger) {
    impl_->onStrand([linger](Impl& impl) { impl.closeAfterWrites(linger); });
}

void TcpConnection::close() {
    impl_->onStrand([](Impl& impl) { impl.closeNow(); });
}

void TcpConnection::startIdleTimer(std::chrono::nanoseconds timeout) {
    impl_->startIdleTimer(timeout);
}

void TcpConnection::stopIdleTimer() {
    impl_->stopIdleTimer();
}

const std::optional<Bytes>& TcpConnection::peerAddress() const {
    return impl_->peerAddress;
}

const std::optional<Bytes>& TcpConnection::localAddress() const {
    return impl_->localAddress;
}

void TcpConnection::perform(std::function<void()> work) {
    impl_->onStrand([work = std::move(work)](Impl&) { work(); });
}

bool TcpConnection::isOnStrand() const {
    return impl_->strand.running_in_this_thread();
}

namespace {

std::optional<Bytes> socketAddress(const asio::ip::tcp::endpoint& endpoint, std::error_code error) {
    if (error) return std::nullopt;
    const auto* data = reinterpret_cast<const std::uint8_t*>(endpoint.data());
    return Bytes(data, data + endpoint.size());
}

}  // namespace

std::shared_ptr<TcpConnection> tcp::makeConnection(IoLoop& loop, asio::ip::tcp::socket socket,
                                                   const asio::ip::tcp::endpoint& listeningEndpoint) {
    std::error_code peerError;
    auto peer = socketAddress(socket.remote_endpoint(peerError), peerError);
    auto local = socketAddress(listeningEndpoint, {});
    auto impl = std::make_shared<TcpConnection::Impl>(loop, std::move(socket), std::move(peer), std::move(local));
    return std::make_shared<TcpConnection>(std::move(impl));
}

}  // namespace platform
