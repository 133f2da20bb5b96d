#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "Platform/Dispatch.h"

namespace platform::testing {

// A test whose own thread is the main thread: each test installs a run loop of its own as the main queue's executor
// and pumps it while it waits.
class MainRunLoopTest : public ::testing::Test {
protected:
    // How long a wait for work on other queues may take before the test fails: only a hang reaches it.
    static constexpr std::chrono::seconds kPatience{10};

    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void SetUp() override { MainQueue::setExecutor(runLoop); }
    void TearDown() override {
        runLoop->runPending();
        MainQueue::setExecutor(nullptr);
    }

    // Runs work on queue and waits for it without blocking the main thread.
    void runOff(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> work) {
        std::atomic<bool> done{false};
        queue->async([&] {
            work();
            done = true;
        });
        ASSERT_TRUE(runLoop->runUntil([&] { return done.load(); }, kPatience));
    }

    std::shared_ptr<RunLoopExecutor> runLoop = std::make_shared<RunLoopExecutor>();
};

}  // namespace platform::testing
