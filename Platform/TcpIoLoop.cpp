#include "Platform/TcpInternal.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/SystemLog.h"

namespace platform::tcp {

namespace {

// Enough loops that connections are served side by side, few enough to leave the machine to its own work.
std::size_t loopCount() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

// The connections counted on every loop, and what waits for them to end. The count is all the per-connection path
// touches; the waiters' lock is taken only when a waiter comes or when they are due. A waiter that comes while the
// count falls to zero is not missed: it sets `any` before it reads the count, and the one who brought the count to
// zero reads `any` after it (both sequentially consistent), so at least one of them runs it.
struct IdleWaiters {
    std::atomic<std::size_t> connections{0};
    std::atomic<bool> any{false};
    std::mutex mutex;
    std::vector<std::pair<IoLoop*, std::function<void()>>> waiting;  // guarded by mutex

    void runDue() {
        std::vector<std::pair<IoLoop*, std::function<void()>>> due;
        {
            std::lock_guard lock(mutex);
            due.swap(waiting);
            any = false;
        }
        for (auto& [loop, then] : due) asio::post(loop->context(), std::move(then));
    }
};

IdleWaiters& idleWaiters() {
    // Never destroyed, like the loops.
    static auto* const waiters = new IdleWaiters();
    return *waiters;
}

}  // namespace

const std::vector<IoLoop*>& IoLoop::all() {
    // Never destroyed: the loops' work items may still be winding down while the process exits.
    static const auto* const loops = [] {
        auto* made = new std::vector<IoLoop*>();
        for (std::size_t index = 0; index < loopCount(); ++index) made->push_back(new IoLoop());
        return made;
    }();
    return *loops;
}

IoLoop& IoLoop::whereToServeAccepted() {
    if (connections_.load(std::memory_order_relaxed) == 0) return *this;
    for (IoLoop* loop : all()) {
        if (loop->connections_.load(std::memory_order_relaxed) == 0) return *loop;
    }
    return *this;
}

IoLoop::IoLoop() : queue_(DispatchQueue::createWithOwnThreads("platform.tcp", 1)) {}

std::shared_ptr<void> IoLoop::use() {
    bool starting = false;
    {
        std::lock_guard lock(mutex_);
        ++users_;
        if (users_ == 1) guard_.emplace(asio::make_work_guard(io_));
        if (!running_) {
            // The thread left a context that ran out of work: it starts again with the new user.
            io_.restart();
            running_ = true;
            starting = true;
        }
    }
    if (starting) queue_->async([this] { run(); });
    return std::shared_ptr<void>(nullptr, [this](void*) { release(); });
}

bool IoLoop::runHereIfNoThread(const std::function<void()>& work) {
    std::lock_guard lock(mutex_);
    // No thread: none can start before the lock is let go of, since a thread starts only with a use.
    if (running_) return false;
    work();
    return true;
}

std::shared_ptr<void> IoLoop::countConnection() {
    connections_.fetch_add(1, std::memory_order_relaxed);
    idleWaiters().connections.fetch_add(1);
    return std::shared_ptr<void>(nullptr, [this](void*) {
        connections_.fetch_sub(1, std::memory_order_relaxed);
        auto& waiters = idleWaiters();
        if (waiters.connections.fetch_sub(1) == 1 && waiters.any) waiters.runDue();
    });
}

std::size_t IoLoop::connectionsEverywhere() {
    return idleWaiters().connections.load();
}

void IoLoop::whenEveryLoopIsIdle(std::function<void()> then) {
    auto& waiters = idleWaiters();
    {
        std::lock_guard lock(waiters.mutex);
        waiters.waiting.emplace_back(this, std::move(then));
        waiters.any = true;
    }
    if (waiters.connections == 0) waiters.runDue();
}

void IoLoop::release() {
    std::lock_guard lock(mutex_);
    if (--users_ == 0) guard_.reset();
}

void IoLoop::run() {
    std::unique_lock lock(mutex_);
    while (users_ > 0) {
        lock.unlock();
        try {
            io_.run();
        } catch (const std::exception& error) {
            // A handler that throws must not stop every other socket of the loop.
            SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "platform.tcp",
                             std::string("socket handler failed: ") + error.what());
        }
        lock.lock();
        // The context ran out of work when its last user left; a user that came since finds it run again.
        if (io_.stopped() && users_ > 0) io_.restart();
    }
    running_ = false;
}

}  // namespace platform::tcp
