/*
 * Drives the first screen and the key recovery behind it through the coordinators, with the
 * window, the keychain store and the services supplied by the fixture. The factories set in SetUp
 * build each root and flow; presentFromRoot starts a presentation and asks the first screen to
 * decide, and the tests then read the screen stack, the flow held by the root and the shared
 * journal. A scripted store failure has to be in place before the step it should affect. The reset
 * finishes on another thread, so resetAfterRestart keeps the event loop running until its result
 * appears.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Authenticator/Coordinators/KeysCorruptedCoordinator.h"
#include "Authenticator/Coordinators/MainWindowPresentationCoordinator.h"
#include "Authenticator/Coordinators/RootViewCoordinator.h"
#include "Authenticator/Tests/UI/SettingsFakes.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Recovery/KeyCorruptionViewModels.h"
#include "Authenticator/View/Welcome/FirstScreenViewModel.h"
#include "Authenticator/View/Welcome/NewEnrollmentWelcomeViewModel.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "LaunchTestSupport.h"
#include "Platform/Bytes.h"
#include "Platform/KeychainStatus.h"
#include "Platform/KeychainStore.h"

namespace quarnel::launchtest {
namespace {

// Turns each welcome action into a journal entry. An action other than getStarted is written as
// "welcome.reappear", so a new action would need its own branch to be told apart.
class JournalingWelcomeFlow final : public WelcomeFlowCoordinatorProtocol {
public:
    explicit JournalingWelcomeFlow(Journal& journal) : journal_(journal) {}
    void handleWelcomeAction(NewEnrollmentWelcomeViewModelProtocol::Action action) override {
        journal_.push_back(action == NewEnrollmentWelcomeViewModelProtocol::Action::getStarted ? "welcome.getStarted"
                                                                                               : "welcome.reappear");
    }

private:
    // Held by reference: the journal belongs to the fixture and has to outlive the flow, and a
    // journal.clear() in a test also clears what this flow wrote.
    Journal& journal_;
};

// Only start() leaves a trace, so count("accountList.start") tells how many times a list flow was
// started. It shows no screen, which is why an account leaves the first screen on top in these
// tests.
class JournalingAccountListFlow final : public AccountListFlowCoordinatorProtocol {
public:
    explicit JournalingAccountListFlow(Journal& journal) : journal_(journal) {}
    void start() override { journal_.push_back("accountList.start"); }
    void startAddAccountFlow() override {}
    void startViewAccountFlow(const AccountListItem&) override {}

private:
    Journal& journal_;
};

// The first screen, its three roads and the key recovery behind one of them, over real keys and a real suite.
class RecoveryFlowTests : public LaunchFixture {
protected:
    // The factories capture the fixture and read its members when they run, not here. A test can
    // therefore still change the configuration or the accounts before it presents.
    void SetUp() override {
        LaunchFixture::SetUp();
        coordinators->onMakeKeysCorrupted = [this] {
            // The coordinator gets the same window, keys and suite that the tests inspect. The SDK
            // and the loopback server write to one journal, so the order between them can be
            // compared.
            auto made = std::make_shared<KeysCorruptedCoordinator>(KeysCorruptedCoordinator::Dependencies{
                .mainWindow = window,
                .presenter = window->screens,
                .application = application,
                .userDefaults = userDefaults,
                .keychain = appKeys,
                .devicesSDK = std::make_shared<JournalingDevicesSDK>(journal),
                .settingsStorage = std::make_shared<uitest::FakeSettingsStorage>(platform::ValueDictionary{}),
                .velkConfig = config,
                .loopbackServer = std::make_shared<JournalingLoopbackServer>(journal),
                .crashReporting = reports,
                .log = logger,
                .metricsLogger = metrics,
                .traceIds = std::make_shared<TraceId>(userDefaults, logger),
            });
            keysCorrupted = made;
            return made;
        };
        coordinators->onMakeWelcomeFlow = [this] { return std::make_shared<JournalingWelcomeFlow>(journal); };
        coordinators->onMakeAccountListFlow = [this] { return std::make_shared<JournalingAccountListFlow>(journal); };
        // The installation's identifier is known from the launch on, as in the application.
        (void)TraceId(userDefaults, logger).getTraceId();
        coordinators->onMakeRootView = [this] {
            auto made =
                std::make_shared<RootViewCoordinator>(window->screens, appKeys, config, accountList, coordinators);
            // One weak entry per root, in the order made: roots.back() is the current root, and
            // the entry before it can be checked for release.
            roots.push_back(made);
            return made;
        };
    }

    // Shows the main window from its root, as a launch or the tray does, and lets the first screen decide. The
    // presentation replaces the earlier one, which releases its root coordinator.
    void presentFromRoot() {
        // The new presentation is built before the assignment drops the fixture's hold on the old
        // one, and start() runs after both. Starting it earlier would have two roots at work on
        // one window.
        presentation = std::make_shared<MainWindowPresentationCoordinator>(application, window, coordinators);
        presentation->start();
        const auto* first = window->screens->presented();
        // The name is checked before the model is taken as a first-screen model. ASSERT returns
        // from the function it stands in, which is why this helper returns void.
        ASSERT_EQ(first->viewClassName, "FirstScreenView");
        // The test calls present() itself, and the choice of flow is made within that call.
        // Accounts, configuration and store failures must be set before presentFromRoot().
        first->model<std::shared_ptr<FirstScreenViewModelProtocol>>()->present();
    }

    // Damaged keys with the remedy on: the key-corruption screen is shown.
    void showKeyCorruption() {
        // Needed because with the remedy off the same decode error leads to the welcome screen or
        // the account list instead.
        config->remediationEnabled = true;
        store->failWith(platform::errSecDecode);
        presentFromRoot();
        // The failure lasts just for the decision. The reset and the item counts that follow need
        // a store that answers.
        store->answerNormally();
        ASSERT_EQ(window->screens->presentedName(), "PotentialKeyCorruptionView");
    }
    // Reads the top of the stack, so it is valid only while the key-corruption screen is the one
    // presented.
    std::shared_ptr<PotentialKeyCorruptionViewModelProtocol> corruptionScreen() const {
        return window->screens->presented()->model<std::shared_ptr<PotentialKeyCorruptionViewModelProtocol>>();
    }

    // The user's "already restarted": the reset runs off the main queue, and its screen follows on the main queue.
    void resetAfterRestart() {
        corruptionScreen()->alreadyRestarted();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Either final screen counts as an answer: account recovery when the new pair was made,
        // administrator support when it could not be. The caller checks which of them it was.
        const auto answered = [this] {
            const auto shown = window->screens->presentedName();
            return shown == "AccountRecoveryView" || shown == "AdminSupportNeededView";
        };
        // Work queued for the main thread runs only inside processEvents(). A plain wait here
        // would hold up the very screen it waits for.
        while (!answered() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Asks once more after the loop, so a screen shown in the last pass before the deadline
        // still counts.
        ASSERT_TRUE(answered()) << "the reset never answered";
    }

    // One key pair is two items here. The tests expect 2 for a single pair, and an old pair left
    // beside a new one would give 4.
    std::size_t appKeyItems() { return store->keyItems("com.velk.macqn.default").size(); }

    std::shared_ptr<UserDefaultsManager> userDefaults = suite();
    std::shared_ptr<MainWindowPresentationCoordinator> presentation;
    // Weak, like the roots below, so that watching an object does not prolong its life. With
    // shared pointers the expired() checks could not succeed.
    std::weak_ptr<KeysCorruptedCoordinator> keysCorrupted;
    std::vector<std::weak_ptr<RootViewCoordinator>> roots;
};

// The rows run one after another on one fixture, so each presentation also replaces the previous
// row's. This covers the release of the old root along with the choice of flow.
TEST_F(RecoveryFlowTests, theFirstScreenStartsOneFlowAndHoldsOnlyThatOne) {
    struct Case {
        const char* name;
        platform::OSStatus keys;
        bool remediation;
        bool hasAccount;
        const char* screenShown;  // above the first screen
        // Exactly one of the three is true in each row, since the root holds one flow at a time.
        bool corruption, welcome, list;
    };
    // The third and fifth rows share the error and the account and differ only in the remedy
    // setting: on gives the key-corruption flow, off gives the account list.
    const std::vector<Case> cases{
        {"no account", platform::errSecSuccess, true, false, "NewEnrollmentWelcomeView", false, true, false},
        {"an account", platform::errSecSuccess, true, true, "FirstScreenView", false, false, true},
        {"damaged keys", platform::errSecDecode, true, true, "PotentialKeyCorruptionView", true, false, false},
        {"damaged keys, remedy off, no account", platform::errSecDecode, false, false, "NewEnrollmentWelcomeView",
         false, true, false},
        {"damaged keys, remedy off, an account", platform::errSecDecode, false, true, "FirstScreenView", false, false,
         true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        config->remediationEnabled = testCase.remediation;
        accountList->items.clear();
        if (testCase.hasAccount) accountList->items.push_back(std::make_shared<const AccountListItem>());
        store->failWith(testCase.keys);
        presentFromRoot();
        store->answerNormally();

        EXPECT_EQ(window->screens->presentedName(), testCase.screenShown);
        // The strong reference ends with the loop body. Kept any longer, it would hold the root
        // alive and fail the next row's check that the old one is gone.
        const auto root = roots.back().lock();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->keysCorruptedFlow() != nullptr, testCase.corruption);
        EXPECT_EQ(root->welcomeFlow() != nullptr, testCase.welcome);
        EXPECT_EQ(root->accountListFlow() != nullptr, testCase.list);
        // The first row has no predecessor. In the second, roots has two entries and index 0 is
        // the one that must have expired.
        if (roots.size() > 1) {
            EXPECT_TRUE(roots[roots.size() - 2].expired()) << "a new presentation releases the old root";
        }
    }
    // The list starts in the two rows that expect it: "an account" and "damaged keys, remedy off,
    // an account".
    EXPECT_EQ(count("accountList.start"), 2U);
}

TEST_F(RecoveryFlowTests, aLaterDecisionReplacesTheHeldFlowAndAFlowNotMadeLeavesTheFirstScreen) {
    accountList->items.push_back(std::make_shared<const AccountListItem>());
    presentFromRoot();
    const auto root = roots.back().lock();
    ASSERT_NE(root->accountListFlow(), nullptr);
    // A weak reference, so that the root is the holder being tested and expiry shows it has let
    // the flow go.
    std::weak_ptr<AccountListFlowCoordinatorProtocol> list = root->accountListFlow();

    root->showWelcome();
    EXPECT_TRUE(list.expired());
    ASSERT_NE(root->welcomeFlow(), nullptr);
    // The action goes through the screen's own model rather than straight to the flow, which also
    // tests the connection between them.
    window->screens->presented()->model<std::shared_ptr<NewEnrollmentWelcomeViewModelProtocol>>()->getStarted();
    EXPECT_EQ(journal.back(), "welcome.getStarted") << "the screen's actions reach the welcome flow";

    // Without a factory no flow can be made. The checks below show that the welcome flow is
    // dropped all the same and that its screen stays where it was.
    coordinators->onMakeKeysCorrupted = nullptr;
    root->showKeyCorruption();
    EXPECT_EQ(root->keysCorruptedFlow(), nullptr);
    EXPECT_EQ(root->welcomeFlow(), nullptr);
    EXPECT_EQ(root->accountListFlow(), nullptr);
    EXPECT_EQ(window->screens->presentedName(), "NewEnrollmentWelcomeView") << "nothing new is shown";
}

TEST_F(RecoveryFlowTests, aPresentationReplacesTheFirstScreenSoAPopToTheRootReachesTheLiveCoordinator) {
    presentFromRoot();  // no account yet: the welcome screen above the first screen
    presentFromRoot();  // the tray's "open"
    // Two names, not four: the second presentation replaces the stack instead of adding to it.
    EXPECT_EQ(window->screens->names(), (std::vector<std::string>{"FirstScreenView", "NewEnrollmentWelcomeView"}));
    EXPECT_TRUE(roots.front().expired());

    // An account arrives, and a flow goes back to the root: the first screen there decides again.
    accountList->items.push_back(std::make_shared<const AccountListItem>());
    window->screens->popToRoot(false);
    ASSERT_EQ(window->screens->names(), std::vector<std::string>{"FirstScreenView"});
    // Presented by hand again after the pop. The remaining first screen must be tied to the latest
    // root, because the list flow is looked for there.
    window->screens->presented()->model<std::shared_ptr<FirstScreenViewModelProtocol>>()->present();
    // Both earlier presentations found no account and went to the welcome screen, so this is the
    // first start of the list.
    EXPECT_EQ(count("accountList.start"), 1U);
    ASSERT_FALSE(roots.back().expired());
    EXPECT_NE(roots.back().lock()->accountListFlow(), nullptr);
}

TEST_F(RecoveryFlowTests, quitOnTheKeyCorruptionScreenEndsTheApplicationAndTouchesNoStore) {
    (void)appKeys->makeNewKeyPair();
    userDefaults->save(platform::bytesFromString("record"), "user-1", false);
    showKeyCorruption();
    // Drops what the launch and the screen wrote, so the exact comparison below sees only the
    // effect of quit.
    journal.clear();

    corruptionScreen()->quit();

    EXPECT_EQ(journal, Journal{"terminate"});
    EXPECT_EQ(application->senders, std::vector<const void*>{nullptr});
    const auto kept = userDefaults->keys("");
    EXPECT_NE(std::find(kept.begin(), kept.end(), "user-1"), kept.end());
    // The two items of the pair made at the top of the test.
    EXPECT_EQ(appKeyItems(), 2U);
    EXPECT_TRUE(metrics->events.empty());
}

TEST_F(RecoveryFlowTests, theResetWipesTheSuiteReplacesTheKeysAndRestartsTheServices) {
    // Both settings run on one fixture, so the journal, events, banners and screens of the first
    // round are emptied before the second.
    for (const bool loopbackEnabled : {true, false}) {
        SCOPED_TRACE(loopbackEnabled ? "loopback allowed" : "loopback switched off");
        journal.clear();
        metrics->events.clear();
        window->banners.clear();
        // Without this the second round's list of screens would begin with those of the first.
        window->screens->stack = {};
        config->loopbackEnabled = loopbackEnabled;
        (void)appKeys->makeNewKeyPair();  // the pair whose lookups failed
        userDefaults->save(platform::bytesFromString("record"), "user-1", false);
        userDefaults->save(platform::bytesFromString("index"), "DevicesSDK_VelkAuthenticatorsKey_V0", false);
        showKeyCorruption();
        // Cleared after the screen is shown, so the journal compared below holds the reset's steps
        // alone.
        journal.clear();

        resetAfterRestart();

        EXPECT_TRUE(userDefaults->keys("").empty()) << "every record and the SDK's entries go with the suite";
        EXPECT_EQ(appKeyItems(), 2U) << "one new pair, nothing of the old one beside it";
        EXPECT_EQ(checkAppKeys(*appKeys), AppKeyStatus::readable);
        // The comparison covers order as well as content: the SDK, then the loopback server if
        // allowed, then three events. That makes five entries with loopback on and four with it
        // off.
        Journal expected{"sdk.initialize"};
        if (loopbackEnabled) expected.push_back("loopback.start");
        for (const char* event : {"primaryApplicationLaunchSuccess", "buildType", "keyRemedationFlowCompleted"}) {
            expected.push_back(std::string("event:") + event);
        }
        EXPECT_EQ(journal, expected);
        EXPECT_FALSE(metrics->traceId.empty());
        EXPECT_EQ(metrics->defaults.at("traceId"), metrics->traceId);
        // The recovery screen goes on top of the key-corruption screen, which stays on the stack
        // for the way back.
        EXPECT_EQ(window->screens->names(),
                  (std::vector<std::string>{"FirstScreenView", "PotentialKeyCorruptionView", "AccountRecoveryView"}));
        const auto entries = logger->entries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
            return entry.eventName == "Start Up" && entry.message == "sdk initialization complete";
        }));
    }
}

TEST_F(RecoveryFlowTests, aKeyPairThatCannotBeMadeLeadsToTheAdministratorAfterTheWipeOnly) {
    userDefaults->save(platform::bytesFromString("record"), "user-1", false);
    showKeyCorruption();
    journal.clear();
    // Has to follow showKeyCorruption(), which ends by making the store answer normally and would
    // undo this failure.
    store->failWith(platform::errSecNotAvailable);

    resetAfterRestart();
    store->answerNormally();

    // The suite is empty although no pair could be made, so the wipe does not depend on the new
    // keys and is not taken back when they fail.
    EXPECT_TRUE(userDefaults->keys("").empty());
    EXPECT_TRUE(journal.empty()) << "neither the SDK nor the loopback server is touched";
    EXPECT_TRUE(metrics->events.empty());
    EXPECT_EQ(window->screens->presentedName(), "AdminSupportNeededView");
}

TEST_F(RecoveryFlowTests, theRecoveryScreensGoBackHomeAndTellHowAReportWent) {
    // The expected banners come from the same text lookup as the application's, so a change of
    // wording does not break the test.
    const std::string thanks = localized("reportSubmittedThankYouForReportingAnIssue").toStdString();
    const std::string failed = localized("somethingWentWrongThereWasAProblemUploadingSystemLogs").toStdString();
    showKeyCorruption();
    // A strong reference for the whole test, so the flow can still be called after the screens
    // have gone back to the first one.
    const auto flow = keysCorrupted.lock();
    ASSERT_NE(flow, nullptr);

    flow->showAccountRecovery();
    window->screens->presented()->model<std::shared_ptr<AccountRecoveryViewModelProtocol>>()->reportIssue();
    settle();
    EXPECT_EQ(window->banners, std::vector<std::string>{thanks});
    // back() removes one screen and returns to key corruption, while addAccount() further down
    // goes all the way to the first screen.
    window->screens->presented()->model<std::shared_ptr<AccountRecoveryViewModelProtocol>>()->back();
    EXPECT_EQ(window->screens->presentedName(), "PotentialKeyCorruptionView");

    reports->setFailing(true);
    flow->showAccountRecovery();
    auto recovery = window->screens->presented()->model<std::shared_ptr<AccountRecoveryViewModelProtocol>>();
    recovery->reportIssue();
    settle();
    // Banners pile up: the first report's thanks is still there and the failure follows it.
    EXPECT_EQ(window->banners, (std::vector<std::string>{thanks, failed}));
    recovery->addAccount();
    EXPECT_EQ(window->screens->names(), std::vector<std::string>{"FirstScreenView"}) << "add account: the first screen";

    window->banners.clear();
    reports->setFailing(false);
    // Only the first screen is on the stack at this point, so back() from the administrator screen
    // ends there.
    flow->showAdminSupportNeeded();
    auto admin = window->screens->presented()->model<std::shared_ptr<AdminSupportNeededViewModelProtocol>>();
    admin->reportIssue();
    settle();
    EXPECT_EQ(window->banners, std::vector<std::string>{thanks});
    admin->back();
    EXPECT_EQ(window->screens->names(), std::vector<std::string>{"FirstScreenView"});
}


// A keychain whose master key is gone while it holds the application's keys reads as lost (the first screen then
// offers the reset whatever the remedy's setting); the reset's first step keeps the old keychain aside, and the pair
// is made in a fresh one. Off the main queue, as the reset runs.
TEST_F(RecoveryFlowTests, theResetSetsAsideAKeychainThatNoMasterKeyOpens) {
    quarnel::testsupport::TemporaryDirectory folder;
    const auto database = folder.path() / "keychain.db";
    // Each call opens the same database with a new store and manager. Nothing held in memory
    // passes from one to the next, as if the application had been started again.
    const auto keysOver = [&] {
        platform::SqliteKeychainStoreOptions options;
        options.databasePath = database;
        options.masterKeyLocation = platform::KeychainMasterKeyLocation::file;
        auto keychainOnDisk = std::make_shared<platform::Keychain>(
            platform::makeSqliteKeychainStore(options),
            std::vector<std::string>{testing::kKeychainGroup, testing::kAppGroup});
        return std::make_shared<KeychainManager>("default", platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
                                                 EncryptionType::eceisAESGCM, std::nullopt, keychainOnDisk, logger,
                                                 keyMetrics);
    };
    // Joined at once, so the references captured here stay valid and the folder is read only after
    // the work is done.
    std::thread([&] {
        (void)keysOver()->makeNewKeyPair();
        // With file storage the master key lies beside the database under the same name plus
        // ".key". Removing it leaves the stored keys with nothing to open them.
        std::filesystem::remove(database.string() + ".key");
        const auto lost = keysOver();
        EXPECT_EQ(checkAppKeys(*lost), AppKeyStatus::lost);
        // A new manager over the same files has not run the check, so it must refuse. The one that
        // found the keys lost may go ahead on the next line.
        EXPECT_FALSE(keysOver()->setAsideUnopenableKeychain()) << "a keychain is set aside only once found lost";
        EXPECT_TRUE(lost->setAsideUnopenableKeychain());
        (void)lost->makeNewKeyPair();
        // The same manager goes on to use the fresh keychain, with no need to be made again.
        EXPECT_EQ(checkAppKeys(*lost), AppKeyStatus::readable);
    }).join();
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path().filename().string().starts_with("keychain.db.unopenable-")) kept.push_back(entry.path());
    }
    // Exactly one: the refused call must not have moved anything, and the accepted one must keep
    // the old database rather than delete it.
    EXPECT_EQ(kept.size(), 1U) << "the old keychain is kept aside";
}
}  // namespace
}  // namespace quarnel::launchtest
