#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "VelkLogger/AdaptiveMutex.h"

namespace velk::logger {
namespace {

using namespace std::chrono_literals;

// Threads that hold the lock briefly and threads that hold it long enough for the others to stop spinning and sleep:
// no update is lost either way, and every sleeper is woken.
TEST(AdaptiveMutex, EveryHolderIsAloneAndEveryWaiterGetsThrough) {
    struct Case {
        const char* name;
        std::chrono::microseconds hold;
        int rounds;
    };
    for (const auto& [name, hold, rounds] : {Case{"brief holds", 0us, 20000}, Case{"long holds", 2ms, 20}}) {
        SCOPED_TRACE(name);
        AdaptiveMutex mutex;
        long long counter = 0;  // guarded by mutex, deliberately not atomic
        std::vector<std::future<void>> threads;
        for (int thread = 0; thread < 4; ++thread) {
            threads.push_back(std::async(std::launch::async, [&] {
                for (int round = 0; round < rounds; ++round) {
                    std::lock_guard held(mutex);
                    const auto seen = counter;
                    if (hold > 0us) std::this_thread::sleep_for(hold);
                    counter = seen + 1;
                }
            }));
        }
        for (auto& thread : threads) ASSERT_EQ(thread.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(counter, 4LL * rounds);
    }
}

TEST(AdaptiveMutex, TryLockFailsWhileHeldAndSucceedsOnceReleased) {
    AdaptiveMutex mutex;
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.try_lock(); }).get());
    mutex.unlock();
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool locked = mutex.try_lock();
                    if (locked) mutex.unlock();
                    return locked;
                }).get());
}

}  // namespace
}  // namespace velk::logger
