/*
 * Pins down one-shot callbacks: how they are called, moved and emptied, and how the wrappers
 * around them behave. Static assertions hold the compile-time rules, and the tests then go from
 * the bare callback to answerWhenDropped, deliverOn and bindToOwner. A Waiter gathers answers in a
 * list, so one comparison checks both what was answered and how often. Where an answer crosses
 * queues, the call is made on another queue through runOff and the main run loop is pumped until
 * the answer arrives.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"
#include "Platform/OnceCallback.h"
#include "Platform/Tests/Runtime/MainRunLoopTest.h"
#include "Platform/WeakHandle.h"

namespace {

using platform::DispatchQueue;
using platform::OnceCallback;

// Only an rvalue can be called: a second call through the same variable does not compile without a std::move.
template <class Callback>
concept CallableAsLvalue = requires(Callback& callback) { callback(1); };
static_assert(!CallableAsLvalue<OnceCallback<void(int)>>);
static_assert(std::is_invocable_v<OnceCallback<void(int)>&&, int>);
static_assert(!std::is_copy_constructible_v<OnceCallback<void()>>);

// The answers a waiter got, in order.
struct Waiter {
    std::vector<std::string> answers;
    // The callback holds a plain pointer to this Waiter, so the Waiter must stay in place and
    // outlive it.
    OnceCallback<void(std::string)> completion() {
        return [this](std::string answer) { answers.push_back(std::move(answer)); };
    }
};

class OnceCallbackTests : public platform::testing::MainRunLoopTest {};

TEST_F(OnceCallbackTests, aCallRunsTheCallableOnceAndReleasesWhatItCapturedRightAfter) {
    auto captured = std::make_shared<int>(40);
    // A weak pointer watches the value without keeping it alive. The shared pointer is moved into
    // the lambda below, which leaves the callback as the sole owner, so expiry shows that the
    // callable was destroyed.
    const std::weak_ptr<int> watch = captured;
    bool capturedDuringTheCall = false;
    OnceCallback<int(int)> add = [captured = std::move(captured), &watch, &capturedDuringTheCall](int more) {
        // Read inside the call, because releasing the captures before running the body would also
        // leave the watch expired afterwards.
        capturedDuringTheCall = !watch.expired();
        return *captured + more;
    };
    ASSERT_TRUE(add);

    EXPECT_EQ(std::move(add)(2), 42);
    EXPECT_TRUE(capturedDuringTheCall);
    EXPECT_TRUE(watch.expired()) << "the callable outlived its call";
    EXPECT_FALSE(add);  // NOLINT(bugprone-use-after-move): a called one-shot is empty
}

TEST_F(OnceCallbackTests, holdsMoveOnlyCapturesAndMovesLeaveTheSourceEmpty) {
    auto owned = std::make_unique<std::string>("moved in");
    // A unique_ptr capture makes the lambda move-only, which std::function would refuse to hold.
    OnceCallback<std::string()> first = [owned = std::move(owned)]() mutable { return std::move(*owned); };
    OnceCallback<std::string()> second = std::move(first);
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move)

    // Covers move assignment into an empty callback, where the step above covers move
    // construction.
    OnceCallback<std::string()> third;
    third = std::move(second);
    EXPECT_FALSE(second);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(std::move(third)(), "moved in");
}

TEST_F(OnceCallbackTests, emptyCallablesMakeAnEmptyOneShot) {
    EXPECT_FALSE(OnceCallback<void()>());
    EXPECT_FALSE(OnceCallback<void()>(nullptr));
    EXPECT_FALSE(OnceCallback<void()>(std::function<void()>()));
    // A typed null pointer, unlike the nullptr literal above, has to be recognised as empty by its
    // value at run time.
    void (*const none)() = nullptr;
    EXPECT_FALSE(OnceCallback<void()>(none));
    EXPECT_FALSE(OnceCallback<void()>(OnceCallback<void()>()));
    EXPECT_TRUE(OnceCallback<void()>(std::function<void()>([] {})));
}

#ifndef NDEBUG
TEST_F(OnceCallbackTests, callingAnEmptyOneShotEndsADebugBuild) {
    // The statement runs in a child process, so the abort ends that child and its error output is
    // matched against the message.
    EXPECT_DEATH(
        {
            OnceCallback<void()> done = [] {};
            std::move(done)();
            std::move(done)();  // NOLINT(bugprone-use-after-move): the fault under test
        },
        "An empty one-shot callback was called");
    // Here the callback is emptied by a move instead of a call, and calling it must end the same
    // way.
    EXPECT_DEATH(
        {
            OnceCallback<void()> done = [] {};
            auto handedOn = std::move(done);
            std::move(done)();  // NOLINT(bugprone-use-after-move): the fault under test
        },
        "An empty one-shot callback was called");
}
#endif

TEST_F(OnceCallbackTests, aCompletionWithADroppedAnswerAnswersExactlyOnceWhateverEndsIt) {
    struct Case {
        const char* name;
        // The callback is passed by value, so whatever a case leaves uncalled is destroyed by the
        // end of the statement that runs it, before the answers are compared.
        std::function<void(OnceCallback<void(std::string)>)> end;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"called", [](auto done) { std::move(done)("answer"); }, {"answer"}},
        {"dropped", [](auto) {}, {"dropped"}},
        {"moved twice, then dropped",
         [](auto done) {
             // After both moves three variables go out of scope, but just the last still holds the
             // completion, so one "dropped" is expected, not three.
             auto moved = std::move(done);
             auto again = std::move(moved);
         },
         {"dropped"}},
        {"replaced by another",
         [](auto done) { done = OnceCallback<void(std::string)>([](std::string) {}); },
         {"dropped"}},
        {"called after moving",
         [](auto done) {
             auto moved = std::move(done);
             std::move(moved)("late answer");
         },
         {"late answer"}},
    };
    for (const auto& testCase : cases) {
        Waiter waiter;
        testCase.end(platform::answerWhenDropped(waiter.completion(), std::string("dropped")));
        EXPECT_EQ(waiter.answers, testCase.expected) << testCase.name;
    }
    // Wrapping an empty callback yields an empty one, so a caller can still test whether there is
    // anybody to answer.
    EXPECT_FALSE(platform::answerWhenDropped(OnceCallback<void(int)>(), 0));
}

TEST_F(OnceCallbackTests, deliverOnAnswersOnTheQueueOnceTheCallerHasReturned) {
    Waiter waiter;
    bool answeredOnMain = false;
    OnceCallback<void(std::string)> done = [&](std::string answer) {
        answeredOnMain = platform::MainQueue::isMainThread();
        waiter.answers.push_back(std::move(answer));
    };
    auto delivered = platform::deliverOn(DispatchQueue::main(), std::move(done));
    // The wrapper is called on another queue, while the completion inside it must run on the main
    // thread.
    runOff(DispatchQueue::create("com.velk.tests.once"), [&] { std::move(delivered)("from a worker"); });
    ASSERT_TRUE(runLoop->runUntil([&] { return !waiter.answers.empty(); }, kPatience));
    // One more drain after the first answer, so that a duplicate still waiting in the queue would
    // show up in the comparison.
    runLoop->runPending();
    EXPECT_EQ(waiter.answers, std::vector<std::string>{"from a worker"});
    EXPECT_TRUE(answeredOnMain);

    // Dropped before it is called: the dropped answer, once, where it is dropped.
    Waiter dropped;
    {
        // Never called: leaving the block destroys it, and the answer comes from the inner
        // answerWhenDropped wrapper.
        auto unused =
            platform::deliverOn(DispatchQueue::main(), platform::answerWhenDropped(dropped.completion(), "gone"));
    }
    runLoop->runPending();
    EXPECT_EQ(dropped.answers, std::vector<std::string>{"gone"});
}

// An owner that nobody shares, with its factory as its last member.
class Account {
public:
    platform::WeakHandle<Account> handle() const { return weak_.handle(); }
    std::vector<int> received;

private:
    // Members are destroyed in reverse order, so as the last one the factory goes first, while
    // received still exists.
    platform::WeakHandleFactory<Account> weak_{*this, DispatchQueue::main()};
};

TEST_F(OnceCallbackTests, aBoundCallbackHoldingACompletionAnswersTheWaiterAlsoOnceItsOwnerHasGone) {
    const auto bind = [](platform::WeakHandle<Account> handle, OnceCallback<void(std::string)> done) {
        // The bound lambda owns the wrapped completion. If the owner is alive the lambda runs and
        // answers "stored 7" for 7; if it is gone the lambda is destroyed without running, and
        // dropping the completion answers "owner gone".
        return OnceCallback<void(int)>(platform::bindToOwner(
            std::move(handle),
            [done = platform::answerWhenDropped(std::move(done), "owner gone")](Account& self, int value) mutable {
                self.received.push_back(value);
                std::move(done)("stored " + std::to_string(value));
            }));
    };

    auto owner = std::make_unique<Account>();
    // A bound callback that answers a one-shot can only be called as non-const; any other stays callable as const.
    using Plain = decltype(platform::bindToOwner(owner->handle(), [](Account&, int) {}));
    static_assert(std::is_invocable_v<const Plain&, int>);
    static_assert(!std::is_invocable_v<const decltype(platform::bindToOwner(
                                           owner->handle(), [done = OnceCallback<void()>()](Account&, int) mutable {
                                               std::move(done)();
                                           }))&,
                                       int>);

    Waiter reached;
    auto whileAlive = bind(owner->handle(), reached.completion());
    std::move(whileAlive)(7);
    EXPECT_EQ(owner->received, std::vector<int>{7});
    EXPECT_EQ(reached.answers, std::vector<std::string>{"stored 7"});

    Waiter abandoned;
    auto afterTheOwner = bind(owner->handle(), abandoned.completion());
    owner.reset();
    // The body is skipped, so 8 is stored nowhere, yet the waiter has its answer by the time this
    // call returns.
    std::move(afterTheOwner)(8);
    EXPECT_EQ(abandoned.answers, std::vector<std::string>{"owner gone"});
}

}  // namespace
