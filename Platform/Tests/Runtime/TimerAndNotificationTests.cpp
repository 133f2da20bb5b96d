/*
 * Tests repeating timers against a clock moved by hand, and the delivery of notifications to
 * observers bound to an owner. The timer tests share a fixture that installs the clock and a queue
 * on which the timers fire. Moving the clock makes timers due, and a sync on that queue then lets
 * the test read their effects. The notification tests need neither, as they check results straight
 * after post returns.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/LocalNotificationCenter.h"
#include "Platform/Testing/ManualDispatchClock.h"
#include "Platform/Timer.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

class TimerTests : public ::testing::Test {
protected:
    void SetUp() override { DispatchClock::install(clock); }
    // Uninstalls the manual clock so that it does not stay in force for later tests.
    void TearDown() override { DispatchClock::install(nullptr); }

    // Moves the clock and waits until what came due has run on the queue.
    void tick(std::chrono::nanoseconds by) {
        clock->advance(by);
        // The empty item queues behind whatever the advance made due, so its return means that
        // work has finished. Syncing before the advance would prove nothing.
        queue->sync([] {});
    }

    std::shared_ptr<ManualDispatchClock> clock = std::make_shared<ManualDispatchClock>();
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("test.timer");
};

TEST_F(TimerTests, repeatsEveryIntervalUntilInvalidatedAndRunsWithoutItsHandle) {
    int ticks = 0;  // touched on the queue, read after a sync
    std::weak_ptr<Timer> handle;
    {
        const auto timer = Timer::scheduledTimer(1s, queue, [&] { ++ticks; });
        handle = timer;
        // One millisecond short of the interval must not fire; the next tick lands exactly on 1s
        // and must.
        tick(999ms);
        EXPECT_EQ(ticks, 0);
        tick(1ms);
        EXPECT_EQ(ticks, 1);
    }
    // The caller's handle is gone; the timer goes on as a run loop's would.
    tick(1s);
    tick(1s);
    EXPECT_EQ(ticks, 3);

    auto again = Timer::scheduledTimer(1s, queue, [&] { ++ticks; });
    again->invalidate();
    EXPECT_FALSE(again->isValid());
    // Five intervals pass in one advance, yet the count goes only from 3 to 4: a late timer fires
    // once, not once per missed interval.
    tick(5s);
    EXPECT_EQ(ticks, 4);  // only the first timer
}

TEST_F(TimerTests, holdsItsTargetWeaklyAndStopsOnceItHasGone) {
    struct Target {
        int ticks = 0;
    };
    auto target = std::make_shared<Target>();
    const auto timer =
        Timer::scheduledTimer<Target>(1s, queue, std::weak_ptr<Target>(target), [](Target& t) { ++t.ticks; });
    tick(1s);
    tick(1s);
    EXPECT_EQ(target->ticks, 2);
    // The test's own pointer is the only strong reference left, even after two firings.
    EXPECT_EQ(target.use_count(), 1);

    target.reset();
    // Validity is checked only after another interval has come due with the target gone.
    tick(1s);
    EXPECT_FALSE(timer->isValid());
}

TEST(LocalNotificationCenter, deliversByNameInOrderAndDropsObserversWhoseOwnerHasGone) {
    LocalNotificationCenter center;
    struct Window {
        std::vector<std::string>* seen;
        std::string name;
    };
    std::vector<std::string> seen;
    auto first = std::make_shared<Window>(Window{&seen, "first"});
    auto second = std::make_shared<Window>(Window{&seen, "second"});
    const auto handler = [](Window& w) { w.seen->push_back(w.name); };
    center.addObserver<Window>(kWindowWillCloseNotification, first, handler);
    // Only this id is kept: the second observer is removed by id, the first by letting its owner
    // go.
    const auto secondId = center.addObserver<Window>(kWindowWillCloseNotification, second, handler);
    center.addObserver<Window>("other", second, handler);

    center.post(kWindowWillCloseNotification);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));

    center.removeObserver(secondId);
    first.reset();
    seen.clear();
    center.post(kWindowWillCloseNotification);
    EXPECT_TRUE(seen.empty());
    // Removing secondId ended one registration, not all of its owner's, so this one still
    // delivers.
    center.post("other");
    EXPECT_EQ(seen, (std::vector<std::string>{"second"}));
}

TEST(LocalNotificationCenter, anObserverMayRemoveItselfWhileItRuns) {
    LocalNotificationCenter center;
    auto owner = std::make_shared<int>(0);
    // Declared ahead of the call because the handler captures it by reference and reads it during
    // post, when the real id has been assigned.
    LocalNotificationCenter::ObserverId id = 0;
    id = center.addObserver<int>("n", owner, [&](int& calls) {
        ++calls;
        center.removeObserver(id);
    });
    center.post("n");
    center.post("n");
    EXPECT_EQ(*owner, 1);
}

}  // namespace
}  // namespace platform
