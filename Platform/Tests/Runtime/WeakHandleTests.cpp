#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"
#include "Platform/Tests/Runtime/MainRunLoopTest.h"
#include "Platform/WeakHandle.h"

namespace {

using namespace std::chrono_literals;
using platform::DispatchQueue;
using platform::MainQueue;
using platform::RunLoopExecutor;

// Runs a function when it is torn down: a member declared before an owner's factory.
struct TeardownAction {
    std::function<void()> run;
    ~TeardownAction() {
        if (run) run();
    }
};

// An owner that nobody shares, living on the main queue, with its factory as its last member.
class Recipient {
public:
    platform::WeakHandle<Recipient> handle() const { return weak_.handle(); }

    std::vector<std::string> received;
    bool everyCallOnMain = true;
    TeardownAction onTeardown;  // torn down after the factory

private:
    platform::WeakHandleFactory<Recipient> weak_{*this, DispatchQueue::main()};
};

void receive(Recipient& self, std::string text) {
    self.everyCallOnMain = self.everyCallOnMain && MainQueue::isMainThread();
    self.received.push_back(std::move(text));
}

// Each test installs its own run loop, so the test thread is the main thread.
class WeakHandleTests : public platform::testing::MainRunLoopTest {};

TEST_F(WeakHandleTests, boundCallbacksReachAnOwnerHeldByValueOrUniquePtrOnlyWhileItLives) {
    // In place, over an owner held by std::unique_ptr: the call after the owner has gone is dropped (AddressSanitizer
    // would report a call that reached it).
    auto held = std::make_unique<Recipient>();
    const auto handle = held->handle();
    auto inPlace = platform::bindToOwner(handle, receive);
    inPlace(std::string("first"));
    EXPECT_EQ(handle.get(), held.get());
    EXPECT_EQ(held->received, std::vector<std::string>{"first"});
    held.reset();
    inPlace(std::string("late"));
    EXPECT_FALSE(handle);
    EXPECT_EQ(handle.get(), nullptr);

    // The form with an answer for a gone owner, over an owner held by value.
    std::optional<Recipient> value;
    value.emplace();
    std::vector<std::string> answers;
    auto answered = platform::bindToOwnerOr(
        value->handle(), [&](Recipient&, int number) { answers.push_back(std::to_string(number)); },
        [&] { answers.push_back("gone"); });
    answered(1);
    value.reset();
    answered(2);
    EXPECT_EQ(answers, (std::vector<std::string>{"1", "gone"}));

    // An empty handle has no owner.
    const platform::WeakHandle<Recipient> empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.home(), nullptr);
}

TEST_F(WeakHandleTests, queueFormCarriesCallsFromOtherThreadsToTheOwnersQueueAndDropsThoseLeftWhenItGoes) {
    auto owner = std::make_unique<Recipient>();
    EXPECT_EQ(owner->handle().home(), DispatchQueue::main());
    auto toOwner = platform::bindToOwner(owner->handle(), DispatchQueue::main(), receive);

    // Calls from several queues at once, the bound callback and the handles in it copied on each.
    constexpr int kQueues = 4;
    constexpr int kCallsEach = 50;
    std::atomic<int> queuesDone{0};
    for (int queue = 0; queue < kQueues; ++queue) {
        DispatchQueue::create("test.weak-handle." + std::to_string(queue))->async([toOwner, &queuesDone] {
            for (int call = 0; call < kCallsEach; ++call) {
                auto copy = toOwner;
                copy(std::string("call"));
            }
            ++queuesDone;
        });
    }
    ASSERT_TRUE(runLoop->runUntil(
        [&] { return queuesDone.load() == kQueues && owner->received.size() == kQueues * kCallsEach; },
        kPatience));
    EXPECT_TRUE(owner->everyCallOnMain);

    // A call posted while the owner lives but run after it has gone is dropped (AddressSanitizer would report one
    // that reached it).
    toOwner(std::string("late"));
    owner.reset();
    EXPECT_EQ(runLoop->runPending(), 1u);
}

TEST_F(WeakHandleTests, handlesTurnNullBeforeTheOwnersOtherMembersAreTornDown) {
    std::vector<std::string> heard;
    {
        Recipient owner;
        // A member torn down with the owner sets off a callback bound to it: the callback must find the owner
        // gone, not half destroyed.
        owner.onTeardown.run = platform::bindToOwnerOr(
            owner.handle(),
            [&](Recipient& self) { heard.push_back("reached, " + std::to_string(self.received.size())); },
            [&] { heard.push_back("gone"); });
    }
    EXPECT_EQ(heard, std::vector<std::string>{"gone"});
}

#ifndef NDEBUG

TEST_F(WeakHandleTests, handleReadOffItsOwnersQueueFailsInDebugBuilds) {
    const auto elsewhere = DispatchQueue::create("test.weak-handle.elsewhere");
    auto owner = std::make_unique<Recipient>();
    const auto handle = owner->handle();

    // Made, copied and dropped anywhere: fine.
    runOff(elsewhere, [&] { auto copy = owner->handle(); });

    EXPECT_DEATH(runOff(elsewhere, [&] { (void)handle.get(); }), "called off its home queue");
    // A callback bound in place and called elsewhere names the line that bound it.
    auto inPlace = platform::bindToOwner(handle, receive);
    EXPECT_DEATH(runOff(elsewhere, [&] { inPlace(std::string("off")); }),
                 "called off its home queue in .* \\(.*WeakHandleTests\\.cpp:[0-9]+\\)");
    // The queue form delivered to a queue that is not the owner's.
    auto wrongQueue = platform::bindToOwner(handle, elsewhere, receive);
    EXPECT_DEATH(
        {
            wrongQueue(std::string("posted"));
            runOff(elsewhere, [] {});
        },
        "called off its home queue");

    // An owner that goes elsewhere while a handle of it remains could race with a read at home.
    EXPECT_DEATH(runOff(elsewhere, [&] { owner.reset(); }), "called off its home queue");
}

TEST_F(WeakHandleTests, ownerWithNoHandleLeftMayGoFromAnyQueue) {
    auto owner = std::make_unique<Recipient>();
    { const auto dropped = owner->handle(); }
    runOff(DispatchQueue::create("test.weak-handle.teardown"), [&] { owner.reset(); });
    EXPECT_EQ(owner, nullptr);
}

#endif

}  // namespace
