/*
 * Drives AppDelegate with fakes, then builds the real composition root. In the fixture tests a
 * counting maker hands the delegate one fake provider whose launch notes its life events, so
 * single construction, ordering and link delivery can be read from counters and lists. Links and
 * activation requests enter through handleInstanceMessage, wait for the launch and its key check,
 * and end up in the recorder of custom URLs; the tests turn the event loop between sending and
 * checking. The last two tests use the real provider in a private home without a session bus, to
 * check ownership and the encryption key pair.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Authenticator/AppDelegate.h"
#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Loopback/LoopbackServerManager.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/SingleInstance.h"
#include "Authenticator/Testing/FakeCoordinatorProvider.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "Platform/Application.h"
#include "Platform/Keychain.h"
#include "Platform/UrlEventDispatcher.h"

namespace quarnel {
namespace {

// Counts installs and keeps the links it is handed, in arrival order. Once installed it is
// reachable from the process-wide dispatcher through a raw pointer, so the dispatcher entry must
// go before this object does.
class RecordingCustomURLs final : public CustomURLHandlingCoordinatorProtocol {
public:
    void handleAppleEvent(const std::string& eventURL) override { handled.push_back(eventURL); }
    void install() override {
        ++installs;
        // The handler captures this without owning it; the fixture's destructor removes the
        // handler while the recorder is still alive.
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
        // Until this assignment customURLs() answers null, which lets a test put a delegate in the
        // state before the coordinator exists.
        customURLs_ = customURLsAfterWillFinish;
    }
    void didFinishLaunching() override { events.push_back("didFinish"); }
    bool shouldTerminateAfterLastWindowClosed() override { return quitsOnLastWindow; }
    std::shared_ptr<CustomURLHandlingCoordinatorProtocol> customURLs() const override { return customURLs_; }
    void whenKeysChecked(std::function<void()> block) override {
        // With keysChecked true the block runs inside this call; otherwise it is parked, and the
        // test itself must run it later. Setting the flag afterwards does not start blocks that
        // are already parked.
        if (keysChecked) {
            block();
        } else {
            waitingForKeys.push_back(std::move(block));
        }
    }

    std::vector<std::string> events;
    bool keysChecked = true;
    std::vector<std::function<void()>> waitingForKeys;
    bool quitsOnLastWindow = false;
    // Shared here as well as through customURLs(), so a test can read the counters; setting it to
    // null models a launch that has no link coordinator even after will-finish.
    std::shared_ptr<RecordingCustomURLs> customURLsAfterWillFinish = std::make_shared<RecordingCustomURLs>();

private:
    std::shared_ptr<CustomURLHandlingCoordinatorProtocol> customURLs_;
};

// Each test gets a fresh fake provider and launch. The launch callback returns the same launch_
// however often it is asked, so a repeated request shows up only in launchesMade_.
class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() {
        provider_->onMakeAppLaunch = [this] {
            ++launchesMade_;
            return launch_;
        };
    }
    // The destructor body runs before the members are destroyed, so the dispatcher lets go of its
    // raw pointer to the recorder while launch_ still holds that recorder.
    ~AppDelegateTest() override { platform::UrlEventDispatcher::remove(); }

    // Hands out the same provider on every call; comparing pointers alone could not reveal a
    // second composition, the count can.
    AppDelegate::ProviderMaker countingMaker() {
        return [this] {
            ++providersMade_;
            return provider_;
        };
    }

    // Several passes let work that was queued during one pass run in the next, so a chain of
    // queued steps is finished when this returns.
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
    // Shared pointers compare by address, so this asks for the identical object and not merely an
    // equal one.
    EXPECT_EQ(delegate.coordinators(), delegate.coordinators());
    EXPECT_EQ(delegate.appLaunch(), launch_);
    EXPECT_EQ(providersMade_, 1);
    EXPECT_EQ(launchesMade_, 1);
    // Activation and the last-window question add no life event, so the list holds exactly the two
    // launch steps.
    EXPECT_EQ(launch_->events, (std::vector<std::string>{"willFinish", "didFinish"}));
}

TEST_F(AppDelegateTest, OnTheApplicationWillFinishRunsAtOnceAndDidFinishOnTheFirstTurn) {
    AppDelegate delegate(countingMaker());
    delegate.attach(*qApp);
    // Checked before any turn of the loop: will-finish has to happen inside attach, while
    // did-finish must still be outstanding.
    EXPECT_EQ(launch_->events, std::vector<std::string>{"willFinish"});
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    turn();
    EXPECT_EQ(launch_->events, (std::vector<std::string>{"willFinish", "didFinish"}));
}

TEST_F(AppDelegateTest, BecomingActiveInstallsTheLinkHandlerOnceItExistsAndAgainEachTime) {
    // Without a coordinator even after will-finish, activation has to cope with a null one;
    // reaching the next statement is the whole check here.
    launch_->customURLsAfterWillFinish = nullptr;
    AppDelegate delegate(countingMaker());
    delegate.applicationDidBecomeActive();  // no custom-URL coordinator yet: nothing to install

    auto launchWithLinks = std::make_shared<RecordingLaunch>();
    provider_->onMakeAppLaunch = [&] { return launchWithLinks; };
    AppDelegate laterDelegate(countingMaker());
    laterDelegate.applicationWillFinishLaunching();
    // Will-finish only makes the coordinator available. Zero installs here shows that the two
    // counted below both come from activation.
    EXPECT_EQ(launchWithLinks->customURLsAfterWillFinish->installs, 0);
    laterDelegate.applicationDidBecomeActive();
    laterDelegate.applicationDidBecomeActive();
    // Two activations give two installs: the delegate must not remember that it installed once,
    // because another handler may have taken the slot in between.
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
    // Exactly one entry: the early link is delivered once, and the activation message sent after
    // it is not mistaken for a link.
    EXPECT_EQ(links.handled, std::vector<std::string>{early});

    // A browser sign-in takes the link slot; activating the application gives it back on the next turn.
    platform::UrlEventDispatcher::install([](const std::string&) {});
    // Read after the foreign handler took the slot, so the comparisons below measure only what the
    // activation adds.
    const int installs = links.installs;
    delegate.handleInstanceMessage(SingleInstance::kActivateMessage);
    EXPECT_EQ(links.installs, installs) << "not inside the activation";
    turn();
    EXPECT_EQ(links.installs, installs + 1);
    delegate.handleInstanceMessage("com-velk-authenticator:/deviceChallenge?challengeRequest=later");
    turn();
    // The early link plus the later one make two, which shows that links still reach the recorder
    // after the slot was taken and given back.
    EXPECT_EQ(links.handled.size(), 2u);
}

TEST_F(AppDelegateTest, LinksThatWaitedGoOnOnlyOnceTheLaunchHasCheckedTheKeys) {
    // Makes the launch park its blocks, so the state between did-finish and the end of the key
    // check can be held for as long as the test needs.
    launch_->keysChecked = false;
    AppDelegate delegate(countingMaker());
    const std::string early = "com-velk-authenticator:/deviceChallenge?challengeRequest=early";
    const std::string meanwhile = "com-velk-authenticator:/deviceChallenge?challengeRequest=meanwhile";
    delegate.handleInstanceMessage(early);
    delegate.attach(*qApp);
    turn();
    // Arrives after the launch has finished but before the keys are checked; it must queue behind
    // the early link and not overtake it.
    delegate.handleInstanceMessage(meanwhile);
    const auto& links = *launch_->customURLsAfterWillFinish;
    EXPECT_TRUE(links.handled.empty()) << "a challenge would find no device SDK yet";

    launch_->keysChecked = true;
    // The flag is set first and the list is emptied by the exchange, so a block that calls
    // whenKeysChecked again runs at once and cannot change the vector being walked.
    for (auto& block : std::exchange(launch_->waitingForKeys, {})) block();
    turn();
    EXPECT_EQ(links.handled, (std::vector<std::string>{early, meanwhile}));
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
        // The inner scope destroys the delegate after attach but before the loop turns, so its
        // queued did-finish comes due when the delegate is already gone.
        AppDelegate delegate(countingMaker());
        delegate.attach(*qApp);
    }
    turn();  // the first turn's did-finish of a gone delegate does nothing
    EXPECT_EQ(launch_->events, std::vector<std::string>{"willFinish"});
    // Clearing the hook answers whether one was still set; false means the delegate took its own
    // away when it was destroyed.
    EXPECT_FALSE(platform::Application::setActivationHook(nullptr));
}

// The composition root's graph has one owner: whoever holds the provider. Letting go of it frees the provider, its
// loopback server and the server's request handler, with nothing taken apart by hand.
TEST(CompositionRootTest, TheProviderAndItsLoopbackServerGoWithTheirOwner) {
    // Declared first and so destroyed last: the private home outlasts everything the test builds
    // inside it.
    const testsupport::PrivateXdgHome home;
    const testsupport::ScopedEnvironment noSessionBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // The standard keychain is process-wide. It is dropped before the test so that none from an
    // earlier test is used, and again at the end so that this one does not outlive its home.
    platform::Keychain::setStandard(nullptr);
    auto provider = std::dynamic_pointer_cast<CoordinatorProvider>(AppDelegate::makeCoordinatorProvider());
    ASSERT_TRUE(provider);
    ASSERT_TRUE(provider->loopbackServer());
    // Weak pointers watch without owning. A reference cycle anywhere between provider, server and
    // enrollment manager would keep one of them from expiring after the reset.
    const std::weak_ptr<CoordinatorProvider> weakProvider = provider;
    const std::weak_ptr<LoopbackServerProtocol> weakServer = provider->loopbackServer();
    const std::weak_ptr<EnrollmentManagerProtocol> weakEnrollments = provider->services().enrollmentManager;
    provider.reset();
    EXPECT_TRUE(weakProvider.expired());
    EXPECT_TRUE(weakServer.expired());
    EXPECT_TRUE(weakEnrollments.expired());
    platform::Keychain::setStandard(nullptr);
}

// The launch's key check and the key recovery ask the very pair that the encrypted stores use, in a private home
// whose keychain keeps its master key in a file (no session bus).
TEST(CompositionRootTest, TheKeysTheLaunchChecksAreThePairTheStoresEncryptWith) {
    const testsupport::PrivateXdgHome home;
    const testsupport::ScopedEnvironment noSessionBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    platform::Keychain::setStandard(nullptr);
    {
        // The inner scope ends the provider's life before the keychain is cleared below.
        const auto provider = std::dynamic_pointer_cast<CoordinatorProvider>(AppDelegate::makeCoordinatorProvider());
        ASSERT_TRUE(provider);
        // A reference into the provider, used from the other thread; waiting on the future keeps
        // the provider alive until that work is done.
        const auto& services = provider->services();
        EXPECT_EQ(services.keychain->itemTag(),
                  std::string(KeychainManager::kTagPrefix) + UserDefaultsManager::kKeyTagSuffix);
        // The stores are read and written where the application does, off the main thread.
        std::async(std::launch::async, [&] {
            EXPECT_FALSE(services.keychain->retrieveExistingKey(false).has_value())
                << "no pair before the first record";

            // Saving the first encrypted record is what creates the key pair: the lookup before it
            // finds nothing and the lookups after it succeed.
            services.userDefaults->save(platform::Bytes{1, 2, 3}, "record", /*encryptData=*/true);

            EXPECT_TRUE(services.keychain->retrieveExistingKey(false).has_value()) << "the pair the store made";
            EXPECT_TRUE(services.keychain->retrieveExistingKey(true).has_value());
            // Reading the same three bytes back shows that the pair found above also decrypts what
            // the store wrote.
            EXPECT_EQ(services.userDefaults->data("record", /*readUnencrypted=*/false, /*forbidCleanup=*/true),
                      (platform::Bytes{1, 2, 3}));
        }).get();
    }
    platform::Keychain::setStandard(nullptr);
}

}  // namespace
}  // namespace quarnel
