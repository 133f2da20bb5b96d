#include "Platform/TcpInternal.h"

#include <string>

#include "Platform/SystemLog.h"

namespace platform::tcp {

IoLoop& IoLoop::shared() {
    // Never destroyed: the loop's work item may still be winding down while the process exits.
    static IoLoop* const loop = new IoLoop();
    return *loop;
}

IoLoop::IoLoop() : queue_(DispatchQueue::createWithOwnThreads("platform.tcp")) {}

std::shared_ptr<void> IoLoop::use() {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        if (users_++ == 0) guard_.emplace(asio::make_work_guard(io_));
        if (!running_) {
            running_ = true;
            start = true;
        }
    }
    if (start) queue_->async([this] { run(); });
    return std::shared_ptr<void>(nullptr, [this](void*) { release(); });
}

void IoLoop::release() {
    std::lock_guard lock(mutex_);
    if (--users_ == 0) guard_.reset();
}

void IoLoop::run() {
    for (;;) {
        io_.restart();
        try {
            io_.run();
        } catch (const std::exception& error) {
            // A handler that throws must not stop every other socket of the process.
            SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "platform.tcp",
                             std::string("socket handler failed: ") + error.what());
            continue;
        }
        std::lock_guard lock(mutex_);
        if (users_ == 0) {
            running_ = false;
            return;
        }
    }
}

}  // namespace platform::tcp
