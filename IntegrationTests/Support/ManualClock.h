#pragma once

// Test support: a clock that stands where the test puts it. Header-only; used by test binaries only.

#include <chrono>
#include <memory>
#include <mutex>

#include "Platform/Date.h"
#include "Platform/Dispatch.h"
#include "Platform/Testing/ManualDispatchClock.h"

namespace quarnel::testsupport {

// Stands at the start date until the test moves it; its monotonic time moves along with it, never by itself.
// Safe to read from any thread.
class ManualClock : public platform::Clock {
public:
    explicit ManualClock(platform::Date start) : now_(start) {}

    platform::Date now() const override {
        std::lock_guard<std::mutex> hold(mutex_);
        return now_;
    }
    std::chrono::steady_clock::time_point steadyNow() const override {
        std::lock_guard<std::mutex> hold(mutex_);
        return steadyStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(advanced_);
    }

    // Moves both times forward (or, with negative seconds, the calendar time back).
    void advance(double seconds) {
        std::lock_guard<std::mutex> hold(mutex_);
        now_ = now_.addingTimeInterval(seconds);
        if (seconds > 0) advanced_ += std::chrono::duration<double>(seconds);
    }

private:
    mutable std::mutex mutex_;
    platform::Date now_;
    const std::chrono::steady_clock::time_point steadyStart_ = std::chrono::steady_clock::now();
    std::chrono::duration<double> advanced_{0};
};

// A manual dispatch clock installed for the whole process for the life of this object: delayed work and timers
// scheduled meanwhile fire only when the test advances it.
class ScopedManualDispatchClock {
public:
    ScopedManualDispatchClock() { platform::DispatchClock::install(clock_); }
    ~ScopedManualDispatchClock() { platform::DispatchClock::install(nullptr); }
    ScopedManualDispatchClock(const ScopedManualDispatchClock&) = delete;
    ScopedManualDispatchClock& operator=(const ScopedManualDispatchClock&) = delete;

    void advance(std::chrono::nanoseconds by) { clock_->advance(by); }

private:
    std::shared_ptr<platform::ManualDispatchClock> clock_ = std::make_shared<platform::ManualDispatchClock>();
};

}  // namespace quarnel::testsupport
