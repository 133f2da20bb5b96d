#include "Platform/Dispatch.h"


#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Platform/CryptoLibrary.h"
#include "Platform/RoadProbe.h"
#include "Platform/SystemLog.h"
#include "Platform/ThreadChecks.h"
#include "Platform/ThreadStack.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------------------------
// Which queues the current thread is inside. A thread enters a queue when it runs one of its items, and a
// thread that runs a sync item in place stays inside the queues it was already in.

thread_local std::vector<const DispatchQueue*> currentQueues;

class CurrentQueueScope {
public:
    explicit CurrentQueueScope(const DispatchQueue* queue) { currentQueues.push_back(queue); }
    ~CurrentQueueScope() { currentQueues.pop_back(); }
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;
};

bool threadIsInside(const DispatchQueue* queue) {
    return std::find(currentQueues.begin(), currentQueues.end(), queue) != currentQueues.end();
}

// ---------------------------------------------------------------------------------------------------------------
// Work items that throw. An exception escaping a worker thread would end the process; the queue reports it
// and goes on. What the exception says is outside text: control characters are escaped so it stays one line.

std::string escapedForLog(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            escaped.append("\\x").push_back(kHex[byte >> 4]);
            escaped.push_back(kHex[byte & 0xf]);
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

void runReportingExceptions(const std::string& label, const DispatchWork& work) {
    std::string failure;
    try {
        work();
        return;
    } catch (const std::exception& exception) {
        failure = escapedForLog(exception.what());
    } catch (...) {
        failure = "an exception of unknown type";
    }
    SystemLog::write(SystemLog::Priority::error, "platform", "dispatch",
                     "A work item on queue " + label + " ended with an exception: " + failure);
}

// ---------------------------------------------------------------------------------------------------------------
// Worker pools. The process's one shared pool keeps a core of threads and grows while every worker is busy,
// so that items blocked on each other (a sync onto a queue whose items wait in the pool) still get a thread;
// threads above the core leave after a while without work. It is never destroyed: items may still be running
// while the process exits. A queue with threads of its own (createWithOwnThreads) runs on a small pool of its
// own without a core: its threads start with its work, never number more than it was given, and leave after a
// while without work; that pool lives as long as its queue or its threads.

// Whether the calling thread is one of the shared pool's workers.
thread_local bool isSharedPoolWorker = false;

class WorkerPool : public std::enable_shared_from_this<WorkerPool> {
public:
    static const std::shared_ptr<WorkerPool>& shared() {
        static const auto* pool = new std::shared_ptr<WorkerPool>(
            new WorkerPool(kSharedCoreThreads, kMaxSharedThreads, kSharedIdleTimeout, true));
        return *pool;
    }

    // A pool of at most maximumThreads threads, none kept while idle.
    static std::shared_ptr<WorkerPool> own(std::size_t maximumThreads) {
        return std::shared_ptr<WorkerPool>(
            new WorkerPool(0, std::max<std::size_t>(1, maximumThreads), kOwnIdleTimeout, false));
    }

    void submit(QualityOfService qos, DispatchWork task) {
        std::unique_lock lock(mutex_);
        queues_[static_cast<std::size_t>(qos)].push_back(std::move(task));
        ++pending_;
        if (idle_ >= pending_) {
            lock.unlock();
            available_.notify_one();
            return;
        }
        if (threads_ < maxThreads_) {
            ++threads_;
            std::thread([self = shared_from_this()] { self->workerLoop(); }).detach();
        }
    }

private:
    // The shared pool keeps two threads however long they idle, so that work that comes after a quiet spell (a
    // sign-in, a page's request) finds a thread at once; the launch's burst starts more, and those leave once the
    // launch has settled, with their stacks. Each thread kept costs its touched stack and, while it lives, the
    // memory the allocator keeps for it.
    static constexpr std::size_t kSharedCoreThreads = 2;
    static constexpr std::size_t kMaxSharedThreads = 64;
    static constexpr std::chrono::steady_clock::duration kSharedIdleTimeout = 5s;
    static constexpr std::chrono::steady_clock::duration kOwnIdleTimeout = 10s;

    WorkerPool(std::size_t coreThreads, std::size_t maxThreads, std::chrono::steady_clock::duration idleTimeout,
               bool isShared)
        : coreThreads_(coreThreads), maxThreads_(maxThreads), idleTimeout_(idleTimeout), isShared_(isShared) {}

    // Highest quality of service first; within one, first in first out.
    bool takeNext(DispatchWork& task) {
        for (auto& queue : queues_) {
            if (!queue.empty()) {
                task = std::move(queue.front());
                queue.pop_front();
                --pending_;
                return true;
            }
        }
        return false;
    }

    void workerLoop() {
        isSharedPoolWorker = isShared_;
        // Whether this thread has handed back its stack's unused pages since it last ran work.
        bool isStackTrimmed = false;
        for (;;) {
            DispatchWork task;
            {
                std::unique_lock lock(mutex_);
                while (!takeNext(task)) {
                    ++idle_;
                    bool woken = true;
                    if (threads_ > coreThreads_ || !isStackTrimmed) {
                        woken = available_.wait_for(lock, idleTimeout_) == std::cv_status::no_timeout;
                    } else {
                        available_.wait(lock);
                    }
                    if (!woken && pending_ == 0 && threads_ <= coreThreads_ && !isStackTrimmed) {
                        // A kept thread gone quiet gives back what its deepest work (a key step) left resident on its
                        // stack. It still counts as idle meanwhile: work given now is found when it looks again.
                        lock.unlock();
                        thread_stack::releaseUnusedPages();
                        isStackTrimmed = true;
                        lock.lock();
                    }
                    --idle_;
                    if (!woken && pending_ == 0 && threads_ > coreThreads_) {
                        --threads_;
                        lock.unlock();
                        // What OpenSSL keeps for this thread (its random generators, its error queue) is freed
                        // here rather than by its destructor at thread exit, which a process that ends meanwhile
                        // may never run.
                        crypto_library::releaseThreadState();
                        return;
                    }
                }
            }
            task();
            isStackTrimmed = false;
        }
    }

    std::mutex mutex_;
    std::condition_variable available_;
    std::array<std::deque<DispatchWork>, 5> queues_;
    std::size_t pending_ = 0;
    std::size_t idle_ = 0;
    std::size_t threads_ = 0;
    const std::size_t coreThreads_;
    const std::size_t maxThreads_;
    const std::chrono::steady_clock::duration idleTimeout_;
    const bool isShared_;
};

// ---------------------------------------------------------------------------------------------------------------
// Queues over the pool.

// A caller of sync waits for its turn on the queue, then runs its work on its own thread.
struct SyncTurn {
    std::mutex mutex;
    std::condition_variable cv;
    bool granted = false;

    // Notifies under the lock: the waiter owns this object and may destroy it as soon as it sees granted.
    void grant() {
        std::lock_guard lock(mutex);
        granted = true;
        cv.notify_one();
    }
    void waitForTurn() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return granted; });
    }
};

struct QueueItem {
    DispatchWork work;
    bool exclusive = false;        // runs alone: every item of a serial queue, barriers of a concurrent one
    SyncTurn* syncTurn = nullptr;  // set for a sync caller waiting for its turn
};

class PoolQueue final : public DispatchQueue, public std::enable_shared_from_this<PoolQueue> {
public:
    enum class Kind { serial, concurrent, global };

    PoolQueue(std::string label, Kind kind, QualityOfService qos,
              std::shared_ptr<WorkerPool> pool = WorkerPool::shared())
        : label_(std::move(label)), kind_(kind), qos_(qos), pool_(std::move(pool)) {}

    const std::string& label() const override { return label_; }

    void async(DispatchWork work) override { enqueue(QueueItem{std::move(work), kind_ == Kind::serial, nullptr}); }
    void asyncBarrier(DispatchWork work) override {
        enqueue(QueueItem{std::move(work), kind_ != Kind::global, nullptr});
    }
    void sync(DispatchWork work) override { runSync(std::move(work), kind_ == Kind::serial); }
    void syncBarrier(DispatchWork work) override { runSync(std::move(work), kind_ != Kind::global); }
    void asyncAfter(std::chrono::nanoseconds delay, DispatchWork work) override;
    bool isCurrent() const override { return threadIsInside(this); }

private:
    static constexpr int kInlineBatch = 128;

    void enqueue(QueueItem item) {
        std::vector<QueueItem> ready;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(item));
            takeReady(ready);
        }
        start(ready);
    }

    // Moves the items that may start now from pending_ to ready. Called with mutex_ held.
    void takeReady(std::vector<QueueItem>& ready) {
        while (!pending_.empty() && !exclusiveRunning_) {
            QueueItem& front = pending_.front();
            if (front.exclusive) {
                if (running_ > 0) break;
                exclusiveRunning_ = true;
            }
            ++running_;
            ready.push_back(std::move(front));
            pending_.pop_front();
        }
    }

    void finished(bool exclusive, std::vector<QueueItem>& ready) {
        std::lock_guard lock(mutex_);
        --running_;
        if (exclusive) exclusiveRunning_ = false;
        takeReady(ready);
    }

    void start(std::vector<QueueItem>& ready) {
        for (auto& item : ready) {
            if (item.syncTurn != nullptr) {
                item.syncTurn->grant();
            } else {
                pool_->submit(qos_, [self = shared_from_this(), item = std::move(item)]() mutable {
                    self->runOnPool(std::move(item));
                });
            }
        }
    }

    // Runs an item on a pool thread, then keeps the thread for one follow-on item (a serial queue drains
    // without a round trip through the pool), up to a batch so other queues get their turn.
    void runOnPool(QueueItem item) {
        std::vector<QueueItem> ready;
        for (int batch = 0;; ++batch) {
            const bool exclusive = item.exclusive;
            {
                CurrentQueueScope scope(this);
                runReportingExceptions(label_, item.work);
            }
            item.work = nullptr;  // the item's captures go before the next item starts

            ready.clear();
            finished(exclusive, ready);
            std::optional<QueueItem> next;
            if (batch + 1 < kInlineBatch) {
                auto it = std::find_if(ready.begin(), ready.end(), [](const QueueItem& r) { return !r.syncTurn; });
                if (it != ready.end()) {
                    next = std::move(*it);
                    ready.erase(it);
                }
            }
            start(ready);
            if (!next) return;
            item = std::move(*next);
        }
    }

    void runSync(DispatchWork work, bool exclusive) {
        // Already inside this queue: running in place is the only way that does not deadlock.
        if (isCurrent()) {
            CurrentQueueScope scope(this);
            work();
            return;
        }
        assertBlockingAllowed();
        SyncTurn turn;
        enqueue(QueueItem{nullptr, exclusive, &turn});
        turn.waitForTurn();

        // Hands the queue on even when work throws; the exception then reaches the caller.
        struct Release {
            PoolQueue* queue;
            bool exclusive;
            ~Release() {
                std::vector<QueueItem> ready;
                queue->finished(exclusive, ready);
                queue->start(ready);
            }
        } release{this, exclusive};
        CurrentQueueScope scope(this);
        work();
    }

    const std::string label_;
    const Kind kind_;
    const QualityOfService qos_;
    const std::shared_ptr<WorkerPool> pool_;

    std::mutex mutex_;
    std::deque<QueueItem> pending_;
    int running_ = 0;
    bool exclusiveRunning_ = false;
};

// ---------------------------------------------------------------------------------------------------------------
// Clocks and delayed work.

class SystemDispatchClock final : public DispatchClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    static const std::shared_ptr<DispatchClock>& shared() {
        static const auto* clock = new std::shared_ptr<DispatchClock>(std::make_shared<SystemDispatchClock>());
        return *clock;
    }
};

// The process-wide objects below are never destroyed: pool threads may still use them while the process
// exits.
std::mutex& clockMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::shared_ptr<DispatchClock>& installedClock() {
    static auto* clock = new std::shared_ptr<DispatchClock>();
    return *clock;
}

// Holds work waiting for its time. Each item keeps the clock it was scheduled on: the system clock's items
// are fired by the scheduler's own thread, another clock's items when that clock calls fireDueWork.
class DelayedWorkScheduler {
public:
    static DelayedWorkScheduler& shared() {
        static DelayedWorkScheduler* scheduler = new DelayedWorkScheduler();
        return *scheduler;
    }

    // `firesWhenDue`: a deadline the clock has reached by now runs at once. The clock is read under the lock that
    // its firing takes, so an item is either seen due here or there, never missed by a clock that moves meanwhile.
    void schedule(const std::shared_ptr<DispatchClock>& clock, DispatchClock::TimePoint deadline,
                  std::shared_ptr<DispatchQueue> queue, DispatchWork work, bool firesWhenDue = false) {
        const bool onSystemClock = clock == SystemDispatchClock::shared();
        bool isEarliest = false;
        {
            std::unique_lock lock(mutex_);
            if (firesWhenDue && deadline <= clock->now()) {
                lock.unlock();
                queue->async(std::move(work));
                return;
            }
            const auto inserted =
                entries_.insert(Entry{deadline, nextSequence_++, clock, std::move(queue), std::move(work)});
            if (onSystemClock && !threadStarted_) {
                threadStarted_ = true;
                std::thread([this] { run(); }).detach();
            }
            isEarliest = onSystemClock && isEarliestOnSystemClock(inserted);
        }
        // The thread sleeps until the earliest item of the system clock: an item after it does not wake it.
        if (isEarliest) changed_.notify_one();
    }

    bool threadStarted() {
        std::lock_guard lock(mutex_);
        return threadStarted_;
    }

    // Hands every item of clock whose deadline is at or before now to its queue, earliest first.
    void fireDue(const DispatchClock* clock, DispatchClock::TimePoint now) {
        std::vector<Entry> due;
        {
            std::lock_guard lock(mutex_);
            takeDue(clock, now, due);
        }
        dispatch(due);
    }

private:
    struct Entry {
        DispatchClock::TimePoint deadline;
        std::uint64_t sequence;
        std::shared_ptr<DispatchClock> clock;
        mutable std::shared_ptr<DispatchQueue> queue;
        mutable DispatchWork work;

        bool operator<(const Entry& other) const {
            return std::tie(deadline, sequence) < std::tie(other.deadline, other.sequence);
        }
    };

    // Whether no item of the system clock comes before this one of it. Items of other clocks are a test's, and few.
    bool isEarliestOnSystemClock(std::multiset<Entry>::const_iterator entry) const {
        const DispatchClock* systemClock = SystemDispatchClock::shared().get();
        return std::none_of(entries_.begin(), entry,
                            [&](const Entry& other) { return other.clock.get() == systemClock; });
    }

    void takeDue(const DispatchClock* clock, DispatchClock::TimePoint now, std::vector<Entry>& due) {
        for (auto it = entries_.begin(); it != entries_.end() && it->deadline <= now;) {
            if (it->clock.get() == clock) {
                due.push_back(Entry{it->deadline, it->sequence, it->clock, std::move(it->queue), std::move(it->work)});
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

    static void dispatch(std::vector<Entry>& due) {
        for (auto& entry : due) entry.queue->async(std::move(entry.work));
    }

    void run() {
        const DispatchClock* systemClock = SystemDispatchClock::shared().get();
        std::unique_lock lock(mutex_);
        for (;;) {
            auto next = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& entry) { return entry.clock.get() == systemClock; });
            if (next == entries_.end()) {
                changed_.wait(lock);
                continue;
            }
            const auto deadline = next->deadline;
            if (std::chrono::steady_clock::now() < deadline) {
                changed_.wait_until(lock, deadline);
                continue;
            }
            std::vector<Entry> due;
            takeDue(systemClock, std::chrono::steady_clock::now(), due);
            lock.unlock();
            dispatch(due);
            due.clear();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multiset<Entry> entries_;
    std::uint64_t nextSequence_ = 0;
    bool threadStarted_ = false;
};

void scheduleAfter(std::chrono::nanoseconds delay, std::shared_ptr<DispatchQueue> queue, DispatchWork work) {
    if (delay <= std::chrono::nanoseconds::zero()) {
        queue->async(std::move(work));
        return;
    }
    auto clock = DispatchClock::current();
    const auto deadline = clock->now() + std::chrono::duration_cast<DispatchClock::TimePoint::duration>(delay);
    DelayedWorkScheduler::shared().schedule(clock, deadline, std::move(queue), std::move(work));
}

void PoolQueue::asyncAfter(std::chrono::nanoseconds delay, DispatchWork work) {
    scheduleAfter(delay, shared_from_this(), std::move(work));
}

// ---------------------------------------------------------------------------------------------------------------
// The main queue and its executors.

std::mutex& executorMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::shared_ptr<MainExecutor>& installedExecutor() {
    static auto* executor = new std::shared_ptr<MainExecutor>();
    return *executor;
}

// Used when a process puts work on the main queue without having installed an executor: a thread of
// its own stands in for the main thread, so the work still runs, one item at a time and in order.
class DedicatedThreadExecutor final : public MainExecutor {
public:
    DedicatedThreadExecutor() {
        std::thread([state = state_] {
            {
                std::lock_guard lock(state->mutex);
                state->thread = std::this_thread::get_id();
            }
            state->cv.notify_all();
            for (;;) {
                DispatchWork work;
                {
                    std::unique_lock lock(state->mutex);
                    state->cv.wait(lock, [&] { return !state->items.empty(); });
                    work = std::move(state->items.front());
                    state->items.pop_front();
                }
                work();
            }
        }).detach();
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [this] { return state_->thread != std::thread::id(); });
    }

    void post(DispatchWork work) override {
        {
            std::lock_guard lock(state_->mutex);
            state_->items.push_back(std::move(work));
        }
        state_->cv.notify_all();
    }

    bool isMainThread() const override {
        std::lock_guard lock(state_->mutex);
        return state_->thread == std::this_thread::get_id();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<DispatchWork> items;
        std::thread::id thread;
    };
    // Shared with the thread, which outlives the executor.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::shared_ptr<MainExecutor> executorOrDefault() {
    std::lock_guard lock(executorMutex());
    auto& executor = installedExecutor();
    if (!executor) {
        SystemLog::write(SystemLog::Priority::defaultPriority, "platform", "dispatch",
                         "No main executor installed; the main queue runs on a thread of its own");
        executor = std::make_shared<DedicatedThreadExecutor>();
    }
    return executor;
}

class MainDispatchQueue final : public DispatchQueue, public std::enable_shared_from_this<MainDispatchQueue> {
public:
    const std::string& label() const override { return label_; }

    void async(DispatchWork work) override {
        executorOrDefault()->post([self = shared_from_this(), work = std::move(work)] {
            CurrentQueueScope scope(self.get());
            runReportingExceptions(self->label_, work);
        });
    }

    void sync(DispatchWork work) override {
        if (isCurrent()) {
            CurrentQueueScope scope(this);
            work();
            return;
        }
        struct Completion {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
            std::exception_ptr exception;
        };
        auto completion = std::make_shared<Completion>();
        executorOrDefault()->post([this, completion, &work] {
            std::exception_ptr exception;
            try {
                CurrentQueueScope scope(this);
                work();
            } catch (...) {
                exception = std::current_exception();
            }
            {
                std::lock_guard lock(completion->mutex);
                completion->done = true;
                completion->exception = exception;
            }
            completion->cv.notify_one();
        });
        std::unique_lock lock(completion->mutex);
        completion->cv.wait(lock, [&] { return completion->done; });
        if (completion->exception) std::rethrow_exception(completion->exception);
    }

    void asyncBarrier(DispatchWork work) override { async(std::move(work)); }
    void syncBarrier(DispatchWork work) override { sync(std::move(work)); }
    void asyncAfter(std::chrono::nanoseconds delay, DispatchWork work) override {
        scheduleAfter(delay, shared_from_this(), std::move(work));
    }
    bool isCurrent() const override { return MainQueue::isMainThread() || threadIsInside(this); }

private:
    const std::string label_ = "main";
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Attributes attributes) {
    return std::make_shared<PoolQueue>(
        std::move(label), attributes == Attributes::serial ? PoolQueue::Kind::serial : PoolQueue::Kind::concurrent,
        QualityOfService::defaultQoS);
}

std::shared_ptr<DispatchQueue> DispatchQueue::createWithOwnThreads(std::string label, std::size_t threads) {
    return std::make_shared<PoolQueue>(std::move(label),
                                       threads > 1 ? PoolQueue::Kind::concurrent : PoolQueue::Kind::serial,
                                       QualityOfService::defaultQoS, WorkerPool::own(threads));
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QualityOfService qos) {
    static const auto* queues = new std::array<std::shared_ptr<DispatchQueue>, 5>([] {
        const std::array<const char*, 5> labels = {"global.user-interactive", "global.user-initiated", "global.default",
                                                   "global.utility", "global.background"};
        std::array<std::shared_ptr<DispatchQueue>, 5> made;
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i] = std::make_shared<PoolQueue>(labels[i], PoolQueue::Kind::global, static_cast<QualityOfService>(i));
        }
        return made;
    }());
    return (*queues)[static_cast<std::size_t>(qos)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static const auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<MainDispatchQueue>());
    return *queue;
}

// ---------------------------------------------------------------------------------------------------------------

std::shared_ptr<DispatchClock> DispatchClock::current() {
    std::lock_guard lock(clockMutex());
    const auto& clock = installedClock();
    return clock ? clock : SystemDispatchClock::shared();
}

bool DispatchClock::firingThreadStarted() {
    return DelayedWorkScheduler::shared().threadStarted();
}

void DispatchClock::install(std::shared_ptr<DispatchClock> clock) {
    std::lock_guard lock(clockMutex());
    installedClock() = std::move(clock);
}

void DispatchClock::fireDueWork(TimePoint now) const {
    DelayedWorkScheduler::shared().fireDue(this, now);
}

void asyncAtDeadline(std::shared_ptr<DispatchQueue> queue, const std::shared_ptr<DispatchClock>& clock,
                     DispatchClock::TimePoint deadline, DispatchWork work) {
    DelayedWorkScheduler::shared().schedule(clock, deadline, std::move(queue), std::move(work), true);
}

// ---------------------------------------------------------------------------------------------------------------

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable emptied;
    std::int64_t count = 0;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchWork>> notifications;

    void leave() {
        std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchWork>> due;
        {
            std::lock_guard lock(mutex);
            if (count == 0) {
                SystemLog::write(SystemLog::Priority::error, "platform", "dispatch",
                                 "DispatchGroup::leave without a matching enter; ignored");
                return;
            }
            if (--count > 0) return;
            due.swap(notifications);
        }
        emptied.notify_all();
        for (auto& [queue, work] : due) queue->async(std::move(work));
    }
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    // A waiter may destroy the group as soon as it empties; the state lives until this call is done.
    const auto state = state_;
    state->leave();
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& queue, DispatchWork work) {
    enter();
    queue->async([state = state_, work = std::move(work)] {
        struct Leave {
            State& state;
            ~Leave() { state.leave(); }
        } leave{*state};
        work();
    });
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, DispatchWork work) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifications.emplace_back(queue, std::move(work));
            return;
        }
    }
    queue->async(std::move(work));
}

bool DispatchGroup::wait(std::chrono::nanoseconds timeout) {
    assertBlockingAllowed();
    std::unique_lock lock(state_->mutex);
    return state_->emptied.wait_for(lock, timeout, [this] { return state_->count == 0; });
}

void DispatchGroup::wait() {
    assertBlockingAllowed();
    std::unique_lock lock(state_->mutex);
    state_->emptied.wait(lock, [this] { return state_->count == 0; });
}

// ---------------------------------------------------------------------------------------------------------------

struct RunLoopExecutor::State {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<DispatchWork> items;
    const std::thread::id thread = std::this_thread::get_id();

    bool runOne() {
        DispatchWork work;
        {
            std::lock_guard lock(mutex);
            if (items.empty()) return false;
            work = std::move(items.front());
            items.pop_front();
        }
        work();
        return true;
    }
};

RunLoopExecutor::RunLoopExecutor() : state_(std::make_shared<State>()) {}

void RunLoopExecutor::post(DispatchWork work) {
    // Held here: once the item is in, the loop may run it and its owner let the executor go before the wake-up.
    const auto state = state_;
    {
        std::lock_guard lock(state->mutex);
        state->items.push_back(std::move(work));
    }
    state->posted.notify_all();
}

bool RunLoopExecutor::isMainThread() const {
    return std::this_thread::get_id() == state_->thread;
}

std::size_t RunLoopExecutor::runPending() {
    std::size_t queued;
    {
        std::lock_guard lock(state_->mutex);
        queued = state_->items.size();
    }
    // Items posted while these run wait for the next turn.
    std::size_t ran = 0;
    while (ran < queued && state_->runOne()) ++ran;
    return ran;
}

bool RunLoopExecutor::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                               std::chrono::milliseconds recheckEvery) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        bool hasItem;
        {
            std::unique_lock lock(state_->mutex);
            hasItem = state_->posted.wait_until(lock, std::min(deadline, now + recheckEvery),
                                                [this] { return !state_->items.empty(); });
        }
        if (hasItem) state_->runOne();
    }
}

// ---------------------------------------------------------------------------------------------------------------

void MainQueue::setExecutor(std::shared_ptr<MainExecutor> executor) {
    std::lock_guard lock(executorMutex());
    installedExecutor() = std::move(executor);
}

std::shared_ptr<MainExecutor> MainQueue::executor() {
    std::lock_guard lock(executorMutex());
    return installedExecutor();
}

bool MainQueue::isMainThread() {
    auto current = executor();
    return current && current->isMainThread();
}

namespace detail {

bool onSharedPoolThread() {
    return isSharedPoolWorker;
}

std::string_view currentQueueLabel() {
    return currentQueues.empty() ? std::string_view() : std::string_view(currentQueues.back()->label());
}

}  // namespace detail

}  // namespace platform
