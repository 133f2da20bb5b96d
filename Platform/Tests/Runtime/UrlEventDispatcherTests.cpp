#include <gtest/gtest.h>

#include <thread>

#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/UrlEventDispatcher.h"

namespace platform {
namespace {

class UrlEventDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override { MainQueue::setExecutor(runLoop_); }
    void TearDown() override {
        UrlEventDispatcher::remove();
        runLoop_->runPending();
        MainQueue::setExecutor(nullptr);
    }
    std::shared_ptr<RunLoopExecutor> runLoop_ = std::make_shared<RunLoopExecutor>();
};

TEST_F(UrlEventDispatcherTest, TheHandlerInstalledWhenTheMainQueueRunsGetsTheText) {
    std::vector<std::string> first, second;
    UrlEventDispatcher::install([&](const std::string& text) { first.push_back(text); });
    // Dispatched from another thread, never run inside the call.
    std::thread([] { UrlEventDispatcher::dispatch("com-velk-authenticator://a"); }).join();
    EXPECT_TRUE(first.empty());
    runLoop_->runPending();
    EXPECT_EQ(first, std::vector<std::string>{"com-velk-authenticator://a"});

    // One slot: installing replaces, and the text goes to whoever holds the slot when it runs.
    UrlEventDispatcher::dispatch("b");
    UrlEventDispatcher::install([&](const std::string& text) { second.push_back(text); });
    runLoop_->runPending();
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second, std::vector<std::string>{"b"});

    // Removing empties the slot whoever filled it; what comes then goes nowhere.
    UrlEventDispatcher::remove();
    EXPECT_FALSE(UrlEventDispatcher::hasHandler());
    UrlEventDispatcher::dispatch("c");
    runLoop_->runPending();
    EXPECT_EQ(second.size(), 1u);
}

TEST_F(UrlEventDispatcherTest, AHandlerMayReplaceItselfWhileItRuns) {
    std::vector<std::string> seen;
    UrlEventDispatcher::install([&](const std::string& text) {
        seen.push_back("first " + text);
        UrlEventDispatcher::install([&](const std::string& later) { seen.push_back("second " + later); });
    });
    UrlEventDispatcher::dispatch("a");
    UrlEventDispatcher::dispatch("b");
    runLoop_->runPending();
    EXPECT_EQ(seen, (std::vector<std::string>{"first a", "second b"}));
}

TEST_F(UrlEventDispatcherTest, AnOwnerRemovesOnlyTheHandlerItInstalled) {
    std::vector<std::string> seen;
    const auto first = UrlEventDispatcher::install([&](const std::string& text) { seen.push_back("first " + text); });
    EXPECT_TRUE(UrlEventDispatcher::removeIfInstalled(first));
    EXPECT_FALSE(UrlEventDispatcher::hasHandler());
    EXPECT_FALSE(UrlEventDispatcher::removeIfInstalled(first)) << "already gone";

    // Reinstalling makes a new installation; the one it replaced no longer removes anything.
    const auto again = UrlEventDispatcher::install([&](const std::string& text) { seen.push_back("again " + text); });
    const auto later = UrlEventDispatcher::install([&](const std::string& text) { seen.push_back("later " + text); });
    EXPECT_NE(again, later);
    EXPECT_FALSE(UrlEventDispatcher::removeIfInstalled(again));
    UrlEventDispatcher::dispatch("a");
    runLoop_->runPending();
    EXPECT_EQ(seen, std::vector<std::string>{"later a"});

    // After a removal by anyone, the owner of the removed handler finds nothing to remove.
    UrlEventDispatcher::remove();
    EXPECT_FALSE(UrlEventDispatcher::removeIfInstalled(later));
}

TEST(ApplicationTest, ActivationRunsTheHookOfTheMomentOrNothing) {
    Application::activate({ApplicationActivationOptions::activateAllWindows});  // no hook: nothing happens
    std::vector<std::uint32_t> activations;
    const auto previous = Application::setActivationHook(
        [&](ApplicationActivationOptions options) { activations.push_back(options.rawValue); });
    Application::activate({3});
    EXPECT_EQ(activations, std::vector<std::uint32_t>{3});
    Application::setActivationHook(previous);
    Application::activate({3});
    EXPECT_EQ(activations.size(), 1u);
}

}  // namespace
}  // namespace platform
