#include "Platform/TcpConnection.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/TcpInternal.h"

namespace platform {

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;

// The reading thread's one buffer, so an idle connection holds no read buffer of its own. Made at the thread's first
// read: as an array in the executable's thread-local block it would be cleared for every thread the process starts,
// reading or not.
std::uint8_t* readBuffer() {
    thread_local const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
    return buffer.get();
}

// Reads what the socket holds now into readBuffer(), without waiting: the count read, 0 once the peer has finished
// sending, or -1 with errno set.
ssize_t receiveNow(int descriptor) {
    ssize_t count = 0;
    do {
        count = ::recv(descriptor, readBuffer(), kReadChunk, MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    return count;
}

}  // namespace

namespace tcp {

// The idle deadlines of one loop's connections, on the dispatch clock, behind one scheduled wake-up: a connection
// that starts, stops or moves its timer touches only its loop's table, and the clock's scheduler and the pool see one
// wake-up for the earliest deadline instead of one per timer. A due connection is closed on its own strand. Each
// loop has a table of its own, so connections on different loops share no lock.
class IdleDeadlines {
public:
    using TimePoint = DispatchClock::TimePoint;
    using Close = std::function<void(std::uint64_t generation)>;
    using Key = std::pair<TimePoint, std::uint64_t>;  // the deadline, then the entry's serial number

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
        asyncAtDeadline(DispatchQueue::global(), clock, deadline, [this, serial = ++wakeUpSerial_] { fireDue(serial); });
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

IdleDeadlines& makeIdleDeadlines() {
    // Never destroyed, like the loops: a wake-up may still come while the process exits.
    return *new IdleDeadlines();
}

}  // namespace tcp

// Everything below runs on the strand, except construction, the idle timer and the posting wrappers of
// TcpConnection.
struct TcpConnection::Impl : std::enable_shared_from_this<TcpConnection::Impl> {
    struct PendingWrite {
        Bytes bytes;
        std::function<void()> written;
        std::size_t sent = 0;  // how many of the bytes the socket has taken
    };

    Impl(tcp::IoLoop& loop, tcp::SocketDescriptor s, std::optional<Bytes> peer, std::optional<Bytes> local,
         bool countsUntilClosed)
        : loopUse(loop.use()), counted(loop.countConnection()), deadlines(loop.idleDeadlines()),
          context(loop.context()), strand(loop.context().get_executor()), socket(std::move(s)),
          peerAddress(std::move(peer)), localAddress(std::move(local)), countedUntilClosed(countsUntilClosed) {}

    // At once when called on the strand; otherwise posted, and then one of the connection's events.
    template <class F>
    void onStrand(F&& work) {
        if (strand.running_in_this_thread()) return work(*this);
        asio::post(strand, [self = shared_from_this(), work = std::forward<F>(work)]() mutable {
            self->asEvent([&] { work(*self); });
        });
    }

    // What the connection does once the call that asked for it has returned, never inside that call.
    enum class Step : std::uint8_t {
        firstRead,    // start()'s read
        written,      // the front write's completion, with writtenError
        dropEvents,   // the closed connection's handlers, in droppedEvents, are let go of
    };

    // Runs one of the connection's events: a completion from the loop, work posted to the strand, or the listener's
    // hand-over of the new connection. The steps it asks for run as soon as it returns, on this thread and without a
    // round through the loop (each round costs the loop a look at its sockets), in the order they were asked for.
    template <class F>
    void asEvent(F&& work) {
        {
            const Inside inside(eventDepth);
            work();
            if (eventDepth > 1) return;  // an event inside another: the outer one runs the steps
        }
        const Inside inside(eventDepth);  // a step that asks for another queues it behind itself
        while (stepCount > 0) {
            const auto step = steps[firstStep];
            firstStep = (firstStep + 1) % steps.size();
            --stepCount;
            run(step);
        }
    }

    // Counts one more for as long as it lives, also when what it spans throws.
    struct Inside {
        explicit Inside(int& counter) : count(++counter) {}
        ~Inside() { --count; }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        int& count;
    };

    // Strand only. Outside any of the connection's events (work run on the strand by someone else) the step goes
    // through the loop, after the current handler.
    void later(Step step) {
        // Each step is pending at most once: a write's completion comes before the next write starts.
        if (eventDepth > 0 && stepCount < steps.size()) {
            steps[(firstStep + stepCount) % steps.size()] = step;
            ++stepCount;
            return;
        }
        // Deferred rather than posted: it runs on this thread after the current handler, and wakes no other.
        asio::defer(strand, [self = shared_from_this(), step] { self->asEvent([&] { self->run(step); }); });
    }

    void run(Step step) {
        switch (step) {
            case Step::firstRead:
                if (mayRead()) readAvailable();
                return;
            case Step::written:
                return didWrite(std::exchange(writtenError, {}));
            case Step::dropEvents: {
                const auto dropped = std::exchange(droppedEvents, {});
                return;
            }
        }
    }

    void startReading(Events e) {
        if (closed) return;
        events = std::move(e);
        // A client sends its request as soon as it has connected, so it is usually there by now. Started by the
        // accept handler, it is read at once, without registering a wait first, as soon as the handler returns:
        // nothing else can have been asked of the connection yet. Started later, the connection waits until the loop
        // sees the socket readable, so that what was posted to the strand before the peer sent runs first (a write
        // given earlier goes out before the answer to what the peer sent after it): a read at once could overtake
        // work posted while the start waited for the strand, or come before work posted after it.
        if (handingOver > 0) return later(Step::firstRead);
        readMore();
    }

    bool mayRead() const { return !closed && !reading && !peerDone && (!paused || draining || discarding); }

    // Waits until the socket is readable and reads then.
    void readMore() {
        if (!mayRead()) return;
        auto* const waiter = socket.waiter(context);
        if (!waiter) return closeNow();
        reading = true;
        waiter->async_wait(asio::socket_base::wait_read,
                           asio::bind_executor(strand, [self = shared_from_this()](std::error_code error) {
                               self->asEvent([&] { self->didBecomeReadable(error); });
                           }));
    }

    void didBecomeReadable(std::error_code error) {
        reading = false;
        if (closed) return;
        if (error) return closeNow();
        readAvailable();
    }

    // Reads what the socket holds now into the loop thread's one buffer (an idle connection holds no read buffer of
    // its own), or waits for more when it holds nothing. The call itself asks the kernel not to wait, so a request
    // that is there when the connection starts is read before the socket is registered with the loop, which it never
    // is when the connection is served whole then.
    void readAvailable() {
        if (readOnce() != ReadOutcome::ended) readMore();
    }

    enum class ReadOutcome : std::uint8_t { bytes, nothingYet, ended };

    // One read without waiting, its bytes handed on; ended when the peer finished sending or the socket failed.
    ReadOutcome readOnce() {
        const auto count = receiveNow(socket.get());
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::nothingYet;
        if (count < 0) {
            closeNow();
            return ReadOutcome::ended;
        }
        if (count == 0) {
            peerDone = true;
            if (draining) {
                closeNow();
            } else if (events.peerFinished) {
                events.peerFinished();
            }
            return ReadOutcome::ended;
        }
        if (!draining && !discarding && events.received) {
            events.received(std::span<const std::uint8_t>(readBuffer(), static_cast<std::size_t>(count)));
        }
        return ReadOutcome::bytes;
    }

    // The idle time-out `due` has passed. What the peer sent before it is no silence, even when this loop was too far
    // behind to have read it yet: that much is read first (no more, so a peer that keeps sending cannot hold the
    // close off), and the connection closes unless reading it stopped or restarted the time-out.
    void idleTimeoutPassed(std::uint64_t due) {
        if (idleGeneration != due) return;
        int waiting = 0;
        if (draining || ::ioctl(socket.get(), FIONREAD, &waiting) != 0) waiting = 0;
        // Each read takes a chunk, or all there is when less: these many take what was there.
        for (auto reads = (static_cast<std::size_t>(waiting) + kReadChunk - 1) / kReadChunk; reads > 0; --reads) {
            if (idleGeneration != due || closed || peerDone || (paused && !discarding)) break;
            if (readOnce() != ReadOutcome::bytes) break;
        }
        if (idleGeneration == due) return closeNow();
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
        sendFront();
    }

    // An answer usually fits the socket's buffer: it is handed over at once, and only what the socket did not take
    // waits for the socket to be writable. The completion still runs after this call, never inside it.
    void sendFront() {
        auto& pending = writes.front();
        ssize_t sent = 0;
        do {
            sent = ::send(socket.get(), pending.bytes.data() + pending.sent, pending.bytes.size() - pending.sent,
                          MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            writtenError = std::error_code(errno, std::system_category());
            return later(Step::written);
        }
        if (sent > 0) pending.sent += static_cast<std::size_t>(sent);
        if (pending.sent == pending.bytes.size()) return later(Step::written);
        auto* const waiter = socket.waiter(context);
        if (!waiter) {
            writtenError = std::make_error_code(std::errc::not_connected);
            return later(Step::written);
        }
        waiter->async_wait(asio::socket_base::wait_write,
                           asio::bind_executor(strand, [self = shared_from_this()](std::error_code error) {
                               self->asEvent([&] { self->didBecomeWritable(error); });
                           }));
    }

    void didBecomeWritable(std::error_code error) {
        if (closed) return;
        if (error) return didWrite(error);
        sendFront();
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

    void closeAfterWrites(std::chrono::nanoseconds lingerFor, RequestRead read) {
        if (closed || closing) return;
        closing = true;
        linger = lingerFor;
        requestReadWhole = read == RequestRead::whole;
        writeNext();
    }

    // Everything is written: end our side, then read and drop until the peer ends its own.
    void finishSending() {
        // No longer counted from before the peer can see the end, so its next connection finds this loop free;
        // unless connections were queued for this loop when it was accepted.
        if (!countedUntilClosed) counted.reset();
        // Nothing of the peer's left unread: the close itself ends the answer with a FIN, and waiting for the peer's
        // own end would only cost a second wake-up.
        if (requestReadWhole && !peerDone && nothingMoreWaiting()) return closeNow(false);
        ::shutdown(socket.get(), SHUT_WR);
        draining = true;
        if (peerDone) return closeNow();
        startIdleTimer(linger);
        readMore();
    }

    // Whether the socket holds nothing more of the peer's (what it does hold is read and dropped, as the linger
    // would). Its end, or a socket that failed, leaves nothing to wait for either.
    bool nothingMoreWaiting() {
        const auto count = receiveNow(socket.get());
        if (count == 0) peerDone = true;
        return count <= 0;
    }

    // `endSending`: shut the socket down before closing it, unless our side has been ended already.
    void closeNow(bool endSending = true) {
        if (closed) return;
        closed = true;
        counted.reset();
        stopIdleTimer();
        if (endSending && !draining) ::shutdown(socket.get(), SHUT_RDWR);
        socket.close();
        writes.clear();
        auto onClosed = std::move(events.closed);
        // The close may come from inside a handler (its last owner let go of the connection there): the handlers'
        // closures, and what they hold, go once the strand's current work has returned, not under it.
        droppedEvents = std::exchange(events, {});
        later(Step::dropEvents);
        if (onClosed) onClosed();
    }

    // Any thread: the time-out counts from this call. A later start, a stop or the close makes it void.
    void startIdleTimer(std::chrono::nanoseconds timeout) {
        const auto generation = ++idleGeneration;
        auto close = [weak = weak_from_this()](std::uint64_t due) {
            if (const auto self = weak.lock()) {
                self->onStrand([due](Impl& impl) { impl.idleTimeoutPassed(due); });
            }
        };
        std::lock_guard lock(idleEntryMutex);
        idleEntry = deadlines.add(std::exchange(idleEntry, std::nullopt), timeout, generation, std::move(close));
    }

    // Any thread: the running time-out, if any, is void.
    void stopIdleTimer() {
        ++idleGeneration;
        std::lock_guard lock(idleEntryMutex);
        if (const auto entry = std::exchange(idleEntry, std::nullopt)) deadlines.remove(*entry);
    }

    std::shared_ptr<void> loopUse;
    std::shared_ptr<void> counted;  // strand only: this connection among its loop's, until it has ended its side
    tcp::IdleDeadlines& deadlines;  // its loop's
    asio::io_context& context;      // its loop's
    tcp::Strand strand;
    tcp::SocketDescriptor socket;
    const std::optional<Bytes> peerAddress;
    const std::optional<Bytes> localAddress;
    const bool countedUntilClosed;  // counted until it closes instead: the loop was behind when it was accepted
    Events events;
    Events droppedEvents;  // the closed connection's, until its dropEvents step
    std::deque<PendingWrite> writes;
    std::error_code writtenError;  // for the pending written step
    // The steps asked for during the current event, oldest first: a ring, since each is pending at most once.
    std::array<Step, 3> steps{};
    std::size_t firstStep = 0;
    std::size_t stepCount = 0;
    int eventDepth = 0;  // how many of the connection's events the strand is inside now
    int handingOver = 0;  // the accept handler is running
    std::chrono::nanoseconds linger{};
    std::atomic<std::uint64_t> idleGeneration{0};
    std::mutex idleEntryMutex;
    std::optional<tcp::IdleDeadlines::Key> idleEntry;  // guarded by idleEntryMutex
    bool reading = false;
    bool writing = false;
    bool paused = false;
    bool peerDone = false;
    bool closing = false;
    bool requestReadWhole = false;  // closeAfterWrites was told the request was read to its end
    bool draining = false;
    bool discarding = false;  // reading only to see the peer's end: what arrives is dropped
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
    impl_->onStrand([](Impl& impl) {
        impl.paused = true;
        impl.discarding = false;
    });
}

void TcpConnection::resumeReading() {
    impl_->onStrand([](Impl& impl) {
        impl.paused = false;
        impl.discarding = false;
        impl.readMore();
    });
}

void TcpConnection::discardReading() {
    impl_->onStrand([](Impl& impl) {
        impl.paused = true;
        impl.discarding = true;
        impl.readMore();
    });
}

void TcpConnection::write(Bytes bytes, std::function<void()> written) {
    impl_->onStrand([bytes = std::move(bytes), written = std::move(written)](Impl& impl) mutable {
        impl.queueWrite(std::move(bytes), std::move(written));
    });
}

void TcpConnection::closeAfterWrites(std::chrono::nanoseconds linger, RequestRead read) {
    impl_->onStrand([linger, read](Impl& impl) { impl.closeAfterWrites(linger, read); });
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

void tcp::handOver(std::shared_ptr<TcpConnection> connection,
                   const std::function<void(std::shared_ptr<TcpConnection>)>& onAccept) {
    // Held here: the handler may let go of the connection.
    const auto impl = connection->impl_;
    impl->asEvent([&] {
        const TcpConnection::Impl::Inside handingOver(impl->handingOver);
        onAccept(std::move(connection));
    });
}

tcp::SocketDescriptor::SocketDescriptor(SocketDescriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), protocol_(other.protocol_),
      waiter_(std::move(other.waiter_)) {
    other.waiter_.reset();
}

asio::ip::tcp::socket* tcp::SocketDescriptor::waiter(asio::io_context& context) {
    if (descriptor_ < 0) return nullptr;
    if (!waiter_) {
        std::error_code error;
        waiter_.emplace(context);
        waiter_->assign(protocol_, descriptor_, error);
        if (error) {
            waiter_.reset();  // not registered: the descriptor is still this object's alone
            return nullptr;
        }
    }
    return &*waiter_;
}

void tcp::SocketDescriptor::close() {
    if (descriptor_ < 0) return;
    if (waiter_) {
        std::error_code ignored;
        waiter_->close(ignored);  // takes the registration, then the descriptor
        waiter_.reset();
    } else {
        ::close(descriptor_);
    }
    descriptor_ = -1;
}

std::shared_ptr<TcpConnection> tcp::makeConnection(IoLoop& loop, SocketDescriptor socket, Bytes localAddress,
                                                   Bytes peerAddress, bool countsUntilClosed) {
    auto impl = std::make_shared<TcpConnection::Impl>(loop, std::move(socket), std::move(peerAddress),
                                                      std::move(localAddress), countsUntilClosed);
    return std::make_shared<TcpConnection>(std::move(impl));
}

}  // namespace platform
