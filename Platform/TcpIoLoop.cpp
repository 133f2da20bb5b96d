#include "Platform/TcpInternal.h"

#include <algorithm>
#include <string>
#include <thread>

#include "Platform/SystemLog.h"

namespace platform::tcp {

namespace {

// Enough threads that connections are served side by side, few enough to leave the machine to its own work.
std::size_t loopThreadCount() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

}  // namespace

IoLoop& IoLoop::shared() {
    // Never destroyed: the loop's work items may still be winding down while the process exits.
    static IoLoop* const loop = new IoLoop();
    return *loop;
}

IoLoop::IoLoop()
    : threadCount_(loopThreadCount()), queue_(DispatchQueue::createWithOwnThreads("platform.tcp", threadCount_)) {}

std::shared_ptr<void> IoLoop::use() {
    std::size_t starting = 0;
    {
        std::lock_guard lock(mutex_);
        if (users_++ == 0) guard_.emplace(asio::make_work_guard(io_));
        // With no thread left, nothing runs the context: one that ran out of work may start again.
        if (threads_ == 0) io_.restart();
        starting = threadCount_ - threads_;
        threads_ = threadCount_;
    }
    for (; starting > 0; --starting) queue_->async([this] { run(); });
    return std::shared_ptr<void>(nullptr, [this](void*) { release(); });
}

void IoLoop::release() {
    std::lock_guard lock(mutex_);
    if (--users_ == 0) guard_.reset();
}

void IoLoop::run() {
    std::unique_lock lock(mutex_);
    while (users_ > 0) {
        ++inRun_;
        lock.unlock();
        try {
            io_.run();
        } catch (const std::exception& error) {
            // A handler that throws must not stop every other socket of the process.
            SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "platform.tcp",
                             std::string("socket handler failed: ") + error.what());
        }
        lock.lock();
        if (--inRun_ == 0) outOfRun_.notify_all();
        // The context ran out of work (its last user left) and a new user came meanwhile: every thread leaves
        // run() on a stopped context, and once all have, the first to see it restarts the context for all.
        if (io_.stopped() && users_ > 0) {
            outOfRun_.wait(lock, [this] { return inRun_ == 0 || !io_.stopped(); });
            if (io_.stopped()) {
                io_.restart();
                outOfRun_.notify_all();
            }
        }
    }
    --threads_;
}

}  // namespace platform::tcp
