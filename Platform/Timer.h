#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Platform/Dispatch.h"

namespace platform {

// A repeating timer: its action runs on a queue once per interval of the dispatch clock (the first time one
// interval after it is scheduled) until the timer is invalidated. Scheduled work keeps the timer going when
// the caller drops its handle, as a run loop keeps its timers; invalidate() stops it. Thread-safe.
class Timer {
public:
    // action runs on queue.
    static std::shared_ptr<Timer> scheduledTimer(std::chrono::nanoseconds interval,
                                                 std::shared_ptr<DispatchQueue> queue, std::function<void()> action);

    // Holds target weakly: each tick runs action with the target while it lives; the first tick after it has
    // gone invalidates the timer.
    template <class Target>
    static std::shared_ptr<Timer> scheduledTimer(std::chrono::nanoseconds interval,
                                                 std::shared_ptr<DispatchQueue> queue, std::weak_ptr<Target> target,
                                                 std::function<void(Target&)> action) {
        return scheduledTimerWhile(interval, std::move(queue),
                                   [target = std::move(target), action = std::move(action)] {
                                       const auto owner = target.lock();
                                       if (owner) action(*owner);
                                       return owner != nullptr;
                                   });
    }

    // No tick starts after this returns (one already running finishes).
    void invalidate();
    bool isValid() const;
    std::chrono::nanoseconds timeInterval() const { return interval_; }

private:
    struct State;
    // tick answers whether the timer goes on.
    static std::shared_ptr<Timer> scheduledTimerWhile(std::chrono::nanoseconds interval,
                                                      std::shared_ptr<DispatchQueue> queue, std::function<bool()> tick);
    explicit Timer(std::chrono::nanoseconds interval);
    static void scheduleNextTick(const std::shared_ptr<State>& state);

    std::chrono::nanoseconds interval_;
    std::shared_ptr<State> state_;
};

}  // namespace platform
