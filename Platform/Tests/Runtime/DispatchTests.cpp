#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "IntegrationTests/Support/Subprocess.h"
#include "Platform/Dispatch.h"
#include "Platform/Testing/ManualDispatchClock.h"

namespace {

using namespace std::chrono_literals;
using platform::DispatchClock;
using platform::DispatchGroup;
using platform::DispatchQueue;
using platform::MainQueue;
using platform::ManualDispatchClock;
using platform::RunLoopExecutor;

// Generous bound for waits that only fail when something is broken.
constexpr auto kPatience = 10s;

// The test thread is an ordinary thread: it may block, waiting for queues with sync.
class DispatchTests : public ::testing::Test {
protected:
    void TearDown() override { DispatchClock::install(nullptr); }
};

// The test thread is the main thread; the test pumps its run loop and never blocks.
class MainQueueTests : public DispatchTests {
protected:
    void SetUp() override { MainQueue::setExecutor(runLoop); }
    void TearDown() override {
        runLoop->runPending();
        MainQueue::setExecutor(nullptr);
        DispatchTests::TearDown();
    }

    std::shared_ptr<RunLoopExecutor> runLoop = std::make_shared<RunLoopExecutor>();
};

// Tracks how many items run at once.
struct Overlap {
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    void enter() {
        const int now = ++inFlight;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --inFlight; }
};

TEST_F(DispatchTests, serialQueueRunsItemsOneAtATimeInOrder) {
    auto queue = DispatchQueue::create("test.serial");
    constexpr int kSubmitters = 4;
    constexpr int kItemsEach = 500;
    std::vector<std::pair<int, int>> seen;  // (submitter, index); only touched on the queue
    Overlap overlap;

    DispatchGroup submitters;
    for (int submitter = 0; submitter < kSubmitters; ++submitter) {
        submitters.async(DispatchQueue::global(), [&, submitter] {
            for (int i = 0; i < kItemsEach; ++i) {
                queue->async([&, submitter, i] {
                    overlap.enter();
                    seen.emplace_back(submitter, i);
                    overlap.leave();
                });
            }
        });
    }
    ASSERT_TRUE(submitters.wait(kPatience));
    queue->sync([] {});

    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kSubmitters * kItemsEach));
    EXPECT_EQ(overlap.most.load(), 1);
    // Each submitter's items ran in the order it queued them.
    std::vector<int> next(kSubmitters, 0);
    for (auto [submitter, index] : seen) {
        EXPECT_EQ(index, next[submitter]) << "submitter " << submitter;
        next[submitter] = index + 1;
    }
}

TEST_F(DispatchTests, concurrentQueueOverlapsItemsButBarriersRunAlone) {
    auto queue = DispatchQueue::create("test.concurrent", DispatchQueue::Attributes::concurrent);

    // Two plain items can be in flight together: each waits until the other has started.
    std::atomic<int> started{0};
    DispatchGroup pair;
    for (int i = 0; i < 2; ++i) {
        pair.async(queue, [&] {
            ++started;
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        });
    }
    ASSERT_TRUE(pair.wait(kPatience));
    EXPECT_EQ(started.load(), 2);

    // Rounds of readers, each closed by a barrier: a barrier sees every earlier reader finished, no
    // reader of a later round starts before it ends, and nothing overlaps it.
    constexpr int kRounds = 20;
    constexpr int kReaders = 16;
    std::atomic<int> readersDone{0};
    std::atomic<bool> barrierRunning{false};
    std::atomic<int> violations{0};
    Overlap overlap;
    for (int round = 0; round < kRounds; ++round) {
        for (int r = 0; r < kReaders; ++r) {
            queue->async([&, round] {
                overlap.enter();
                if (barrierRunning.load()) ++violations;
                if (readersDone.load() < round * kReaders) ++violations;
                std::this_thread::yield();
                ++readersDone;
                overlap.leave();
            });
        }
        auto barrier = [&, round] {
            overlap.enter();
            barrierRunning = true;
            if (overlap.inFlight.load() != 1) ++violations;
            if (readersDone.load() != (round + 1) * kReaders) ++violations;
            std::this_thread::yield();
            if (overlap.inFlight.load() != 1) ++violations;
            barrierRunning = false;
            overlap.leave();
        };
        if (round % 2 == 0) {
            queue->asyncBarrier(barrier);
        } else {
            queue->syncBarrier(barrier);  // from outside the queue: waits its turn like an async barrier
        }
    }
    queue->syncBarrier([] {});
    EXPECT_EQ(readersDone.load(), kRounds * kReaders);
    EXPECT_EQ(violations.load(), 0);
}

TEST_F(DispatchTests, syncRunsOnTheCallerAfterEarlierItemsAndInPlaceWhenReentered) {
    auto queue = DispatchQueue::create("test.sync");
    std::vector<int> order;
    queue->async([&] {
        std::this_thread::sleep_for(5ms);  // the sync below must wait for this item
        order.push_back(1);
    });
    std::thread::id ranOn;
    queue->sync([&] {
        order.push_back(2);
        ranOn = std::this_thread::get_id();
        EXPECT_TRUE(queue->isCurrent());
        // Reentering from the queue's own item would deadlock if it queued.
        queue->sync([&] { order.push_back(3); });
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(queue->isCurrent());
    EXPECT_EQ(queue->syncResult([] { return 42; }), 42);
}

TEST_F(DispatchTests, exceptionFromSyncReachesTheCallerAndFreesTheQueue) {
    for (auto attributes : {DispatchQueue::Attributes::serial, DispatchQueue::Attributes::concurrent}) {
        auto queue = DispatchQueue::create("test.throwing", attributes);
        EXPECT_THROW(queue->syncBarrier([] { throw std::runtime_error("boom"); }), std::runtime_error);
        EXPECT_THROW(queue->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
        bool ran = false;
        queue->async([&] { ran = true; });
        queue->syncBarrier([] {});
        EXPECT_TRUE(ran);
    }
}

TEST_F(DispatchTests, queuedWorkRunsAfterTheLastReferenceIsGone) {
    std::atomic<int> ran{0};
    DispatchGroup group;
    {
        auto queue = DispatchQueue::create("test.dropped");
        group.enter();
        queue->async([] { std::this_thread::sleep_for(2ms); });
        for (int i = 0; i < 10; ++i) queue->async([&] { ++ran; });
        queue->async([&] { group.leave(); });
    }
    ASSERT_TRUE(group.wait(kPatience));
    EXPECT_EQ(ran.load(), 10);
}

// Items that block on other queues still make progress when there are more of them than cores.
TEST_F(DispatchTests, blockedPoolItemsDoNotStarveTheQueuesTheyWaitFor) {
    auto serial = DispatchQueue::create("test.contended");
    const int blockers = static_cast<int>(std::thread::hardware_concurrency()) * 2 + 8;
    std::atomic<bool> release{false};
    std::atomic<int> done{0};
    // Holds the serial queue until the releaser has run (bounded, so a broken pool fails instead of hanging).
    serial->async([&] {
        const auto deadline = std::chrono::steady_clock::now() + 3 * kPatience;
        while (!release.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    });
    DispatchGroup group;
    for (int i = 0; i < blockers; ++i) {
        group.async(DispatchQueue::global(platform::QualityOfService::utility), [&] { serial->sync([&] { ++done; }); });
    }
    // A fixed pool the size of the machine would have no thread left for this.
    DispatchGroup releaser;
    releaser.async(DispatchQueue::global(), [&] { release = true; });
    ASSERT_TRUE(releaser.wait(kPatience));
    ASSERT_TRUE(group.wait(kPatience));
    EXPECT_EQ(done.load(), blockers);
}

TEST_F(DispatchTests, groupNotifiesOnceEveryMemberHasLeftAndWaitTimesOut) {
    DispatchGroup group;
    auto queue = DispatchQueue::create("test.group");
    std::atomic<int> notified{0};

    group.enter();
    group.enter();
    group.notify(queue, [&] { ++notified; });
    EXPECT_FALSE(group.wait(10ms));  // two members still inside

    group.leave();
    queue->sync([] {});
    EXPECT_EQ(notified.load(), 0);
    EXPECT_FALSE(group.wait(1ms));

    group.leave();
    EXPECT_TRUE(group.wait(kPatience));
    queue->sync([] {});
    EXPECT_EQ(notified.load(), 1);

    // An empty group notifies at once; an unmatched leave changes nothing.
    group.leave();
    group.notify(queue, [&] { ++notified; });
    queue->sync([] {});
    EXPECT_EQ(notified.load(), 2);
    group.enter();
    EXPECT_FALSE(group.wait(1ms));
    group.leave();
    EXPECT_TRUE(group.wait(0ms));
}

TEST_F(MainQueueTests, groupTracksAsyncWorkOnSeveralQueues) {
    DispatchGroup group;
    std::atomic<int> ran{0};
    std::atomic<int> seenAtNotify{-1};
    auto serial = DispatchQueue::create("test.group.serial");
    for (int i = 0; i < 50; ++i) {
        group.async(i % 2 ? serial : DispatchQueue::global(), [&] {
            std::this_thread::yield();
            ++ran;
        });
    }
    group.notify(DispatchQueue::main(), [&] { seenAtNotify = ran.load(); });
    ASSERT_TRUE(runLoop->runUntil([&] { return seenAtNotify.load() >= 0; }, kPatience));
    EXPECT_EQ(seenAtNotify.load(), 50);
}

TEST_F(DispatchTests, asyncAfterWaitsForTheInjectedClock) {
    auto clock = std::make_shared<ManualDispatchClock>();
    DispatchClock::install(clock);
    auto queue = DispatchQueue::create("test.delayed");
    std::vector<std::string> ran;  // touched on the queue, read after a sync

    queue->asyncAfter(3s, [&] { ran.push_back("3s"); });
    queue->asyncAfter(1s, [&] { ran.push_back("1s"); });
    queue->asyncAfter(1s, [&] { ran.push_back("1s second"); });
    queue->asyncAfter(0s, [&] { ran.push_back("now"); });
    queue->sync([] {});
    EXPECT_EQ(ran, (std::vector<std::string>{"now"}));

    clock->advance(999ms);
    queue->sync([] {});
    EXPECT_EQ(ran.size(), 1u);

    // Due items are on their queue when advance returns, earliest first, ties in the order scheduled.
    clock->advance(1ms);
    queue->sync([] {});
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "1s", "1s second"}));

    clock->advance(10s);
    queue->sync([] {});
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "1s", "1s second", "3s"}));
}

// A deadline kept as a time on the clock holds however far the clock has moved by the time it is scheduled: one
// reached already runs at once, one ahead when its time comes, and never later because the clock moved meanwhile.
TEST_F(DispatchTests, workAtADeadlineRunsWhenTheClockReachesItWhenEverItWasScheduled) {
    auto clock = std::make_shared<ManualDispatchClock>();
    DispatchClock::install(clock);
    auto queue = DispatchQueue::create("test.deadline");
    std::vector<std::string> ran;  // touched on the queue, read after a sync
    const auto start = clock->now();

    clock->advance(6s);
    platform::asyncAtDeadline(queue, clock, start + 5s, [&] { ran.push_back("5s"); });
    platform::asyncAtDeadline(queue, clock, start + 14s, [&] { ran.push_back("14s"); });
    queue->sync([] {});
    EXPECT_EQ(ran, (std::vector<std::string>{"5s"}));

    clock->advance(8s);
    queue->sync([] {});
    EXPECT_EQ(ran, (std::vector<std::string>{"5s", "14s"}));

    // Scheduled while another thread moves the clock past the deadline: it runs by the end of the move.
    for (int round = 0; round < 200; ++round) {
        const auto deadline = clock->now() + 1s;
        std::atomic<bool> fired{false};
        std::thread mover([&] { clock->advance(2s); });
        platform::asyncAtDeadline(queue, clock, deadline, [&] { fired = true; });
        mover.join();
        queue->sync([] {});
        ASSERT_TRUE(fired) << "round " << round;
    }
}

TEST_F(MainQueueTests, asyncAfterOnTheMainQueueWaitsForTheClockAndTheRunLoop) {
    auto clock = std::make_shared<ManualDispatchClock>();
    DispatchClock::install(clock);
    bool mainRan = false;
    DispatchQueue::main()->asyncAfter(500ms, [&] { mainRan = true; });
    EXPECT_EQ(runLoop->runPending(), 0u);
    clock->advance(500ms);
    EXPECT_FALSE(mainRan);
    EXPECT_EQ(runLoop->runPending(), 1u);
    EXPECT_TRUE(mainRan);
}

TEST_F(MainQueueTests, asyncAfterOnTheSystemClockRunsOnceTheDelayHasPassed) {
    auto queue = DispatchQueue::create("test.delayed.system");
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> elapsedMs{-1};
    queue->asyncAfter(20ms, [&] {
        elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    });
    ASSERT_TRUE(runLoop->runUntil([&] { return elapsedMs.load() >= 0; }, kPatience));
    EXPECT_GE(elapsedMs.load(), 20);
}

TEST_F(MainQueueTests, asyncAfterOnTheSystemClockRunsEveryItemInTheOrderOfItsTime) {
    // An item due before the one the scheduler waits for is not held up by it; one due after it still comes.
    struct Ran {
        std::mutex mutex;
        std::vector<std::string> names;
    };
    const auto ran = std::make_shared<Ran>();  // the item due in a minute may outlive the test
    const auto record = [ran](std::string name) {
        return [ran, name] {
            std::lock_guard hold(ran->mutex);
            ran->names.push_back(name);
        };
    };
    const auto queue = DispatchQueue::create("test.delayed.order");
    queue->asyncAfter(60s, record("in a minute"));
    queue->asyncAfter(40ms, record("second"));
    queue->asyncAfter(20ms, record("first"));
    queue->asyncAfter(40ms, record("third, due with the second"));
    ASSERT_TRUE(runLoop->runUntil(
        [&] {
            std::lock_guard hold(ran->mutex);
            return ran->names.size() >= 3;
        },
        kPatience));
    std::lock_guard hold(ran->mutex);
    EXPECT_EQ(ran->names, (std::vector<std::string>{"first", "second", "third, due with the second"}));
}

TEST_F(MainQueueTests, syncToTheMainQueueFromAWorkerRunsWhenTheTestPumpsTheRunLoop) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> workerReturned{false};
    auto worker = DispatchQueue::create("test.worker");
    worker->async([&] {
        EXPECT_FALSE(MainQueue::isMainThread());
        const int answer = DispatchQueue::main()->syncResult([&] {
            ranOnMain = MainQueue::isMainThread() && DispatchQueue::main()->isCurrent();
            return 7;
        });
        EXPECT_EQ(answer, 7);
        workerReturned = true;
    });
    // Nothing runs on the main thread until the loop is pumped.
    ASSERT_TRUE(runLoop->runUntil([&] { return workerReturned.load(); }, kPatience));
    EXPECT_TRUE(ranOnMain.load());
}

TEST_F(MainQueueTests, syncOntoTheMainQueueFromTheMainThreadRunsInPlace) {
    ASSERT_TRUE(MainQueue::isMainThread());
    std::vector<int> order;
    DispatchQueue::main()->async([&] { order.push_back(2); });
    DispatchQueue::main()->sync([&] { order.push_back(1); });
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_EQ(runLoop->runPending(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(MainQueueTests, runLoopRunsOnlyWhatWasQueuedAndStopsAtItsTimeOut) {
    int ran = 0;
    // An item that posts another: the second waits for the next turn.
    DispatchQueue::main()->async([&] {
        ++ran;
        DispatchQueue::main()->async([&] { ++ran; });
    });
    EXPECT_EQ(runLoop->runPending(), 1u);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(runLoop->runPending(), 1u);
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(runLoop->runUntil([] { return false; }, 20ms));
}

// A loop told not to look again by itself sleeps until something is posted: a condition turned true elsewhere,
// after the loop first looked, is seen at the post that follows it and not before.
TEST_F(MainQueueTests, runLoopWithoutRecheckSeesAConditionAtThePostThatFollowsIt) {
    std::atomic<int> checks{0};
    std::atomic<bool> done{false};
    std::atomic<bool> posted{false};
    auto worker = DispatchQueue::create("test.worker");
    worker->async([&] {
        while (checks.load() == 0) std::this_thread::sleep_for(1ms);
        done = true;
        std::this_thread::sleep_for(50ms);
        posted = true;
        runLoop->post([] {});
    });
    const auto condition = [&] {
        ++checks;
        return done.load();
    };
    ASSERT_TRUE(runLoop->runUntil(condition, kPatience, kPatience));
    EXPECT_TRUE(posted.load());
    EXPECT_EQ(checks.load(), 2);
}

TEST_F(DispatchTests, globalQueuesAreSharedPerQualityOfService) {
    using platform::QualityOfService;
    EXPECT_EQ(DispatchQueue::global(QualityOfService::utility), DispatchQueue::global(QualityOfService::utility));
    EXPECT_NE(DispatchQueue::global(QualityOfService::utility), DispatchQueue::global(QualityOfService::background));
    EXPECT_EQ(DispatchQueue::global(), DispatchQueue::global(QualityOfService::defaultQoS));
    EXPECT_EQ(DispatchQueue::create("com.velk.label")->label(), "com.velk.label");

    std::atomic<int> ran{0};
    DispatchGroup group;
    for (auto qos : {QualityOfService::userInteractive, QualityOfService::userInitiated, QualityOfService::defaultQoS,
                     QualityOfService::utility, QualityOfService::background}) {
        group.async(DispatchQueue::global(qos), [&, qos] {
            EXPECT_TRUE(DispatchQueue::global(qos)->isCurrent());
            ++ran;
        });
    }
    ASSERT_TRUE(group.wait(kPatience));
    EXPECT_EQ(ran.load(), 5);
}

// Run by the test below in a process of its own. A worker of the shared pool still drawing random bytes while
// the process runs its exit handlers (the pool is never torn down) must find OpenSSL whole: the handler that
// asks for them runs after every handler registered once OpenSSL was first used.
TEST_F(DispatchTests, DISABLED_WorkerUsesCryptoDuringExitHandlers) {
    std::atexit([] {
        std::atomic<int> drawn{-1};
        DispatchGroup group;
        group.async(DispatchQueue::global(), [&] {
            unsigned char bytes[16];
            drawn = RAND_bytes(bytes, sizeof bytes);
        });
        if (!group.wait(kPatience) || drawn != 1) ::_exit(3);
    });
    std::atomic<int> drawn{-1};
    DispatchQueue::global()->sync([&] {
        unsigned char bytes[16];
        drawn = RAND_bytes(bytes, sizeof bytes);
    });
    ASSERT_EQ(drawn.load(), 1);
    std::exit(0);
}

TEST_F(DispatchTests, workersStillUseCryptoWhileTheProcessExits) {
    const auto child = quarnel::testsupport::runCommand(
        {"/proc/self/exe", "--gtest_also_run_disabled_tests",
         "--gtest_filter=DispatchTests.DISABLED_WorkerUsesCryptoDuringExitHandlers"},
        quarnel::testsupport::CommandOptions(quarnel::testsupport::ErrorOutput::merge));
    EXPECT_EQ(child.exitStatus, 0) << child.output;
}

}  // namespace
