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
// free and can still log synchronously.
struct ForkGuard {
    std::mutex mutex;
    std::vector<LogWriterQueue*> queues;
    std::vector<std::mutex*> locks;  // in acquisition order, two per queue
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
                for (auto it = g.locks.rbegin(); it != g.locks.rend(); ++it) (*it)->unlock();
                g.mutex.unlock();
            });
        return made;
    }();
    return *guard;
}

}  // namespace

std::shared_ptr<LogWriterQueue> LogWriterQueue::create(std::string label) {
    return std::shared_ptr<LogWriterQueue>(new LogWriterQueue(std::move(label)));
}

LogWriterQueue::LogWriterQueue(std::string label)
    : queue_(platform::DispatchQueue::createWithOwnThreads(std::move(label), 1)) {
    auto& guard = forkGuard();
    std::lock_guard<std::mutex> hold(guard.mutex);
    // Run lock before pending lock: the order in which a batch takes them.
    guard.locks.push_back(&runMutex_);
    guard.locks.push_back(&pendingMutex_);
}

LogWriterQueue::~LogWriterQueue() {
    auto& guard = forkGuard();
    std::lock_guard<std::mutex> hold(guard.mutex);
    auto& locks = guard.locks;
    locks.erase(std::remove_if(locks.begin(), locks.end(),
                               [this](std::mutex* lock) { return lock == &runMutex_ || lock == &pendingMutex_; }),
                locks.end());
}

bool LogWriterQueue::isCurrent() const {
    return runningQueue == this;
}

void LogWriterQueue::runGuarded(const Work& work) {
    // Logging never throws at its callers; a failing step is dropped and reported to the system log, the one
    // place left to report it.
    try {
        work();
    } catch (const std::exception& failure) {
        platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "VelkLogger",
                                   std::string("A log writer step failed: ") + failure.what());
    } catch (...) {
        platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "VelkLogger",
                                   "A log writer step failed");
    }
}

void LogWriterQueue::async(Work work) {
    if (isCurrent()) {
        runGuarded(work);
        return;
    }
    bool schedule = false;
    {
        std::lock_guard<std::mutex> hold(pendingMutex_);
        pending_.push_back(std::move(work));
        schedule = !std::exchange(drainScheduled_, true);
    }
    if (schedule) {
        queue_->async(platform::bindToOwner(weak_from_this(), [](LogWriterQueue& self) { self.drainFromQueue(); }));
    }
}

void LogWriterQueue::asyncAfter(std::chrono::nanoseconds delay, Work work) {
    queue_->asyncAfter(delay, platform::bindToOwner(weak_from_this(), [work = std::move(work)](LogWriterQueue& self) {
        self.async(work);
    }));
}

void LogWriterQueue::sync(Work work) {
    if (isCurrent()) {
        runGuarded(work);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(pendingMutex_);
        pending_.push_back(std::move(work));
    }
    // Either our work is still queued and this batch takes it, or a batch that took it is running and
    // finishes (end-of-batch work included) before we get the lock.
    std::lock_guard<std::mutex> run(runMutex_);
    runBatch();
}

void LogWriterQueue::atEndOfBatch(Work work) {
    endOfBatch_.push_back(std::move(work));
}

void LogWriterQueue::runBatch() {
    {
        std::lock_guard<std::mutex> hold(pendingMutex_);
        // The queue takes over the emptied vector of the last batch, so a burst does not grow one anew.
        batch_.swap(pending_);
    }
    RunningScope running(this);
    for (const auto& work : batch_) runGuarded(work);
    // End-of-batch work may register more (a flush that rolls a file); run until none is left.
    while (!endOfBatch_.empty()) {
        auto finishing = std::exchange(endOfBatch_, {});
        for (const auto& work : finishing) runGuarded(work);
    }
    batch_.clear();
}

void LogWriterQueue::drainFromQueue() {
    // Waking the writer costs the logging thread more than writing an entry does: the entries of the next moment
    // are gathered first, so a burst is written in a few batches instead of one wake-up per entry.
    std::this_thread::sleep_for(kGatherTime);
    for (;;) {
        {
            // Released between batches, so a synchronous caller is not held up behind a steady stream.
            std::lock_guard<std::mutex> run(runMutex_);
            runBatch();
        }
        std::lock_guard<std::mutex> hold(pendingMutex_);
        if (pending_.empty()) {
            drainScheduled_ = false;
            return;
        }
    }
}

}  // namespace velk::logger
