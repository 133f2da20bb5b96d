#pragma once

#include <chrono>
#include <mutex>

#include "Platform/Dispatch.h"

namespace platform {

// A dispatch clock that stands still until a test advances it; work scheduled on it with asyncAfter runs when
// an advance reaches its time, on the queue it was scheduled for.
class ManualDispatchClock : public DispatchClock {
public:
    TimePoint now() const override;
    // Moves time forward and runs what has come due (on its queues).
    void advance(std::chrono::nanoseconds by);

private:
    mutable std::mutex mutex_;
    TimePoint now_{};
};

}  // namespace platform
