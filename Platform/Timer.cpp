/*
 * Repeats an action by chaining one-shot delayed work: each run of the tick schedules the next
 * one. The handle and the pending work share one State, whose valid flag ends the chain.
 */
#include "Platform/Timer.h"

#include <atomic>
#include <utility>

namespace platform {

struct Timer::State {
    std::chrono::nanoseconds interval{};
    std::shared_ptr<DispatchQueue> queue;
    std::function<bool()> tick;
    // Atomic because invalidate may be called from a thread other than the queue's.
    std::atomic<bool> valid{true};
};

Timer::Timer(std::chrono::nanoseconds interval) : interval_(interval), state_(std::make_shared<State>()) {}

std::shared_ptr<Timer> Timer::scheduledTimer(std::chrono::nanoseconds interval, std::shared_ptr<DispatchQueue> queue,
                                             std::function<void()> action) {
    return scheduledTimerWhile(interval, std::move(queue), [action = std::move(action)] {
        action();
        return true;
    });
}

std::shared_ptr<Timer> Timer::scheduledTimerWhile(std::chrono::nanoseconds interval,
                                                  std::shared_ptr<DispatchQueue> queue, std::function<bool()> tick) {
    // The constructor is private, so std::make_shared cannot be used.
    auto timer = std::shared_ptr<Timer>(new Timer(interval));
    timer->state_->interval = interval;
    timer->state_->queue = std::move(queue);
    timer->state_->tick = std::move(tick);
    scheduleNextTick(timer->state_);
    return timer;
}

void Timer::scheduleNextTick(const std::shared_ptr<State>& state) {
    // The scheduled work holds the state, so the timer runs on without its handle until it is invalidated.
    state->queue->asyncAfter(state->interval, [state] {
        if (!state->valid) return;
        if (!state->tick()) state->valid = false;
        // Read again because the tick itself may have called invalidate.
        if (state->valid) scheduleNextTick(state);
    });
}

void Timer::invalidate() {
    state_->valid = false;
}

bool Timer::isValid() const {
    return state_->valid;
}

}  // namespace platform
