#include "VelkLogger/FileLoggers/Backend/LogWriterQueue.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "Platform/BoundCallback.h"
#include "Platform/SystemLog.h"

namespace velk::logger {

namespace {

thread_local const LogWriterQueue* runningQueue = nullptr;

class RunningScope {
public:
    explicit RunningScope(const LogWriterQueue* queue) : previous_(std::exchange(runningQueue, queue)) {}
    ~RunningScope() { runningQueue = previous_; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    const LogWriterQueue* previous_;
};

// A process that forks while another thread holds one of the writer's locks would leave the child with a
// lock nobody releases. Every writer queue takes its locks around fork(), so the child starts with both
// free and can still log synchronously. The child has none of the writer threads: each queue made before the fork
// is marked, so that it no longer hands work to a thread or a timer that is not there.
struct ForkGuard {
    std::mutex mutex;
    std::vector<bool*> withoutThread;   // one per queue
    std::vector<AdaptiveMutex*> locks;  // in acquisition order, two per queue
};

ForkGuard& forkGuard() {
    static ForkGuard* guard = [] {
        auto* made = new ForkGuard;
        pthread_atfork(
            [] {
                auto& g = forkGuard();
                g.mutex.lock();
                for (auto* lock : g.locks) lock->lock();
            },
            [] {
                auto& g = forkGuard();
                for (auto it = g.locks.rbegin(); it != g.locks.rend(); ++it) (*it)->unlock();
                g.mutex.unlock();
            },
            [] {
                auto& g = forkGuard();
                for (auto* withoutThread : g.withoutThread) *withoutThread = true;
                for (auto it = g.locks.rbegin(); it != g.locks.rend(); ++it) (*it)->unlock();
                g.mutex.unlock();
            });
        return made;
    }();
    return *guard;
}

template <class Step>
void runGuarded(const Step& step) {
    // Logging never throws at its callers; a failing step is dropped and reported to the system log, the one
    // place left to report it.
    try {
        step();
    } catch (const std::exception& failure) {
        platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "VelkLogger",
                                   std::string("A log writer step failed: ") + failure.what());
    } catch (...) {
        platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "VelkLogger",
                                   "A log writer step failed");
    }
}

LogMessage ownedCopy(const BorrowedLogMessage& entry) {
    return LogMessage{std::string(entry.text), entry.severity, entry.timestamp, entry.durable};
}

}  // namespace

std::shared_ptr<LogWriterQueue> LogWriterQueue::create(std::string label, EntryWriter writeEntry) {
    return std::shared_ptr<LogWriterQueue>(new LogWriterQueue(std::move(label), std::move(writeEntry)));
}

LogWriterQueue::LogWriterQueue(std::string label, EntryWriter writeEntry)
    : writeEntry_(std::move(writeEntry)),
      queue_(platform::DispatchQueue::createWithOwnThreads(std::move(label), 1)) {
    auto& guard = forkGuard();
    std::lock_guard<std::mutex> hold(guard.mutex);
    // Run lock before pending lock: the order in which a batch takes them.
    guard.locks.push_back(&runMutex_);
    guard.locks.push_back(&pendingMutex_);
    guard.withoutThread.push_back(&withoutThread_);
}

LogWriterQueue::~LogWriterQueue() {
    auto& guard = forkGuard();
    std::lock_guard<std::mutex> hold(guard.mutex);
    auto& locks = guard.locks;
    locks.erase(std::remove_if(locks.begin(), locks.end(),
                               [this](AdaptiveMutex* lock) { return lock == &runMutex_ || lock == &pendingMutex_; }),
                locks.end());
    auto& marks = guard.withoutThread;
    marks.erase(std::remove(marks.begin(), marks.end(), &withoutThread_), marks.end());
}

bool LogWriterQueue::isCurrent() const {
    return runningQueue == this;
}

void LogWriterQueue::run(const Item& item) const {
    runGuarded([&] {
        if (const auto* entry = std::get_if<LogMessage>(&item)) {
            if (writeEntry_) writeEntry_(*entry);
        } else {
            std::get<Work>(item)();
        }
    });
}

void LogWriterQueue::async(Work work) {
    enqueueAsync([&] { queuePending(std::move(work)); }, [&] { run(Item(std::move(work))); });
}

void LogWriterQueue::asyncPromptly(Work work) {
    enqueueAsync([&] { queuePending(std::move(work)); }, [&] { run(Item(std::move(work))); }, false);
}

void LogWriterQueue::async(LogMessage entry) {
    enqueueAsync([&] { queuePending(std::move(entry)); }, [&] { run(Item(std::move(entry))); });
}

void LogWriterQueue::async(const BorrowedLogMessage& entry) {
    enqueueAsync([&] { queuePending(entry); }, [&] { run(Item(ownedCopy(entry))); });
}

void LogWriterQueue::sync(Work work) {
    enqueueSync([&] { queuePending(std::move(work)); }, [&] { run(Item(std::move(work))); });
}

void LogWriterQueue::sync(LogMessage entry) {
    enqueueSync([&] { queuePending(std::move(entry)); }, [&] { run(Item(std::move(entry))); });
}

void LogWriterQueue::sync(const BorrowedLogMessage& entry) {
    enqueueSync([&] { queuePending(entry); }, [&] { run(Item(ownedCopy(entry))); });
}

template <class Queue, class RunHere>
void LogWriterQueue::enqueueAsync(const Queue& queue, const RunHere& runHere, bool gather) {
    if (isCurrent()) {
        runHere();
        return;
    }
    bool schedule = false;
    {
        std::lock_guard<AdaptiveMutex> hold(pendingMutex_);
        queue();
        schedule = !std::exchange(drainScheduled_, true);
    }
    if (schedule) {
        wakeUps_.fetch_add(1, std::memory_order_relaxed);
        scheduleDrain(gather);
    }
}

void LogWriterQueue::asyncAfter(std::chrono::nanoseconds delay, Work work) {
    // In a forked child the timer would never fire, and the timers' lock may be held by a thread it does not have.
    if (withoutThread_) return;
    if (!isCurrent() || platform::DispatchClock::firingThreadStarted()) {
        startTimer(delay, std::move(work));
        return;
    }
    // The process's first timer, from inside a batch: it starts the timers' thread, which neither a synchronous caller
    // running this batch nor one waiting for it waits for. It is set outside the batch, on the writer's own thread,
    // counting from now.
    const auto clock = platform::DispatchClock::current();
    const auto deadline = clock->now() + std::chrono::duration_cast<platform::DispatchClock::TimePoint::duration>(delay);
    queue_->async(platform::bindToOwner(
        weak_from_this(), [clock, deadline, work = std::move(work)](LogWriterQueue& self) {
            self.startTimer(std::max<std::chrono::nanoseconds>(deadline - clock->now(), std::chrono::nanoseconds::zero()),
                            work);
        }));
}

void LogWriterQueue::startTimer(std::chrono::nanoseconds delay, Work work) {
    queue_->asyncAfter(delay, platform::bindToOwner(weak_from_this(), [work = std::move(work)](LogWriterQueue& self) {
        self.async(work);
    }));
}

void LogWriterQueue::inBackground(Work work) {
    if (withoutThread_) {
        // A forked child: there is no writer thread to hand it to.
        runGuarded(work);
        return;
    }
    // The work holds all it needs, so it runs even when this queue is gone by then.
    queue_->async([work = std::move(work)] { runGuarded(work); });
}

template <class Queue, class RunHere>
void LogWriterQueue::enqueueSync(const Queue& queue, const RunHere& runHere) {
    if (isCurrent()) {
        runHere();
        return;
    }
    {
        std::lock_guard<AdaptiveMutex> hold(pendingMutex_);
        queue();
    }
    // Either our item is still queued and this batch takes it, or a batch that took it is running and
    // finishes (end-of-batch work included) before we get the lock.
    std::lock_guard<AdaptiveMutex> run(runMutex_);
    runBatch();
}

void LogWriterQueue::queuePending(Item item) {
    if (const auto* entry = std::get_if<LogMessage>(&item)) {
        if (pendingCount_ < pending_.size()) {
            return queuePending(BorrowedLogMessage{entry->text, entry->severity, entry->timestamp, entry->durable});
        }
    }
    if (pendingCount_ == pending_.size()) {
        pending_.push_back(std::move(item));
    } else {
        pending_[pendingCount_] = std::move(item);
    }
    ++pendingCount_;
}

void LogWriterQueue::queuePending(const BorrowedLogMessage& entry) {
    if (pendingCount_ == pending_.size()) {
        pending_.emplace_back(ownedCopy(entry));
    } else if (auto* kept = std::get_if<LogMessage>(&pending_[pendingCount_])) {
        // A slot an earlier batch left: the text goes into the text kept there, so the logging thread allocates
        // nothing the writer would have to free.
        kept->text.assign(entry.text);
        kept->severity = entry.severity;
        kept->timestamp = entry.timestamp;
        kept->durable = entry.durable;
    } else {
        pending_[pendingCount_] = ownedCopy(entry);
    }
    ++pendingCount_;
}

void LogWriterQueue::keepSlotsForReuse() {
    for (std::size_t i = 0; i < batchCount_; ++i) {
        auto* entry = std::get_if<LogMessage>(&batch_[i]);
        if (!entry) {
            batch_[i] = LogMessage{};  // work goes now, with whatever it holds
        } else if (entry->text.capacity() > kKeptTextCapacity) {
            entry->text = std::string();
        }
    }
    if (batch_.size() > kKeptSlots) batch_.erase(batch_.begin() + static_cast<std::ptrdiff_t>(kKeptSlots), batch_.end());
    batchCount_ = 0;
}

void LogWriterQueue::atEndOfBatch(Work work) {
    endOfBatch_.push_back(std::move(work));
}

std::size_t LogWriterQueue::runBatch() {
    {
        std::lock_guard<AdaptiveMutex> hold(pendingMutex_);
        // The queue takes over the emptied vector of the last batch, so a burst does not grow one anew.
        batch_.swap(pending_);
        batchCount_ = std::exchange(pendingCount_, 0);
    }
    const std::size_t ran = batchCount_;
    RunningScope running(this);
    for (std::size_t i = 0; i < batchCount_; ++i) run(batch_[i]);
    // End-of-batch work may register more (a flush that rolls a file); run until none is left.
    while (!endOfBatch_.empty()) {
        auto finishing = std::exchange(endOfBatch_, {});
        for (const auto& work : finishing) runGuarded(work);
    }
    keepSlotsForReuse();
    return ran;
}

void LogWriterQueue::scheduleDrain(bool gather) {
    queue_->async(
        platform::bindToOwner(weak_from_this(), [gather](LogWriterQueue& self) { self.drainFromQueue(gather); }));
}

void LogWriterQueue::drainFromQueue(bool gather) {
    // Waking the writer costs the logging thread more than writing an entry does: the entries of the next moment
    // are gathered first, so a burst is written in a few batches instead of one wake-up per entry.
    if (gather) std::this_thread::sleep_for(kGatherTime);
    bool ranAny = false;
    for (;;) {
        {
            // Released between batches, so a synchronous caller is not held up behind a steady stream.
            std::lock_guard<AdaptiveMutex> run(runMutex_);
            ranAny = runBatch() != 0 || ranAny;
        }
        std::lock_guard<AdaptiveMutex> hold(pendingMutex_);
        if (pendingCount_ != 0) continue;
        idleRounds_ = ranAny ? 0 : idleRounds_ + 1;
        if (idleRounds_ < kIdleRoundsBeforeSleeping) break;
        // Nothing came for a while: the writer sleeps, and the next entry wakes it.
        idleRounds_ = 0;
        drainScheduled_ = false;
        return;
    }
    // Still busy: the writer comes back by itself after the next gathering time, so a steady stream of entries
    // wakes nobody. Queued behind the work already waiting (a sync in the background), which runs in between.
    scheduleDrain(true);
}

}  // namespace velk::logger
