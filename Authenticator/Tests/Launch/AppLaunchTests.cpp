/*
 * Drives AppLaunchCoordinator through willFinishLaunching and didFinishLaunching and checks what
 * it does, in which order, and on which thread. The services are mostly fakes that write to one
 * shared journal, so the order across them can be compared as a single list. The key step runs on
 * a real thread and is awaited by pumping the event loop, while the 15 s rechecks run on a
 * dispatch clock that the tests move by hand. Keychain trouble is injected with store->failWith,
 * and loops that do so call answerNormally and release the launch before the next case.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Coordinators/AppLaunchCoordinator.h"
#include "Authenticator/Coordinators/MainWindowPresentationCoordinator.h"
#include "Authenticator/Coordinators/RootViewCoordinator.h"
#include "Authenticator/Tests/Accounts/EnrollmentManagerTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/Tests/UI/SettingsFakes.h"
#include "Authenticator/Utils/AppMetadata.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Launch/LaunchWaitingView.h"
#include "Authenticator/View/Welcome/FirstScreenViewModel.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "LaunchTestSupport.h"
#include "Platform/Json.h"
#include "Platform/KeychainStatus.h"
#include "Platform/KeychainStore.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace quarnel::launchtest {
namespace {

using velk::logger::testing::RecordingLogger;

// Builds launches over the fixture's shared fakes. What a test wants to differ, such as config,
// hooks, enrollmentManager or metricsLogger, has to be set before the launch reaches for it, which
// for the members passed to makeLaunch means before that call.
class AppLaunchTests : public LaunchFixture {
protected:
    void SetUp() override {
        LaunchFixture::SetUp();
        // The launch obtains its helpers through these hooks, so each journals under a prefix of
        // its own, as in "customURLs.install" or "statusBar.start". The lambdas capture the
        // fixture and are valid as long as it lives.
        coordinators->onMakeCustomURLHandling = [this] {
            return std::make_shared<JournalingStarter>(journal, "customURLs");
        };
        coordinators->onMakeCrashReportSetup = [this] {
            return std::make_shared<JournalingStarter>(journal, "crashReportSetup");
        };
        coordinators->onMakeStatusBarHandling = [this] {
            return std::make_shared<JournalingStarter>(journal, "statusBar");
        };
        coordinators->onMakeMainWindowPresentation = [this] {
            return std::make_unique<JournalingStarter>(journal, "presentMainUI");
        };
    }

    // Each call makes a new launch over the same journal, keychain store and suite, so two calls
    // in one test behave like two starts of one installation. Settings passed in replace the
    // default dictionary entirely: a test that gives its own does not have the reporting choice
    // set unless it adds it.
    std::shared_ptr<AppLaunchCoordinator> makeLaunch(platform::ValueDictionary settings = {
                                                         {SettingsStorageManager::kReportingEnabledKey, true}}) {
        return std::make_shared<AppLaunchCoordinator>(AppLaunchCoordinator::Dependencies{
            .application = application,
            .mainWindow = window,
            .enrollmentManager = enrollmentManager,
            .settingsStorage = std::make_shared<uitest::FakeSettingsStorage>(std::move(settings)),
            .adminConfig = std::make_shared<JournalingAdminConfig>(journal),
            .remoteConfig = std::make_shared<JournalingRemoteConfig>(journal),
            .velkConfig = config,
            .devicesSDK = devicesSDK,
            .keychain = appKeys,
            .loopbackServer = std::make_shared<JournalingLoopbackServer>(journal),
            .accountList = accountList,
            .coordinators = coordinators,
            .log = logger,
            .metricsLogger = metricsLogger,
            .analytics = analytics,
            .traceIds = std::make_shared<TraceId>(suite(), logger),
            .userDefaults = suite(),
        });
    }

    // The first screen comes from a real presentation and root coordinator over the recording window.
    void presentRealRootScreens() {
        // Replaces the hook from SetUp, so "presentMainUI.start" no longer appears in the journal
        // of a test that calls this.
        coordinators->onMakeMainWindowPresentation = [this] {
            return std::make_unique<MainWindowPresentationCoordinator>(application, window, coordinators);
        };
        coordinators->onMakeRootView = [this] {
            return std::make_shared<RootViewCoordinator>(window->screens, appKeys, config, accountList, coordinators);
        };
        coordinators->onMakeKeysCorrupted = [this]() -> std::shared_ptr<KeysCorruptedCoordinatorProtocol> {
            // This entry is how a test sees that the key recovery was chosen.
            journal.push_back("keysCorrupted.made");
            return nullptr;  // the screen it would offer is not this test's concern
        };
    }

    // Lets the key step, which runs off the main thread, hand its outcome to the main queue.
    void awaitKeyStep(const AppLaunchCoordinator& launch) {
        // Bounded by real time, not by the dispatch clock, because the work happens on a real
        // thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (launch.keyStepRunning() && std::chrono::steady_clock::now() < deadline) {
            // Without pumping events here, the outcome posted to the main queue would not be
            // delivered and the loop would run into its deadline.
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A fatal failure leaves just this helper; the calling test goes on with its own checks.
        ASSERT_FALSE(launch.keyStepRunning()) << "the key step never answered";
        settle();
    }
    // Moves the dispatch clock on and lets a key step that it started answer.
    void advanceAndAwait(const AppLaunchCoordinator& launch, double seconds) {
        // If moving the clock started no key step, the wait ends at once and what is left is to
        // let the queues settle.
        advance(seconds);
        awaitKeyStep(launch);
    }

    // What the first screen decides once it is in the window, as the view asks it on the main queue.
    void firstScreenReports() {
        // Guards the dereference below: while the launch still waits for the keys, no screen is
        // presented.
        const auto* first = window->screens->presented();
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(first->viewClassName, "FirstScreenView");
        first->model<std::shared_ptr<FirstScreenViewModelProtocol>>()->present();
    }

    // Keeps the launch's own event name and skips entries without a message, so the tests can
    // compare the whole list exactly without being disturbed by other lines in the log.
    std::vector<std::string> startUpLog() const {
        std::vector<std::string> messages;
        for (const auto& entry : logger->entries()) {
            if (entry.eventName == AppLaunchCoordinator::kLogEventName && entry.message)
                messages.push_back(*entry.message);
        }
        return messages;
    }

    std::shared_ptr<JournalingDevicesSDK> devicesSDK = std::make_shared<JournalingDevicesSDK>(journal);
    // Has to stay declared before analytics, whose initializer builds its file path from this
    // folder.
    quarnel::testsupport::TemporaryDirectory reportsFolder{"launch-reports"};
    std::shared_ptr<platform::UsageReporter> analytics =
        std::make_shared<platform::UsageReporter>(reportsFolder / "usage-events.jsonl");
    // What the launch is made with; a test may put the real services in.
    std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager =
        std::make_shared<JournalingEnrollmentManager>(journal);
    // The journaling collector unless a test puts a real one in before makeLaunch.
    std::shared_ptr<MetricsCollectorProtocol> metricsLogger = metrics;
};

// The waiting screen's text while it is the window's only screen; nothing once a first screen replaced it.
std::optional<std::string> waitingText(const RecordingWindow& window) {
    // The cast gives null both for an empty root and for a root of another class, so either case
    // reads as no waiting text.
    const auto* view = dynamic_cast<const LaunchWaitingView*>(window.screens->rootView.get());
    if (!view) return std::nullopt;
    return view->detail()->text().toStdString();
}

TEST_F(AppLaunchTests, willFinishPreparesInOrderAndOnlyDidFinishStartsTheServicesAndBindsThePort) {
    auto launch = makeLaunch();
    // This first half must start no service and bind no port; the journal is compared in full, so
    // an early start would show up as an extra entry.
    launch->willFinishLaunching();
    EXPECT_EQ(journal, (Journal{"remoteConfig.setup", "defaults.cleanup", "customURLs.install",
                                "crashReportSetup.start", "appearance", "statusBar.start"}));
    ASSERT_NE(launch->customURLs(), nullptr);
    EXPECT_TRUE(launch->customURLs()->registered());
    EXPECT_FALSE(launch->regularLaunchRan());

    // Cleared so that the next comparison holds what did-finish caused and nothing earlier.
    journal.clear();
    // A baseline rather than zero, since the preparation above may already have counted calls.
    // What is checked later is that did-finish adds none.
    const int mainThreadCallsBefore = store->mainThreadCalls();
    // Registered while the keys are still unchecked, so it has to be held back; its entry comes
    // last in the journal, after the main window is presented.
    launch->whenKeysChecked([this] { journal.push_back("keysChecked"); });
    launch->didFinishLaunching();
    // Shows that did-finish returned without waiting for the keys. The outcome arrives through the
    // main queue, which awaitKeyStep pumps on the next line.
    EXPECT_TRUE(launch->keyStepRunning());
    awaitKeyStep(*launch);
    // The keys and the regular launch's services are the key step's, off the main thread, usage reporting first so
    // that the enrollment check's events carry the trace identifier; the rest follows its answer. The port is
    // bound first, while the keys are checked; the server starts serving with the regular launch.
    EXPECT_EQ(journal, (Journal{"loopback.bindPort", "remoteConfig.updateAll(discard)",
                                "event:primaryApplicationLaunchSuccess", "event:buildType", "sdk.initialize",
                                "accounts.reload", "enrollments.reportMismatches", "loopback.start",
                                "presentMainUI.start", "keysChecked"}));
    // The other half of the contract: a callback registered after the answer runs within the call
    // itself, with no event loop in between.
    launch->whenKeysChecked([this] { journal.push_back("keysChecked later"); });
    EXPECT_EQ(journal.back(), "keysChecked later") << "once checked, at once";
    EXPECT_EQ(devicesSDK->mainThreadSetUps.load(), 0);
    EXPECT_EQ(store->mainThreadCalls(), mainThreadCallsBefore) << "the keychain is asked off the main thread only";
    EXPECT_EQ(startUpLog(), (std::vector<std::string>{"Version Number: " + AppMetadata::version(),
                                                      "Initialization complete", "sdk initialization complete"}));

    // One installation identifier everywhere: the report service's property, the collector's own and its default.
    const std::string traceId = metrics->traceId;
    EXPECT_FALSE(traceId.empty());
    EXPECT_EQ(analytics->userProperties(), (std::map<std::string, std::string>{{"app_instance_id", traceId}}));
    // The "kept" default was in the collector before the launch, so this also shows that the trace
    // identifier is added to the defaults and does not replace them.
    EXPECT_EQ(metrics->defaults, (EventProperties{{"kept", "yes"}, {"traceId", traceId}}));
    EXPECT_TRUE(metrics->reporting);
    // Index 1 because the launch-success event comes first, as the journal above shows.
    EXPECT_EQ(metrics->events.at(1),
              (JournalingMetrics::Event{"buildType", {{"value", "installationTypeDeveloperID"}}}));
    EXPECT_TRUE(window->banners.empty());
}

TEST_F(AppLaunchTests, theLoopbackSettingDecidesWhetherThePortIsBound) {
    // Set before the launch is made. With the setting off, neither the early binding in did-finish
    // nor the later start may happen, while the rest of the regular launch still runs.
    config->loopbackEnabled = false;
    auto launch = makeLaunch();
    launch->willFinishLaunching();
    launch->didFinishLaunching();
    awaitKeyStep(*launch);
    EXPECT_TRUE(launch->regularLaunchRan());
    EXPECT_EQ(count("sdk.initialize"), 1U);
    EXPECT_EQ(count("loopback.bindPort"), 0U);
    EXPECT_EQ(count("loopback.start"), 0U);
}

// The standard defaults file as Python's plistlib reads it.
platform::json::Json readWithPlistlib(const std::filesystem::path& file) {
    // Read by another process, so the test checks the file on disk and not values held in this
    // process's UserDefaults.
    const auto result = quarnel::testsupport::runCommand({VELK_PYTHON, "-c",
                                                          "import json, plistlib, sys\n"
                                                          "print(json.dumps(plistlib.load(open(sys.argv[1], 'rb'))))",
                                                          file.string()});
    EXPECT_TRUE(result.succeeded()) << result.output;
    return platform::json::parse(result.output);
}

// The marker 1 is the one value that prevents the clean-up. A missing marker and a later one, such
// as 2, both wipe the standard domain and leave 1 behind, so a second launch has nothing to do.
TEST_F(AppLaunchTests, anyDefaultsVersionButOneCleansTheStandardDefaultsOnceAndStoresOne) {
    struct Case {
        const char* name;
        std::optional<platform::Value> stored;
        bool cleaned;
    };
    const std::vector<Case> cases{
        {"first launch ever", std::nullopt, true},
        {"a later version", platform::Value(2), true},
        {"already migrated", platform::Value(1), false},
    };
    const auto defaults = platform::UserDefaults::standard();
    const auto file = platform::UserDefaults::persistentDomainPath(platform::UserDefaults::standardDomainName());
    ASSERT_TRUE(file);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        journal.clear();
        // Starts each case from an empty domain; otherwise the marker written by the case before
        // would make "first launch ever" look already migrated.
        ASSERT_TRUE(defaults->removePersistentDomainForName(platform::UserDefaults::standardDomainName()));
        // A witness with no meaning of its own: it disappears exactly when the domain is wiped.
        ASSERT_TRUE(defaults->setObject(platform::Value("kept until a clean-up"), "userChoice"));
        if (testCase.stored) {
            ASSERT_TRUE(defaults->setObject(*testCase.stored, "defaultsVersion"));
        }

        makeLaunch()->willFinishLaunching();

        // The marker is written off the main thread; the next launch reads it.
        ASSERT_TRUE(quarnel::testing::standardDefaultsCome("defaultsVersion", platform::Value(1)));
        const auto stored = readWithPlistlib(*file);
        EXPECT_EQ(stored.value("defaultsVersion", 0), 1);
        // For a stored 2 the clean-up runs and userChoice is gone; for a stored 1 it is skipped
        // and userChoice is still in the file.
        EXPECT_EQ(stored.contains("userChoice"), !testCase.cleaned);
        EXPECT_EQ(count("defaults.cleanup"), testCase.cleaned ? 1U : 0U);

        // A second launch over the same defaults, which now hold 1 in every case.
        journal.clear();
        makeLaunch()->willFinishLaunching();
        EXPECT_EQ(count("defaults.cleanup"), 0U) << "the next launch removes nothing";
    }
}

// What a file is, to see that nothing touched it: its kind, its mode and its bytes.
std::string fileAsItIs(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    // Does not follow links, so a link put in the file's place would be described as a link and
    // not as the file it points to.
    const auto status = fs::symlink_status(file);
    std::string described = std::to_string(static_cast<int>(status.type())) + " " +
                            std::to_string(static_cast<int>(status.permissions())) + " ";
    if (fs::is_regular_file(status)) {
        // An unreadable file would otherwise yield no bytes and look the same as an empty one.
        // Read permission is lent for the moment of reading; the mode in the description was taken
        // before, and the same mode is put back afterwards.
        fs::permissions(file, fs::perms::owner_read, fs::perm_options::add);
        std::ifstream in(file, std::ios::binary);
        described += std::string(std::istreambuf_iterator<char>(in), {});
        fs::permissions(file, status.permissions());
    }
    return described;
}

// A file that this process cannot read: its mode refuses it, or, for root, whom no mode refuses, a folder stands
// in its place.
void makeUnreadable(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    // The effective user decides, since that is whose rights the system checks when the file is
    // opened.
    if (::geteuid() != 0) {
        fs::permissions(file, fs::perms::none);
        return;
    }
    fs::remove(file);
    fs::create_directory(file);
}

// Damage that can be read is moved to a ".corrupt" neighbor and the launch starts afresh; a file
// that cannot be read stays where it is. Either way the user gets one banner naming the file,
// whether it is the standard or the shared one.
TEST_F(AppLaunchTests, defaultsFilesThatCannotBeReadAreKeptAndTheWindowNamesThem) {
    namespace fs = std::filesystem;
    const auto standardFile = platform::UserDefaults::standard()->filePath();
    const auto sharedFile = suite()->initializeUserDefaults()->filePath();
    struct Case {
        const char* name;
        fs::path file;
        std::function<void(const fs::path&)> spoil;
        bool setAside;
    };
    const auto garbage = [](const fs::path& file) { std::ofstream(file, std::ios::binary) << "not a property list"; };
    // Half the length leaves a file that begins like a property list but lacks its end.
    const auto truncated = [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); };
    const std::vector<Case> cases{
        {"the standard defaults, garbage", standardFile, garbage, true},
        {"the standard defaults, truncated", standardFile, truncated, true},
        {"the standard defaults, unreadable", standardFile, makeUnreadable, false},
        {"the shared defaults, garbage", sharedFile, garbage, true},
        {"the shared defaults, unreadable", sharedFile, makeUnreadable, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        journal.clear();
        window->banners.clear();
        // Both files are rebuilt for each case, whichever one it spoils. remove_all is needed
        // because makeUnreadable may have left a folder there, and the error code keeps a missing
        // file from throwing.
        for (const auto& file : {standardFile, sharedFile}) {
            std::error_code ignored;
            fs::remove_all(file, ignored);
            fs::remove(fs::path(file) += ".corrupt", ignored);
        }
        const auto defaults = platform::UserDefaults::standard();
        // With 1 stored, an intact standard file would cause no clean-up, so one that does run
        // comes from the marker having been lost with the file.
        ASSERT_TRUE(defaults->setObject(platform::Value(1), "defaultsVersion"));
        ASSERT_TRUE(defaults->setObject(platform::Value("DARK"), SettingsStorageManager::kAppearanceKey));
        ASSERT_TRUE(suite()->initializeUserDefaults()->setObject(platform::Value("kept"), "record"));
        testCase.spoil(testCase.file);
        // Taken after the damage and before the launch, as the state that has to survive.
        const std::string spoiled = fileAsItIs(testCase.file);

        auto launch = makeLaunch();
        launch->willFinishLaunching();
        launch->didFinishLaunching();
        awaitKeyStep(*launch);

        // Appends to the name without a separator, so "x.plist" becomes "x.plist.corrupt" in the
        // same folder.
        const fs::path corrupt = fs::path(testCase.file) += ".corrupt";
        if (testCase.setAside) {
            // The description includes kind and mode, so setting the file aside must preserve
            // those along with the bytes.
            EXPECT_EQ(fileAsItIs(corrupt), spoiled) << "the damaged file is kept as it was";
            EXPECT_EQ(window->banners, std::vector<std::string>{
                                           localized("defaultsFileSetAside", QString::fromStdString(testCase.file),
                                                     QString::fromStdString(corrupt))
                                               .toStdString()});
        } else {
            EXPECT_EQ(fileAsItIs(testCase.file), spoiled) << "an unreadable file is left untouched";
            EXPECT_FALSE(fs::exists(corrupt));
            EXPECT_EQ(window->banners, std::vector<std::string>{localized("defaultsFileUnreadable",
                                                                          QString::fromStdString(testCase.file))
                                                                    .toStdString()});
            EXPECT_EQ(count("defaults.cleanup"), 0U) << "the version marker cleans up nothing it could not read";
        }
        if (count("defaults.cleanup") > 0) {
            // The marker of a domain that started afresh is written off the main thread; waited for, so that it
            // does not land in the next case.
            EXPECT_TRUE(quarnel::testing::standardDefaultsCome("defaultsVersion", platform::Value(1)));
        }
        // The launch goes first and the queues are emptied before the file is removed, so that no
        // late work of this case writes it again.
        launch.reset();
        settle();
        std::error_code ignored;
        fs::remove_all(testCase.file, ignored);
    }
}

// The comparison is exact: "dark" in lower case and "Light " with a trailing space force nothing,
// just like "SYSTEM" and a missing setting.
TEST_F(AppLaunchTests, onlyTheExactAppearanceTextsForceAScheme) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<ColorScheme> applied;
    };
    const std::vector<Case> cases{
        {"DARK", ColorScheme::dark}, {"LIGHT", ColorScheme::light}, {"dark", std::nullopt},
        {"SYSTEM", std::nullopt},    {"Light ", std::nullopt},      {std::nullopt, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.stored.value_or("(none)"));
        // Starts from a scheme that differs from the expected one, so an applyAppearance that did
        // nothing would fail. Where light is expected it starts dark; where no scheme is expected
        // it starts light, and the forced scheme has to be cleared.
        application->setAppearance(ColorScheme::light == testCase.applied ? ColorScheme::dark : ColorScheme::light);
        platform::ValueDictionary settings;
        if (testCase.stored) settings[SettingsStorageManager::kAppearanceKey] = *testCase.stored;
        makeLaunch(settings)->applyAppearance();
        EXPECT_EQ(application->appearance(), testCase.applied);
    }
}

// What counts is the screen on top of the stack: a restart screen under a sign-in confirmation
// does not quit the application. Without a container or without any screen the answer is no as
// well.
TEST_F(AppLaunchTests, closingTheLastWindowQuitsOnlyOnTheRestartScreen) {
    struct Case {
        const char* name;
        bool container;
        std::vector<std::string> screens;
        bool quits;
    };
    const std::vector<Case> cases{
        {"no window content", false, {}, false},
        {"nothing presented", true, {}, false},
        {"the account list", true, {"FirstScreenView", "AccountsListView"}, false},
        {"the restart screen covered", true, {"RestartQuarnelView", "SignInConfirmationView"}, false},
        {"the restart screen", true, {"FirstScreenView", "RestartQuarnelView"}, true},
    };
    auto launch = makeLaunch();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        window->screens->stack = {};
        window->hasContainer = testCase.container;
        metrics->events.clear();
        // Pushed in order, so the last name in the case is the one in front.
        for (const auto& name : testCase.screens) window->screens->pushScreen(name, {}, {});

        // The question has a side effect: a yes also records the quit event, so the events are
        // cleared before each case and compared after it, and a no must leave them empty.
        EXPECT_EQ(launch->shouldTerminateAfterLastWindowClosed(), testCase.quits);
        const std::vector<JournalingMetrics::Event> expected =
            testCase.quits ? std::vector<JournalingMetrics::Event>{{"quitQNOnRestartScreen",
                                                                    {{"value", "Quit App by closing window"}}}}
                           : std::vector<JournalingMetrics::Event>{};
        EXPECT_EQ(metrics->events, expected);
    }
}

// Each cause of a wait is named on the waiting screen, with what the user can do about it; a keychain that is not
// ready never offers the key recovery, and one whose master key opens none of its items always does.
TEST_F(AppLaunchTests, aKeychainThatIsNotReadyNeverCountsAsCorruptedKeys) {
    // The expected texts are built with the same localized function and paths that the application
    // uses, so the test follows a change of wording and checks which cause is named.
    const std::string locked = localized("keychainUnavailableTryAgain").toStdString();
    const std::string noService = localized("launchWaitingNoSecretService").toStdString();
    const std::string diskFull =
        localized("launchWaitingDiskFull", QString::fromStdString(platform::quarnelDataDirectory().string()))
            .toStdString();
    const std::string unwritable = localized("dataFolderUnwritableTryAgain").toStdString();
    const std::string fileRefused =
        localized("launchWaitingKeychainFileRefused",
                  QString::fromStdString(platform::standardKeychainDatabasePath().string()))
            .toStdString();
    struct Case {
        const char* name;
        platform::OSStatus status;  // what every keychain call answers at did-finish
        bool remediation;
        bool regularLaunch;
        std::optional<std::string> waiting;
        bool offersRecovery;
    };
    // Of the statuses tried with the remedy both on and off, errSecDecode alone changes its
    // outcome: with it on, the launch holds back and offers recovery; with it off, the regular
    // launch runs and nothing is offered. A locked keychain or a missing Secret Service waits
    // either way, and errSecInvalidKeychain offers recovery even with the remedy off.
    const std::vector<Case> cases{
        {"readable", platform::errSecSuccess, true, true, std::nullopt, false},
        {"no key pair yet", platform::errSecItemNotFound, true, true, std::nullopt, false},
        {"locked, remedy on", platform::errSecInteractionNotAllowed, true, false, locked, false},
        {"locked, remedy off", platform::errSecInteractionNotAllowed, false, false, locked, false},
        {"no Secret Service, remedy on", platform::errSecNotAvailable, true, false, noService, false},
        {"no Secret Service, remedy off", platform::errSecNotAvailable, false, false, noService, false},
        {"disk full, remedy on", platform::errSecDiskFull, true, false, diskFull, false},
        {"folder refuses writes, remedy off", platform::errSecWrPerm, false, false, unwritable, false},
        {"keychain file refuses the user", platform::errSecFileAccessDenied, false, false, fileRefused, false},
        {"damaged, remedy on", platform::errSecDecode, true, false, std::nullopt, true},
        {"damaged, remedy off", platform::errSecDecode, false, true, std::nullopt, false},
        {"master key lost, remedy off", platform::errSecInvalidKeychain, false, false, std::nullopt, true},
    };
    // The recording starter from SetUp shows no screens, and this test is about which screen the
    // user ends up with.
    presentRealRootScreens();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        journal.clear();
        window->banners.clear();
        window->screens->stack = {};
        window->screens->windowShows = 0;
        logger->clear();
        config->remediationEnabled = testCase.remediation;
        auto launch = makeLaunch();
        launch->willFinishLaunching();
        // Injected after will-finish, so the preparation runs against a working keychain and the
        // failure first meets did-finish.
        store->failWith(testCase.status);
        const int mainThreadCallsBefore = store->mainThreadCalls();

        launch->didFinishLaunching();
        // Checked before awaitKeyStep: the window must already be up with the neutral "opening"
        // text while the answer is outstanding.
        EXPECT_EQ(window->screens->windowShows, 1) << "the window shows before the keys answer";
        EXPECT_EQ(waitingText(*window), localized("launchWaitingOpeningKeychain").toStdString());
        awaitKeyStep(*launch);

        EXPECT_EQ(launch->regularLaunchRan(), testCase.regularLaunch);
        EXPECT_EQ(count("sdk.initialize"), testCase.regularLaunch ? 1U : 0U);
        EXPECT_EQ(count("loopback.start"), testCase.regularLaunch ? 1U : 0U);
        // The port is bound early in every case. A launch that does not go on to the regular part
        // has to give it back, and that includes the damaged-keys cases, where no waiting text is
        // shown.
        EXPECT_EQ(count("loopback.releasePort"), testCase.regularLaunch ? 0U : 1U) << "held only while checked";
        EXPECT_EQ(waitingText(*window), testCase.waiting);
        EXPECT_EQ(window->banners, std::vector<std::string>{});
        if (testCase.waiting) {
            // An empty stack shows that the waiting screen is the window's root and that no first
            // screen was put over it.
            EXPECT_EQ(window->screens->presented(), nullptr) << "the first screen waits for the keys";
            EXPECT_EQ(store->mainThreadCalls(), mainThreadCallsBefore)
                << "the main thread never waits on a keychain that is not ready";
        } else {
            // The first screen makes its choice when asked to present, so without this call the
            // recovery count below would be zero for damaged keys too.
            firstScreenReports();
        }
        EXPECT_EQ(count("keysCorrupted.made"), testCase.offersRecovery ? 1U : 0U)
            << "the key recovery (which wipes every account) is offered only for damaged keys";
        // The remote configuration is refreshed once whatever the keychain answers.
        EXPECT_EQ(count("remoteConfig.updateAll(discard)"), 1U);
        // Undone before the launch is released, so that the next case's will-finish finds a
        // keychain that answers.
        store->answerNormally();
        launch.reset();
        settle();
    }
}

// A full disk and a refused write share one log line, which names the folder; the waiting screen
// is where the two are told apart.
TEST_F(AppLaunchTests, aFullDataFolderIsLoggedWithItsPathAndALockedKeychainAsSuch) {
    struct Case {
        platform::OSStatus status;
        std::string logged;
    };
    const std::string unwritable =
        "The data folder " + platform::quarnelDataDirectory().string() + " cannot be written";
    const std::vector<Case> cases{
        {platform::errSecDiskFull, unwritable},
        {platform::errSecWrPerm, unwritable},
        {platform::errSecInteractionNotAllowed, "The keychain cannot be reached; the launch waits for it"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.status);
        logger->clear();
        auto launch = makeLaunch();
        store->failWith(testCase.status);
        // Called without will-finish, since the key step and its log lines belong to did-finish.
        launch->didFinishLaunching();
        awaitKeyStep(*launch);
        const auto messages = startUpLog();
        // Matches the beginning, so the line may go on with details of the cause.
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [&](const std::string& line) { return line.starts_with(testCase.logged); }))
            << ::testing::PrintToString(messages);
        store->answerNormally();
        launch.reset();
        settle();
    }
}

// A key file refused for its mode is named on the waiting screen with what makes it usable again, not taken for a
// keychain file the user cannot read (whose mending, "readable and writable by you", would not do).
TEST_F(AppLaunchTests, aRefusedKeychainKeyFileIsNamedWithTheModeItNeeds) {
    // The key file lies next to the database and has its name plus ".key".
    const std::filesystem::path keyFile = platform::standardKeychainDatabasePath().string() + ".key";
    std::filesystem::create_directories(keyFile.parent_path());
    { std::ofstream(keyFile) << std::string(32, 'k'); }
    using std::filesystem::perms;
    // Mode 0640: the group's read bit is what goes beyond the owner's own access. Replacing the
    // mode instead of adding to it makes the result independent of the umask.
    std::filesystem::permissions(keyFile, perms::owner_read | perms::owner_write | perms::group_read,
                                 std::filesystem::perm_options::replace);
    presentRealRootScreens();
    auto launch = makeLaunch();
    // The same status produces the text about the database file in the table test above. What
    // leads to another text here is the key file on disk with its mode, so the launch has to look
    // at it to name the right cause.
    store->failWith(platform::errSecFileAccessDenied);
    launch->didFinishLaunching();
    awaitKeyStep(*launch);
    EXPECT_EQ(waitingText(*window),
              localized("launchWaitingKeychainKeyFileRefused", QString::fromStdString(keyFile.string())).toStdString());
    const auto messages = startUpLog();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& line) {
        return line.starts_with("The keychain key file " + keyFile.string() + " cannot be used");
    })) << ::testing::PrintToString(messages);
    EXPECT_FALSE(launch->regularLaunchRan());
    // Removed so that the key file does not change which cause a later launch over the same path
    // names.
    std::filesystem::remove(keyFile);
    store->answerNormally();
    launch.reset();
    settle();
}

// Follows one launch from a locked keychain to a working one. What did-finish has already done is
// not repeated, and the remaining steps run once, at the first check that finds the keychain
// answering.
TEST_F(AppLaunchTests, oncetheKeychainAnswersTheRegularLaunchRunsOnceAndTheWindowStartsFromItsRoot) {
    auto launch = makeLaunch();
    launch->willFinishLaunching();
    store->failWith(platform::errSecInteractionNotAllowed);
    journal.clear();
    const int mainThreadCallsBefore = store->mainThreadCalls();
    launch->didFinishLaunching();
    awaitKeyStep(*launch);
    // The port is held just for the duration of the check: bound at did-finish, then released
    // because the answer was "not yet".
    EXPECT_EQ(journal, (Journal{"loopback.bindPort", "remoteConfig.updateAll(discard)", "loopback.releasePort"}))
        << "no port while the launch waits";
    EXPECT_EQ(window->screens->windowShows, 1);
    const std::string waiting = localized("keychainUnavailableTryAgain").toStdString();
    EXPECT_EQ(waitingText(*window), waiting);
    const auto lookedAgain = [&] { return store->calls(); };
    // The number of keychain calls is the evidence of a check, since a check that fails again
    // changes nothing on the screen.
    const auto lookupsBefore = lookedAgain();

    // Steps on both sides of the interval: 14.9 s must leave the count alone, and the 0.1 s that
    // completes 15 s must raise it.
    advanceAndAwait(*launch, 14.9);
    EXPECT_EQ(lookedAgain(), lookupsBefore) << "nothing is checked before 15 s have passed";
    advanceAndAwait(*launch, 0.1);
    EXPECT_GT(lookedAgain(), lookupsBefore);
    EXPECT_EQ(waitingText(*window), waiting) << "still locked: still said";
    EXPECT_FALSE(launch->regularLaunchRan());

    // The keychain is repaired between two checks; nothing happens until the next 15 s are over.
    store->answerNormally();
    journal.clear();
    advanceAndAwait(*launch, 15);
    EXPECT_TRUE(launch->regularLaunchRan());
    // The regular sequence without "remoteConfig.updateAll" and "loopback.bindPort", which belong
    // to did-finish and were journaled before. The server starts here with no second bindPort
    // entry.
    EXPECT_EQ(journal,
              (Journal{"event:primaryApplicationLaunchSuccess", "event:buildType", "sdk.initialize",
                       "accounts.reload", "enrollments.reportMismatches", "loopback.start", "presentMainUI.start"}));
    EXPECT_EQ(store->mainThreadCalls(), mainThreadCallsBefore);

    journal.clear();
    // Eight times the interval, so a check that was still scheduled would have had several chances
    // to run.
    advanceAndAwait(*launch, 120);
    EXPECT_TRUE(journal.empty()) << "the checks stop once the keychain answered";
    EXPECT_TRUE(window->banners.empty());
}

// Here the keychain store itself answers normally and the failure comes from the device SDK's
// set-up. The launch has to find the keychain's status inside the SDK's error to decide between
// waiting, repeating the set-up at once and going on.
TEST_F(AppLaunchTests, aDeviceSDKSetUpThatFailedForWantOfTheKeychainIsTriedAgainWithTheKeys) {
    using velk::sdk::DeviceAuthenticatorError;
    using velk::sdk::StorageError;
    // What the SDK's storage answers when the record key cannot be had: the keychain's status underneath.
    const auto keychainNotReady = [](platform::OSStatus status) {
        // The status lies at the bottom of four nested errors: device authenticator, storage,
        // encryption, platform. Looking at the outer ones alone would not tell a locked keychain
        // from any other storage failure.
        return DeviceAuthenticatorError::storageError(StorageError::generalStorageError(
            "Failed to decrypt data", std::make_shared<VelkEncryptionError>(VelkEncryptionError::keyGenerationFailed(
                                          "no key", -1, std::make_shared<platform::Error>(
                                                                  platform::keychainStatusError(status))))));
    };
    // Records that the key pair does not open (their keys went with an unreadable keychain): wiped as they were
    // found, so the set-up runs once more at once.
    const auto recordsNoKeyOpens = DeviceAuthenticatorError::storageError(StorageError::generalStorageError(
        "Failed to decrypt data", std::make_shared<platform::Error>(platform::keychainStatusError(platform::errSecDecode))));
    struct Case {
        const char* name;
        DeviceAuthenticatorError failure;
        bool retried;
        bool setUpAgainAtOnce = false;
    };
    // The set-ups add up as follows: a locked keychain fails once and succeeds at the check after
    // 15 s, two in all; records that no key opens fail once and succeed within the same key step,
    // also two; another failure is not repeated, one.
    const std::vector<Case> cases{
        {"locked", keychainNotReady(platform::errSecInteractionNotAllowed), true},
        {"disk full", keychainNotReady(platform::errSecDiskFull), true},
        {"another failure", DeviceAuthenticatorError::internalError("not the keychain"), false},
        {"records no key opens", recordsNoKeyOpens, false, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        journal.clear();
        window->banners.clear();
        // Just the next set-up fails, so a second attempt succeeds whenever it comes.
        devicesSDK->failNext(1, testCase.failure);
        auto launch = makeLaunch();
        launch->didFinishLaunching();
        awaitKeyStep(*launch);
        if (testCase.retried) {
            EXPECT_FALSE(launch->regularLaunchRan());
            EXPECT_EQ(count("sdk.initialize"), 1U);
            EXPECT_TRUE(waitingText(*window).has_value()) << "the waiting screen names the cause";
            // The regular launch must still be missing before this step and present after it,
            // which ties it to the recheck.
            advanceAndAwait(*launch, 15);
        }
        // Any other failure is the wrapper's to log, and the launch goes on as it always has.
        EXPECT_TRUE(launch->regularLaunchRan());
        // The count was 1 before the recheck for the retried cases, so reaching 2 means that the
        // clock step added exactly one attempt.
        EXPECT_EQ(count("sdk.initialize"), testCase.retried || testCase.setUpAgainAtOnce ? 2U : 1U);
        // Holds although the set-up ran twice: the launch event belongs to the launch, not to the
        // attempt.
        EXPECT_EQ(count("event:primaryApplicationLaunchSuccess"), 1U) << "a set-up tried again is no new launch";
        EXPECT_EQ(count("loopback.start"), 1U);
        EXPECT_EQ(count("presentMainUI.start"), 1U);
        launch.reset();
        settle();
    }
}

TEST_F(AppLaunchTests, aLaunchReleasedWhileWaitingChecksNothingMore) {
    auto launch = makeLaunch();
    launch->willFinishLaunching();
    store->failWith(platform::errSecNotAvailable);
    launch->didFinishLaunching();
    awaitKeyStep(*launch);
    std::weak_ptr<AppLaunchCoordinator> released = launch;
    // This drops the test's strong reference. Had the scheduled check kept one of its own, the
    // weak pointer would not expire and a launch that nobody owns would go on checking.
    launch.reset();
    EXPECT_TRUE(released.expired()) << "the pending check holds the launch weakly";
    // The keychain answers now, so a check that was left over would run the regular launch and
    // fill the journal.
    store->answerNormally();
    journal.clear();
    // Two intervals of 15 s, enough for a leftover check to show itself.
    advance(30);
    EXPECT_TRUE(journal.empty());
}

// The regular launch with the real enrollment manager and usage collector: an enrollment whose records are gone is
// reported at start-up, after the launch's own events and, like them, with the installation's trace identifier
// and under the user's reporting choice.
TEST_F(AppLaunchTests, theStartUpEnrollmentCheckReportsWithTheTraceIdentifier) {
    // The SDK reports an enrollment for which the empty in-memory storages below hold nothing;
    // that difference is the mismatch to be reported.
    auto facade = std::make_shared<quarnel::testing::ScriptedFacade>();
    facade->enrollments.push_back(quarnel::testing::makeEnrollment("00u-no-records"));
    // Writes through the same analytics object as the launch, so the events of both end up in the
    // one file read below.
    auto collector = std::make_shared<MetricsCollector>(analytics, platform::UserDefaults::standard(),
                                                        MachineDescription{"12.8.0", "en", "test machine"});
    // Both members are replaced before makeLaunch copies them into the dependencies. The
    // enrollment manager gets the same collector, which is how its event comes to carry the trace
    // identifier that the launch sets there.
    metricsLogger = collector;
    enrollmentManager = std::make_shared<EnrollmentManager>(
        nullptr, nullptr, std::make_shared<quarnel::testing::FacadeWrapper>(facade),
        std::make_shared<quarnel::testing::ScriptedOidc>(), std::make_unique<quarnel::testing::ScriptedLogo>(),
        std::make_shared<quarnel::testing::ScriptedMetadata>(),
        std::make_shared<quarnel::testing::InMemoryOrgStorage>(),
        std::make_shared<quarnel::testing::InMemoryUserStorage>(),
        EnrollmentManager::Shared{std::make_unique<quarnel::testing::ForwardingFacade>(facade), collector, logger});

    auto launch = makeLaunch();
    launch->willFinishLaunching();
    launch->didFinishLaunching();
    awaitKeyStep(*launch);
    ASSERT_TRUE(launch->regularLaunchRan());

    const std::string traceId = collector->traceID();
    ASSERT_FALSE(traceId.empty());
    std::vector<std::string> sent;
    std::ifstream lines(reportsFolder / "usage-events.jsonl");
    // The reporter's file holds one JSON object per line, in the order sent.
    for (std::string line; std::getline(lines, line);) {
        const auto event = platform::json::parse(line);
        const std::string name = event.at("event").get<std::string>();
        sent.push_back(name);
        SCOPED_TRACE(name);
        // A missing key reads as an empty text, and the identifier was asserted not to be empty,
        // so an event without it fails here.
        EXPECT_EQ(event.at("properties").value("traceId", ""), traceId);
        EXPECT_EQ(event.at("userProperties").value("app_instance_id", ""), traceId);
        if (name == "accountDataMismatch") {
            EXPECT_EQ(event.at("properties").value("orgHost", ""), "https://org.example.com");
        }
    }
    // The order matters: the mismatch comes after the launch's own two events, and no further
    // event may follow it.
    EXPECT_EQ(sent, (std::vector<std::string>{"primaryApplicationLaunchSuccess", "buildType", "accountDataMismatch"}));
    EXPECT_EQ(enrollmentManager->getAccounts().size(), 1U) << "its records were made from what the SDK kept";
    const auto messages = startUpLog();
    // The mismatch adds no line under the launch's event name, so the log reads the same as in an
    // ordinary start.
    EXPECT_EQ(messages, (std::vector<std::string>{"Version Number: " + AppMetadata::version(),
                                                  "Initialization complete", "sdk initialization complete"}));
}

}  // namespace
}  // namespace quarnel::launchtest
