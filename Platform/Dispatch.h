#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace platform {

using DispatchWork = std::function<void()>;

enum class QualityOfService { userInteractive, userInitiated, defaultQoS, utility, background };

// A queue of work items, run on the process's shared worker pool.
//  - serial queues run one item at a time, in order;
//  - concurrent queues run items side by side, except that a barrier item waits for the items before it
//    and holds back the ones after it;
//  - the global queues are concurrent, one per quality of service;
//  - the main queue runs on the main thread through a pluggable MainExecutor.
// Queues are shared objects; work already queued runs even when the last reference goes away.
//
// An exception that escapes an asynchronous work item is caught by the queue, logged at error level with
// the queue's label (platform::SystemLog, subsystem "platform", category "dispatch"), and the queue goes
// on with its next item. Only sync hands an exception back, to its caller.
//
// Blocking: sync onto another queue and DispatchGroup::wait block the calling thread, so they call
// assertBlockingAllowed() (see ThreadChecks.h) and fail in debug builds on the main queue. The queues made by
// create and the global queues share one pool of threads, which never waits on the network: a wait on the
// outside runs on a queue with threads of its own (createWithOwnThreads), or is asynchronous.
class DispatchQueue {
public:
    enum class Attributes { serial, concurrent };

    static std::shared_ptr<DispatchQueue> create(std::string label, Attributes attributes = Attributes::serial);
    // A queue whose items run on threads of its own, at most threads of them (serial when threads is 1), never
    // on the shared pool. For work that waits on the outside (a blocking download, a socket loop): the
    // queue's items may block without taking a thread from anything else, and its bound keeps what waits
    // from growing without end. Its threads start with its work and leave after a while without work.
    static std::shared_ptr<DispatchQueue> createWithOwnThreads(std::string label, std::size_t threads = 1);
    static std::shared_ptr<DispatchQueue> global(QualityOfService qos = QualityOfService::defaultQoS);
    static std::shared_ptr<DispatchQueue> main();

    virtual ~DispatchQueue() = default;

    virtual const std::string& label() const = 0;
    virtual void async(DispatchWork work) = 0;
    // Runs work on the queue and returns when it has run; work runs on the calling thread once earlier items
    // are done, and an exception from it reaches the caller. sync onto the main queue from the main thread,
    // and sync onto any queue from its own items, run in place instead of deadlocking.
    virtual void sync(DispatchWork work) = 0;
    // Barriers: on a serial queue the same as async/sync.
    virtual void asyncBarrier(DispatchWork work) = 0;
    virtual void syncBarrier(DispatchWork work) = 0;
    // Runs work on the queue once delay has passed on the dispatch clock (see DispatchClock).
    virtual void asyncAfter(std::chrono::nanoseconds delay, DispatchWork work) = 0;
    // True when called from an item that this queue is running.
    virtual bool isCurrent() const = 0;

    // sync that hands back a value.
    template <class F>
    auto syncResult(F&& work) -> decltype(work()) {
        using R = decltype(work());
        if constexpr (std::is_void_v<R>) {
            sync(std::forward<F>(work));
        } else {
            std::optional<R> result;
            sync([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }
};

// The clock that asyncAfter and timers read. Tests install a manual clock (Platform/Testing/ManualDispatchClock.h)
// and advance it by hand.
class DispatchClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~DispatchClock() = default;
    virtual TimePoint now() const = 0;

    static std::shared_ptr<DispatchClock> current();
    // Installs a clock for the whole process (null restores the system's steady clock).
    static void install(std::shared_ptr<DispatchClock> clock);
    // Whether the thread that fires the system clock's work has started. Until then, the first asyncAfter on that
    // clock starts it on the calling thread; a caller that must not wait for a thread's start can hand it elsewhere.
    static bool firingThreadStarted();

protected:
    // Hands the work scheduled on this clock whose time is at or before now to its queues, earliest first.
    // Only the system clock's work fires by itself; any other clock calls this whenever its time moves.
    void fireDueWork(TimePoint now) const;
};

// Runs work on queue once clock has reached deadline, at once when it has already. For a deadline kept as a time
// on the clock: a delay worked out from the clock's time moves the deadline by as much as the clock moves before
// the delay is scheduled.
void asyncAtDeadline(std::shared_ptr<DispatchQueue> queue, const std::shared_ptr<DispatchClock>& clock,
                     DispatchClock::TimePoint deadline, DispatchWork work);

// Tracks a set of work items: enter/leave pairs, notification when all have left, and waiting.
class DispatchGroup {
public:
    DispatchGroup();
    void enter();
    void leave();
    void async(const std::shared_ptr<DispatchQueue>& queue, DispatchWork work);
    // Runs work on queue once the group is empty (at once, if it is empty now).
    void notify(const std::shared_ptr<DispatchQueue>& queue, DispatchWork work);
    // Blocks until the group is empty or timeout passes; true when it emptied.
    bool wait(std::chrono::nanoseconds timeout);
    void wait();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Where the main queue's work runs. The application installs one over Qt's event loop; tests and the
// extension use RunLoopExecutor.
class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    virtual void post(DispatchWork work) = 0;
    virtual bool isMainThread() const = 0;
};

// A run loop on the thread that made it; tests pump it deterministically.
class RunLoopExecutor : public MainExecutor {
public:
    RunLoopExecutor();  // the calling thread becomes the main thread
    void post(DispatchWork work) override;
    bool isMainThread() const override;
    // Runs what is queued now; answers how many items ran.
    std::size_t runPending();
    // Runs items as they come until condition holds or timeout passes; true when condition held. The condition is
    // checked after each item and, since it may turn true on another thread without anything being posted, every
    // recheckEvery as well. A caller whose condition only changes where a post follows (an empty one is enough to
    // wake the loop) passes its timeout, and the loop sleeps until something is posted.
    static constexpr std::chrono::milliseconds kDefaultRecheck{2};
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds recheckEvery = kDefaultRecheck);

private:
    struct State;
    std::shared_ptr<State> state_;
};

class MainQueue {
public:
    static void setExecutor(std::shared_ptr<MainExecutor> executor);
    static std::shared_ptr<MainExecutor> executor();
    static bool isMainThread();
};

}  // namespace platform
