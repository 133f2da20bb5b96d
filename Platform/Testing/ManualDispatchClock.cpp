/*
 * Keeps a hand-moved time under a mutex; advance adds to it and then fires due work.
 */
#include "Platform/Testing/ManualDispatchClock.h"

namespace platform {

DispatchClock::TimePoint ManualDispatchClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualDispatchClock::advance(std::chrono::nanoseconds by) {
    TimePoint now;
    {
        std::lock_guard lock(mutex_);
        now_ += std::chrono::duration_cast<TimePoint::duration>(by);
        now = now_;
    }
    // The lock is released here, so due work can call now().
    fireDueWork(now);
}

}  // namespace platform
