#pragma once

#include <atomic>

namespace velk::logger {

// A mutex for locks held only to copy a line, swap a buffer or run one batch of the log writer: a waiter spins a
// while before it sleeps, since under load from several threads the holder is mostly done by then, and a futex sleep
// and wake-up costs both threads more than the wait. Any thread; a Lockable (std::lock_guard, std::unique_lock).
class AdaptiveMutex {
public:
    AdaptiveMutex() = default;
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() {
        if (try_lock()) return;
        for (int spin = 0; spin < kSpins; ++spin) {
            pause();
            if (state_.load(std::memory_order_relaxed) == kFree && try_lock()) return;
        }
        // Marked as having a sleeper, so that the unlock wakes one.
        while (state_.exchange(kLockedWithSleepers, std::memory_order_acquire) != kFree) {
            state_.wait(kLockedWithSleepers, std::memory_order_relaxed);
        }
    }

    bool try_lock() {
        int expected = kFree;
        return state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void unlock() {
        if (state_.exchange(kFree, std::memory_order_release) == kLockedWithSleepers) state_.notify_one();
    }

private:
    static constexpr int kFree = 0;
    static constexpr int kLocked = 1;
    static constexpr int kLockedWithSleepers = 2;
    // About a batch's write to the log file on a loaded machine before a waiter sleeps.
    static constexpr int kSpins = 1000;

    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::atomic<int> state_{kFree};
};

}  // namespace velk::logger
