#include "Platform/TcpInternal.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Platform/SystemLog.h"

namespace platform::tcp {

namespace {

// Enough loops that connections are served side by side, few enough to leave the machine to its own work.
std::size_t loopCount() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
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

std::shared_ptr<void> IoLoop::countConnection() {
    connections_.fetch_add(1, std::memory_order_relaxed);
    return std::shared_ptr<void>(nullptr, [this](void*) { connections_.fetch_sub(1, std::memory_order_relaxed); });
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
