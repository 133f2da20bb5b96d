#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

#include "Authenticator/AppDelegate.h"
#include "Authenticator/SingleInstance.h"
#include "Authenticator/Testing/FakeCoordinatorProvider.h"
#include "Platform/Application.h"
#include "Platform/UrlEventDispatcher.h"

namespace quarnel {
namespace {

class RecordingCustomURLs final : public CustomURLHandlingCoordinatorProtocol {
public:
    void handleAppleEvent(const std::string& eventURL) override { handled.push_back(eventURL); }
    void install() override {
        ++installs;
        platform::UrlEventDispatcher::install([this](const std::string& text) { handleAppleEvent(text); });
    }
    bool registered() const override { return installs > 0; }

    int installs = 0;
    std::vector<std::string> handled;
};

// Records the life events in the order they come; the custom-URL coordinator exists from will-finish on.
class RecordingLaunch final : public AppLaunchCoordinatorProtocol {
public:
    void willFinishLaunching() override {
        events.push_back("willFinish");
        customURLs_ = customURLsAfterWillFinish;
    }
    void didFinishLaunching() override { events.push_back("didFinish"); }
    bool shouldTerminateAfterLastWindowClosed() override { return quitsOnLastWindow; }
    std::shared_ptr<CustomURLHandlingCoordinatorProtocol> customURLs() const override { return customURLs_; }

    std::vector<std::string> events;
    bool quitsOnLastWindow = false;
    std::shared_ptr<RecordingCustomURLs> customURLsAfterWillFinish = std::make_shared<RecordingCustomURLs>();

private:
    std::shared_ptr<CustomURLHandlingCoordinatorProtocol> customURLs_;
};

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() {
        provider_->onMakeAppLaunch = [this] {
            ++launchesMade_;
            return launch_;
        };
    }
    ~AppDelegateTest() override { platform::UrlEventDispatcher::remove(); }

    AppDelegate::ProviderMaker countingMaker() {
        return [this] {
            ++providersMade_;
            return provider_;
        };
    }

    static void turn() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    std::shared_ptr<testing::FakeCoordinatorProvider> provider_ = std::make_shared<testing::FakeCoordinatorProvider>();
    std::shared_ptr<RecordingLaunch> launch_ = std::make_shared<RecordingLaunch>();
    int providersMade_ = 0;
    int launchesMade_ = 0;
};

TEST_F(AppDelegateTest, TheCompositionRunsOnceAndEveryReadAnswersTheSameObjects) {
    AppDelegate delegate(countingMaker());
    EXPECT_EQ(providersMade_, 0) << "nothing is built before the first use";
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    delegate.applicationDidBecomeActive();
    (void)delegate.applicationShouldTerminateAfterLastWindowClosed();
    EXPECT_EQ(delegate.coordinators(), delegate.coordinators());
    EXPECT_EQ(delegate.appLaunch(), launch_);
    EXPECT_EQ(providersMade_, 1);
    EXPECT_EQ(launchesMade_, 1);
    EXPECT_EQ(launch_->events, (std::vector<std::string>{"willFinish", "didFinish"}));
}

TEST_F(AppDelegateTest, OnTheApplicationWillFinishRunsAtOnceAndDidFinishOnTheFirstTurn) {
    AppDelegate delegate(countingMaker());
    delegate.attach(*qApp);
    EXPECT_EQ(launch_->events, std::vector<std::string>{"willFinish"});
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    turn();
    EXPECT_EQ(launch_->events, (std::vector<std::string>{"willFinish", "didFinish"}));
}

TEST_F(AppDelegateTest, BecomingActiveInstallsTheLinkHandlerOnceItExistsAndAgainEachTime) {
    launch_->customURLsAfterWillFinish = nullptr;
    AppDelegate delegate(countingMaker());
    delegate.applicationDidBecomeActive();  // no custom-URL coordinator yet: nothing to install

    auto launchWithLinks = std::make_shared<RecordingLaunch>();
    provider_->onMakeAppLaunch = [&] { return launchWithLinks; };
    AppDelegate laterDelegate(countingMaker());
    laterDelegate.applicationWillFinishLaunching();
    EXPECT_EQ(launchWithLinks->customURLsAfterWillFinish->installs, 0);
    laterDelegate.applicationDidBecomeActive();
    laterDelegate.applicationDidBecomeActive();
    EXPECT_EQ(launchWithLinks->customURLsAfterWillFinish->installs, 2);
}

TEST_F(AppDelegateTest, LinksThatArriveBeforeTheLaunchWaitForItAndActivationTakesTheLinksBack) {
    AppDelegate delegate(countingMaker());
    const std::string early = "com-velk-authenticator:/deviceChallenge?challengeRequest=early";
    delegate.handleInstanceMessage(early);
    delegate.handleInstanceMessage(SingleInstance::kActivateMessage);  // before the launch: nothing to raise
    delegate.attach(*qApp);
    turn();
    const auto& links = *launch_->customURLsAfterWillFinish;
    EXPECT_EQ(links.handled, std::vector<std::string>{early});

    // A browser sign-in takes the link slot; activating the application gives it back on the next turn.
    platform::UrlEventDispatcher::install([](const std::string&) {});
    const int installs = links.installs;
    delegate.handleInstanceMessage(SingleInstance::kActivateMessage);
    EXPECT_EQ(links.installs, installs) << "not inside the activation";
    turn();
    EXPECT_EQ(links.installs, installs + 1);
    delegate.handleInstanceMessage("com-velk-authenticator:/deviceChallenge?challengeRequest=later");
    turn();
    EXPECT_EQ(links.handled.size(), 2u);
}

TEST_F(AppDelegateTest, TheLastWindowQuitsOnlyWhenTheLaunchSaysSo) {
    for (const bool quits : {false, true}) {
        launch_->quitsOnLastWindow = quits;
        AppDelegate delegate(countingMaker());
        EXPECT_EQ(delegate.applicationShouldTerminateAfterLastWindowClosed(), quits);
    }
}

TEST_F(AppDelegateTest, AGoneDelegateLeavesNoActivationHookBehind) {
    {
        AppDelegate delegate(countingMaker());
        delegate.attach(*qApp);
    }
    turn();  // the first turn's did-finish of a gone delegate does nothing
    EXPECT_EQ(launch_->events, std::vector<std::string>{"willFinish"});
    EXPECT_FALSE(platform::Application::setActivationHook(nullptr));
}

}  // namespace
}  // namespace quarnel
