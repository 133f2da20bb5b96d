#include "Authenticator/Coordinators/AppLaunchCoordinator.h"

#include "Authenticator/Coordinators/LaunchMetrics.h"
#include "Authenticator/Utils/AppMetadata.h"
#include "Authenticator/Utils/RunAfterDelay.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Recovery/RecoveryViews.h"
#include "Authenticator/View/Settings/SettingsViewModel.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"
#include "Platform/KeychainStore.h"
#include "Platform/Paths.h"

namespace quarnel {

namespace {

// Readable keys always let the regular launch run, failed keys only while the key-corruption remedy is switched
// off (then the first screen offers the remedy instead).
bool regularLaunchAllowed(AppKeyStatus keys, bool remediationEnabled) {
    return keys == AppKeyStatus::readable || (keys == AppKeyStatus::failed && !remediationEnabled);
}

// Whether the SDK's set-up failed on stored records that the application's key pair does not open (their keys went
// with a keychain that could not be read): the user-defaults manager wiped them as it found them, so a second set-up
// starts from empty records.
bool failedOnRecordsNoKeyOpens(const platform::Error& failure) {
    for (const auto* error = &failure; error; error = error->underlyingError().get()) {
        if (error->domain() == platform::kOSStatusErrorDomain && error->code() == platform::errSecDecode) return true;
    }
    return false;
}

}  // namespace

AppLaunchCoordinator::AppLaunchCoordinator(Dependencies dependencies)
    : services_(std::move(dependencies)),
      keyQueue_(platform::DispatchQueue::createWithOwnThreads("com.velk.quarnel.launch-keys")),
      onMain_(platform::DispatchQueue::main()) {}

void AppLaunchCoordinator::willFinishLaunching() {
    onMain_.check();
    checkDefaultsFiles();
    configureRemoteConfigAndAnalytics();
    migrateDefaultsVersion();
    customURLs_ = services_.coordinators->makeCustomURLHandlingCoordinator();
    if (customURLs_) customURLs_->install();
    logStartUp();
    crashReportSetup_ = services_.coordinators->makeCrashReportSetupCoordinator();
    if (crashReportSetup_) crashReportSetup_->start();
    applyAppearance();
    statusBar_ = services_.coordinators->makeStatusBarHandlingCoordinator();
    if (statusBar_) statusBar_->start();
}

void AppLaunchCoordinator::didFinishLaunching() {
    onMain_.check();
    // The port is held while the launch's keys are checked, so that the server binds it as soon as the regular
    // launch starts it; nothing is served on it before. A launch that waits for the keychain lets go of it.
    if (services_.velkConfig->isLoopbackEnabled()) {
        portHeld_ = true;
        services_.loopbackServer->bindPort();
    }
    runKeyStep();
    // The window shows at once: until the keys answer, it says what the launch waits for.
    (void)waitingView();
    services_.remoteConfig->performUpdateAllConfigs(true);
}

bool AppLaunchCoordinator::shouldTerminateAfterLastWindowClosed() {
    onMain_.check();
    auto* content = services_.mainWindow->windowContentView();
    if (!content) return false;
    static const std::string restartScreen =
        unqualifiedClassName(RestartQuarnelView::staticMetaObject.className()).toStdString();
    if (content->presentedViewClassName() != restartScreen) return false;
    services_.metricsLogger->trackEvent(UsageEventName::quitQNOnRestartScreen, "info",
                                        {{"value", "Quit App by closing window"}}, nullptr);
    return true;
}

void AppLaunchCoordinator::configureRemoteConfigAndAnalytics() {
    // The usage-report service is made once per process, on its first use.
    services_.remoteConfig->setup();
    services_.analytics->setUserProperty(kAppInstanceIdProperty, services_.traceIds->getTraceId());
}

void AppLaunchCoordinator::checkDefaultsFiles() {
    // Before anything reads or writes them: a damaged file written to, or cleaned up below, would be lost.
    std::vector<std::shared_ptr<platform::UserDefaults>> domains{services_.adminConfig->userDefaults()};
    if (services_.userDefaults) domains.push_back(services_.userDefaults->initializeUserDefaults());
    defaultsProblems_ = quarnel::checkDefaultsFiles(domains, services_.log);
}

void AppLaunchCoordinator::migrateDefaultsVersion() {
    const auto& defaults = services_.adminConfig->userDefaults();
    // A file that cannot be read tells no version; it is left as it is (checkDefaultsFiles told the user).
    if (defaults->fileState() == platform::UserDefaults::FileState::unreadable) return;
    if (defaults->integerForKey(kDefaultsVersionKey) == kDefaultsVersion) return;
    services_.adminConfig->cleanupUserDefaults();
    // Off the main thread: nothing else depends on the marker, and the next launch reads it. One that cannot be
    // stored means the next launch cleans up once more.
    storeDefaultInBackground(defaults, platform::Value(kDefaultsVersion), kDefaultsVersionKey,
                             [log = services_.log](const platform::Error& error) {
                                 VELK_LOG_ERROR(log, kLogEventName,
                                                "Could not store the defaults version: " + error.description());
                             });
}

void AppLaunchCoordinator::logStartUp() {
    VELK_LOG_INFO(services_.log, kLogEventName, "Version Number: " + AppMetadata::version());
}

void AppLaunchCoordinator::applyAppearance() {
    const std::string stored = services_.settingsStorage->configCollection()->string(
        SettingsStorageManager::kAppearanceKey, rawValue(Appearance::SYSTEM));
    // Only the exact texts force a scheme; anything else follows the desktop.
    services_.application->setAppearance(forcedSchemeFor(appearanceFromRawValue(stored).value_or(Appearance::SYSTEM)));
}

void AppLaunchCoordinator::handleRegularLaunch() {
    if (regularLaunchRan_) return;
    regularLaunchRan_ = true;
    // Usage reporting, the device SDK, the account list and the check of the stored enrollments were set up, in
    // that order, by the key step, off the main thread (startServices).
    if (services_.velkConfig->isLoopbackEnabled()) {
        portHeld_ = false;
        services_.loopbackServer->start();
    }
}

void AppLaunchCoordinator::runKeyStep() {
    onMain_.check();
    keyStepRunning_ = true;
    const bool remediationEnabled = services_.velkConfig->isCorruptedKeysRemediationEnabled();
    const bool setUpSDK = !regularLaunchRan_;
    const bool recordMetrics = !launchMetricsRecorded_;
    auto finish = platform::bindToOwner(weak_from_this(), platform::DispatchQueue::main(),
                                        [](AppLaunchCoordinator& self, KeyStepOutcome outcome) {
                                            self.finishKeyStep(outcome);
                                        });
    keyQueue_->async([services = services_, remediationEnabled, setUpSDK, recordMetrics, finish = std::move(finish)] {
        KeyStepOutcome outcome{AppKeyStatus::readable, remediationEnabled};
        outcome.keys = checkAppKeys(*services.keychain, &outcome.cause);
        if (setUpSDK && regularLaunchAllowed(outcome.keys, remediationEnabled)) {
            outcome.launchMetricsRecorded = recordMetrics;
            outcome.keys = startServices(services, outcome.keys, recordMetrics, outcome.cause);
        }
        finish(outcome);
    });
}

AppKeyStatus AppLaunchCoordinator::startServices(const Dependencies& services, AppKeyStatus keys, bool recordMetrics,
                                                 platform::OSStatus& cause) {
    // Usage reporting comes first, so that the events of the steps below carry the user's reporting choice and
    // the installation's trace identifier. Once per process: a set-up tried again after a wait is no new launch.
    if (recordMetrics) {
        recordLaunchMetrics(*services.metricsLogger, *services.settingsStorage, *services.traceIds);
        VELK_LOG_INFO(services.log, kLogEventName, "Initialization complete");
    }
    // A set-up that failed for want of the keychain is tried again with the keys; any other failure is the
    // wrapper's to log, and the launch goes on as it always has.
    auto failure = services.devicesSDK->initializeSDK(services.log);
    if (failure && failedOnRecordsNoKeyOpens(*failure)) {
        VELK_LOG_WARNING(services.log, kLogEventName,
                         "The stored records did not open under the application's keys and were wiped; the device SDK "
                         "is set up once more");
        failure = services.devicesSDK->initializeSDK(services.log);
    }
    if (failure) {
        platform::OSStatus failureCause = platform::errSecSuccess;
        if (const auto status = classifyAppKeyFailure(*failure, &failureCause); keyStoreNotReady(status)) {
            cause = failureCause;
            return status;
        }
    }
    VELK_LOG_INFO(services.log, kLogEventName, "sdk initialization complete");
    // The regular launch's reads of the stores are done here, before the first screen.
    services.accountList->reloadAccounts();
    services.enrollmentManager->reportAccountDataMismatches();
    return keys;
}

// Once the event loop has ended, on the thread the application's end runs on while the main thread waits for it.
void AppLaunchCoordinator::willTerminate() {
    // The key step's outcome would come back to a main queue that no longer runs: only its end is waited for, and
    // not longer than a Secret Service call may take, in case the step itself waits for the main queue.
    platform::DispatchGroup stepEnded;
    stepEnded.async(keyQueue_, [] {});
    if (!stepEnded.wait(kKeyStepEndsWithin)) {
        VELK_LOG_WARNING(services_.log, kLogEventName, "The launch's key step did not end before the application");
    }
}

void AppLaunchCoordinator::whenKeysChecked(std::function<void()> block) {
    onMain_.check();
    if (keysChecked_) {
        block();
    } else {
        whenKeysChecked_.push_back(std::move(block));
    }
}

void AppLaunchCoordinator::finishKeyStep(KeyStepOutcome outcome) {
    onMain_.check();
    keyStepRunning_ = false;
    launchMetricsRecorded_ = launchMetricsRecorded_ || outcome.launchMetricsRecorded;
    answerKeyStep(outcome);
    tellDefaultsProblems();
    // A launch that shows the key-corruption screen has no port until it serves.
    releaseHeldPort();
    keysChecked_ = true;
    for (auto& block : std::exchange(whenKeysChecked_, {})) block();
}

void AppLaunchCoordinator::answerKeyStep(KeyStepOutcome outcome) {
    if (keyStoreNotReady(outcome.keys)) {
        releaseHeldPort();  // before the wait is said: a waiting launch has no port
        windowShownWhileWaiting_ = true;
        showKeychainNotReady(outcome);
        scheduleKeyStep();
        return;
    }
    if (windowShownWhileWaiting_) VELK_LOG_INFO(services_.log, kLogEventName, "The keychain answers again");
    if (outcome.keys == AppKeyStatus::lost) {
        VELK_LOG_ERROR(services_.log, kLogEventName,
                       "The keychain holds items that no master key at hand opens; the key reset is offered");
    }
    if (regularLaunchAllowed(outcome.keys, outcome.remediationEnabled)) handleRegularLaunch();
    presentMainWindow();
}

void AppLaunchCoordinator::tellDefaultsProblems() {
    // Once the window is up; each file is named, and where a damaged one went.
    for (const auto& problem : std::exchange(defaultsProblems_, {})) {
        const QString file = QString::fromStdString(problem.file.string());
        EphemeralMessageOverlay::show(
            problem.setAsideTo
                ? localized("defaultsFileSetAside", file, QString::fromStdString(problem.setAsideTo->string()))
                : localized("defaultsFileUnreadable", file),
            Palette::redButtonColor(), Palette::icoExclamation(), services_.mainWindow);
    }
}

void AppLaunchCoordinator::releaseHeldPort() {
    if (std::exchange(portHeld_, false)) services_.loopbackServer->releasePort();
}

void AppLaunchCoordinator::presentMainWindow() {
    if (!presentMainUI_) presentMainUI_ = services_.coordinators->makeMainWindowPresentationCoordinator();
    // The first screen decides afresh now that the keys can be read.
    if (presentMainUI_) presentMainUI_->start();
}

void AppLaunchCoordinator::scheduleKeyStep() {
    // A look asked for from the waiting screen meanwhile may have answered, or be under way.
    runAfterDelay(kKeychainRetrySeconds, platform::bindToOwner(weak_from_this(), [](AppLaunchCoordinator& self) {
                      if (!self.keyStepRunning_ && !self.regularLaunchRan_) self.runKeyStep();
                  }));
}

void AppLaunchCoordinator::showKeychainNotReady(const KeyStepOutcome& outcome) {
    const auto folder = platform::quarnelDataDirectory();
    auto& view = waitingView();
    const auto database = platform::standardKeychainDatabasePath();
    // The database's own files are opened first: only with them usable is it the master key's file that refuses.
    const auto refusedFile = outcome.cause == platform::errSecFileAccessDenied
                                 ? platform::inaccessibleKeychainFile(database)
                                 : std::nullopt;
    const auto refusedKeyFile = outcome.cause == platform::errSecFileAccessDenied && !refusedFile
                                    ? platform::refusedKeychainKeyFile(database)
                                    : std::nullopt;
    if (refusedKeyFile) {
        VELK_LOG_ERROR(services_.log, kLogEventName,
                       "The keychain key file " + refusedKeyFile->string() +
                           " cannot be used: it must be a file of this user that only they can read and write (mode "
                           "0600); unlocking the keyring does not help; the launch waits for it");
        view.show(LaunchWait::keychainKeyFileRefused, QString::fromStdString(refusedKeyFile->string()));
    } else if (outcome.cause == platform::errSecFileAccessDenied) {
        const auto file = refusedFile.value_or(database);
        VELK_LOG_ERROR(services_.log, kLogEventName,
                       "The keychain file " + file.string() +
                           " cannot be read or written by this user; unlocking the keyring does not help; the launch "
                           "waits for it");
        view.show(LaunchWait::keychainFileRefused, QString::fromStdString(file.string()));
    } else if (outcome.keys == AppKeyStatus::unwritable) {
        VELK_LOG_ERROR(services_.log, kLogEventName,
                       "The data folder " + folder.string() +
                           " cannot be written (the disk is full, or the folder refuses writes); the launch waits "
                           "for it");
        if (outcome.cause == platform::errSecDiskFull) {
            view.show(LaunchWait::diskFull, QString::fromStdString(folder.string()));
        } else {
            view.show(LaunchWait::folderRefusesWrites);
        }
    } else if (outcome.cause == platform::errSecInteractionNotAllowed) {
        VELK_LOG_WARNING(services_.log, kLogEventName,
                         "The keychain cannot be reached; the launch waits for it: the Secret Service is locked");
        view.show(LaunchWait::keychainLocked);
    } else {
        VELK_LOG_WARNING(services_.log, kLogEventName,
                         "The keychain cannot be reached; the launch waits for it: no Secret Service answers");
        view.show(LaunchWait::noSecretService);
    }
}

LaunchWaitingView& AppLaunchCoordinator::waitingView() {
    if (!waitingView_) {
        services_.mainWindow->presentWindow(false);
        auto* view = new LaunchWaitingView(
            platform::bindToOwner(weak_from_this(), [](AppLaunchCoordinator& self) { self.tryKeyStepAgain(); }));
        waitingView_ = view;
        if (auto* content = services_.mainWindow->windowContentView()) {
            content->replaceRoot(view);
            VELK_LOG_INFO(services_.log, kWaitingLogEventName, "The window shows the launch's waiting screen");
        } else {
            view->deleteLater();  // no window to show it in (a provider without one)
        }
    }
    return *waitingView_;
}

void AppLaunchCoordinator::tryKeyStepAgain() {
    if (keyStepRunning_ || regularLaunchRan_) return;
    waitingView().show(LaunchWait::openingKeychain);
    runKeyStep();
}

}  // namespace quarnel
