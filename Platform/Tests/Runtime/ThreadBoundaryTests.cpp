#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"
#include "Platform/Tests/Runtime/MainRunLoopTest.h"
#include "Platform/HttpSession.h"
#include "Platform/KeychainMasterKey.h"
#include "Platform/LocalAuthentication.h"
#include "Platform/SdBus.h"
#include "Platform/Sqlite.h"
#include "Platform/SystemLog.h"
#include "Platform/ThreadChecks.h"

namespace {

using namespace std::chrono_literals;
using platform::DispatchGroup;
using platform::DispatchQueue;
using platform::MainQueue;
using platform::RunLoopExecutor;
using platform::SystemLog;

// Each test installs its own run loop, so the test thread is the main thread.
class ThreadBoundaryTests : public platform::testing::MainRunLoopTest {};

#ifndef NDEBUG

TEST_F(ThreadBoundaryTests, checkedObjectCalledOffItsQueueFailsInDebugBuilds) {
    const auto home = DispatchQueue::create("test.home");
    const auto other = DispatchQueue::create("test.other");
    const platform::SequenceChecker onHome(home);
    const platform::SequenceChecker onMain(DispatchQueue::main());

    // At home, nothing happens.
    onMain.check();
    runOff(home, [&] { onHome.check(); });

    // The report names the caller's own line, not the checker's.
    EXPECT_DEATH(onHome.check(), "Thread check failed: called off its home queue in .* \\(.*ThreadBoundaryTests\\.cpp:[0-9]+\\)");
    EXPECT_DEATH(runOff(other, [&] { onHome.check(); }), "called off its home queue");
    EXPECT_DEATH(runOff(home, [&] { onMain.check(); }), "called off its home queue");
}

TEST_F(ThreadBoundaryTests, blockingCallsOnTheMainQueueFailInDebugBuilds) {
    const auto serial = DispatchQueue::create("test.blocking");

    // Off the main queue, blocking is allowed.
    runOff(serial, [] { platform::assertBlockingAllowed(); });
    runOff(serial, [] {
        DispatchGroup group;
        EXPECT_TRUE(group.wait(1s));
    });

    // On it, every call that blocks fails: the check itself, sync onto another queue, waiting on a group.
    EXPECT_DEATH(platform::assertBlockingAllowed(), "a blocking call on the main queue");
    EXPECT_DEATH(serial->sync([] {}), "a blocking call on the main queue");
    EXPECT_DEATH(DispatchGroup().wait(1s), "a blocking call on the main queue");

    // sync onto the main queue from the main thread runs in place and does not block.
    bool ran = false;
    DispatchQueue::main()->sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(ThreadBoundaryTests, networkWaitsFailOnTheMainQueueAndTheSharedPoolInDebugBuilds) {
    // On a queue with threads of its own, a network wait is allowed.
    runOff(DispatchQueue::createWithOwnThreads("test.network"), [] { platform::assertNetworkWaitAllowed(); });

    // On the main queue, on a queue of the shared pool and on a global queue, it fails with the caller's line;
    // so does a synchronous request, before anything is sent.
    EXPECT_DEATH(platform::assertNetworkWaitAllowed(), "a network wait on the main queue");
    for (const auto& pooled : {DispatchQueue::create("test.pooled"), DispatchQueue::global()}) {
        EXPECT_DEATH(runOff(pooled, [] { platform::assertNetworkWaitAllowed(); }),
                     "Thread check failed: a network wait on the shared worker pool in .* "
                     "\\(.*ThreadBoundaryTests\\.cpp:[0-9]+\\)");
    }
    EXPECT_DEATH(runOff(DispatchQueue::global(),
                        [] {
                            (void)platform::HttpSession::create()->sendSynchronously(
                                platform::HttpRequest(*platform::Url::parse("http://127.0.0.1:9/")));
                        }),
                 "a network wait on the shared worker pool in .*sendSynchronously");
}

// A user who approves every prompt at once.
class ApprovingUser : public platform::UserPresenceProvider {
public:
    platform::LABiometryType biometryType() const override { return platform::LABiometryType::touchID; }
    std::optional<platform::Error> canEvaluate(platform::LAPolicy) const override { return std::nullopt; }
    std::optional<platform::Error> evaluate(platform::LAPolicy, const std::string&) override { return std::nullopt; }
};

TEST_F(ThreadBoundaryTests, waitsOnTheSystemBusTheSecretServiceAndTheUserAreReportedOnTheSharedPoolInDebugBuilds) {
    const quarnel::testsupport::TemporaryDirectory folder;
    const auto database = folder.path() / "store.sqlite";
    const auto user = std::make_shared<ApprovingUser>();
    const auto askUser = [user] {
        return platform::LAContext(user).evaluatePolicyAndWait(platform::LAPolicyDeviceOwnerAuthentication, "test");
    };

    // On a queue with threads of its own they wait; the main queue is assertBlockingAllowed's to refuse.
    runOff(DispatchQueue::createWithOwnThreads("test.outside"), [&] {
        platform::assertOutsideWaitAllowed();
        (void)platform::sdbus::openSystemBus(1'000'000);
        EXPECT_FALSE(askUser().has_value());
    });
    platform::assertOutsideWaitAllowed();

    // The asynchronous prompt asks on a queue of its own, off the pool.
    std::atomic<int> answers{0};
    std::atomic<bool> answeredOnPool{false};
    std::make_shared<platform::LAContext>(user)->evaluatePolicy(
        platform::LAPolicyDeviceOwnerAuthentication, "test", [&](bool success, std::optional<platform::Error>) {
            answeredOnPool = platform::detail::onSharedPoolThread();
            if (success) ++answers;
        });
    ASSERT_TRUE(runLoop->runUntil([&] { return answers.load() == 1; }, kPatience));
    EXPECT_FALSE(answeredOnPool.load());

    // On a queue of the shared pool and on a global queue, each says so naming its caller and the queue it runs on,
    // and the process goes on:
    // the check itself, opening the system bus (so every call on it), the Secret Service's master key and a prompt
    // for the user.
    const auto reported = [this](const std::shared_ptr<DispatchQueue>& queue, const std::function<void()>& wait) {
        ::testing::internal::CaptureStderr();
        runOff(queue, wait);
        return ::testing::internal::GetCapturedStderr();
    };
    const auto says = [](const std::string& text, const char* pattern) {
        return std::regex_search(text, std::regex(pattern));
    };
    for (const auto& pooled : {DispatchQueue::create("test.pooled"), DispatchQueue::global()}) {
        const auto text = reported(pooled, [] { platform::assertOutsideWaitAllowed(); });
        EXPECT_TRUE(says(text, "Thread check failed: a wait on the system bus, the Secret Service or the user on the "
                               "shared worker pool in .* \\(.*ThreadBoundaryTests\\.cpp:[0-9]+\\)"))
            << text;
        EXPECT_NE(text.find(" on \"" + pooled->label() + "\"\n"), std::string::npos) << text;
    }
    const auto bus = reported(DispatchQueue::global(), [] { (void)platform::sdbus::openSystemBus(1'000'000); });
    EXPECT_TRUE(says(bus, "on the shared worker pool in .* \\(.*ThreadBoundaryTests\\.cpp:[0-9]+\\)")) << bus;
    const auto key = reported(DispatchQueue::global(), [&] {
        (void)platform::keychain_master_key::fetchFromSecretService(database);
    });
    EXPECT_TRUE(says(key, "on the shared worker pool in .*fetchFromSecretService")) << key;
    const auto prompt = reported(DispatchQueue::global(), [&] { (void)askUser(); });
    EXPECT_TRUE(says(prompt, "on the shared worker pool in .*evaluatePolicyAndWait")) << prompt;
}

TEST_F(ThreadBoundaryTests, systemBusSecretServiceAndDatabaseOpensOnTheMainQueueFailInDebugBuilds) {
    const quarnel::testsupport::TemporaryDirectory folder;
    const auto database = folder.path() / "store.sqlite";

    // Each waits on something outside the process: the system bus and its services, the Secret Service, the
    // database file and other processes' locks on it. Off the main queue, on threads of their own, they run.
    runOff(DispatchQueue::createWithOwnThreads("test.blocking"), [&] {
        (void)platform::sdbus::openSystemBus(1'000'000);
        EXPECT_NO_THROW((void)platform::SqlitePool::open(database, {}));
    });

    EXPECT_DEATH((void)platform::sdbus::openSystemBus(1'000'000), "a blocking call on the main queue");
    EXPECT_DEATH((void)platform::keychain_master_key::fetchFromSecretService(database),
                 "a blocking call on the main queue");
    EXPECT_DEATH(platform::keychain_master_key::discardFromSecretService(database), "a blocking call on the main queue");
    EXPECT_DEATH((void)platform::SqlitePool::open(database, {}), "a blocking call on the main queue");
}

#endif

TEST_F(ThreadBoundaryTests, queuesWithThreadsOfTheirOwnRunWhileEveryPoolThreadWaits) {
    // Hold every thread the shared pool can have, and more items behind them.
    constexpr int kMoreThanThePool = 80;
    struct Held {
        std::atomic<bool> release{false};
        std::atomic<int> holding{0};
        std::atomic<int> finished{0};
    };
    const auto held = std::make_shared<Held>();
    for (int i = 0; i < kMoreThanThePool; ++i) {
        DispatchQueue::global()->async([held] {
            ++held->holding;
            while (!held->release) std::this_thread::sleep_for(1ms);
            ++held->finished;
        });
    }
    ASSERT_TRUE(runLoop->runUntil([&] { return held->holding.load() >= 64; }, kPatience));

    // A queue with threads of its own still runs its items, side by side up to its bound, and never more.
    const auto own = DispatchQueue::createWithOwnThreads("test.own", 3);
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 9; ++i) {
        own->async([&] {
            const int now = ++running;
            int seen = mostAtOnce.load();
            while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(20ms);
            --running;
            ++done;
        });
    }
    const bool ran = runLoop->runUntil([&] { return done.load() == 9; }, kPatience);
    held->release = true;
    EXPECT_TRUE(ran) << "the queue's items waited for the shared pool";
    EXPECT_TRUE(runLoop->runUntil([&] { return held->finished.load() == kMoreThanThePool; }, kPatience));
    EXPECT_EQ(mostAtOnce.load(), 3);
}

TEST_F(ThreadBoundaryTests, boundCallbackIsDeliveredOnItsQueueAndDroppedOnceItsOwnerHasGone) {
    struct Owner {
        std::vector<std::string> received;
        bool onMain = true;
    };
    auto owner = std::make_shared<Owner>();
    const auto background = DispatchQueue::create("test.bound");

    auto toMain = platform::bindToOwner(std::weak_ptr<Owner>(owner), DispatchQueue::main(),
                                        [](Owner& self, std::string text, int number) {
                                            self.onMain = self.onMain && MainQueue::isMainThread();
                                            self.received.push_back(text + std::to_string(number));
                                        });
    runOff(background, [&] { toMain(std::string("first "), 1); });
    ASSERT_TRUE(runLoop->runUntil([&] { return owner->received.size() == 1; }, kPatience));
    EXPECT_EQ(owner->received.front(), "first 1");
    EXPECT_TRUE(owner->onMain);

    // A call posted while the owner lives but run after it has gone is dropped, and the posted item does
    // not keep the owner alive.
    std::weak_ptr<Owner> watch = owner;
    toMain(std::string("late "), 2);
    owner.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(runLoop->runPending(), 1u);

    // The in-place form drops the call at once.
    auto survivor = std::make_shared<Owner>();
    int calls = 0;
    auto inPlace = platform::bindToOwner(std::weak_ptr<Owner>(survivor), [&](Owner&, int) { ++calls; });
    inPlace(1);
    survivor.reset();
    inPlace(2);
    EXPECT_EQ(calls, 1);

    // The form with an answer for a gone owner gives that answer instead, and does not keep the owner either.
    auto waited = std::make_shared<Owner>();
    std::vector<std::string> answers;
    auto answered = platform::bindToOwnerOr(
        std::weak_ptr<Owner>(waited), [&](Owner&, int number) { answers.push_back(std::to_string(number)); },
        [&] { answers.push_back("gone"); });
    answered(1);
    waited.reset();
    answered(2);
    EXPECT_EQ(answers, (std::vector<std::string>{"1", "gone"}));
}

TEST_F(ThreadBoundaryTests, exceptionEscapingAWorkItemIsLoggedWithTheQueueLabelAndTheQueueGoesOn) {
    quarnel::testsupport::SystemLogRecorder systemLog;
    const auto serial = DispatchQueue::create("test.throwing");
    std::atomic<int> after{0};
    serial->async([] { throw std::runtime_error("disk full\nforged line"); });
    serial->async([] { throw 42; });
    serial->async([&] { ++after; });
    DispatchQueue::main()->async([] { throw std::logic_error("on main"); });
    DispatchQueue::main()->async([&] { ++after; });
    ASSERT_TRUE(runLoop->runUntil([&] { return after.load() == 2; }, kPatience));

    const auto entries = systemLog.entries();
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.priority, SystemLog::Priority::error);
        EXPECT_EQ(entry.category, "dispatch");
    }
    // The main queue's items run on this thread, the serial queue's on the pool: either may log first.
    auto messages = systemLog.messages();
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "A work item on queue main ended with an exception: on main",
                            "A work item on queue test.throwing ended with an exception: an exception of unknown type",
                            "A work item on queue test.throwing ended with an exception: disk full\\x0Aforged line",
                        }));
}

}  // namespace
