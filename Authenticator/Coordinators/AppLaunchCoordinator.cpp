#include "Authenticator/Coordinators/AppLaunchCoordinator.h"

#include "Authenticator/Coordinators/LaunchMetrics.h"
#include "Authenticator/Utils/AppMetadata.h"
#include "Authenticator/Utils/RunAfterDelay.h"
#include "Authenticator/View/Kit/EphemeralMessageOverlay.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Recovery/RecoveryViews.h"
#include "Authenticator/View/Settings/SettingsViewModel.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"

namespace quarnel {

AppLaunchCoordinator::AppLaunchCoordinator(Dependencies dependencies)
    : services_(std::move(dependencies)), onMain_(platform::DispatchQueue::main()) {}

void AppLaunchCoordinator::willFinishLaunching() {
    onMain_.check();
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
    const AppKeyStatus keys = checkAppKeys(*services_.keychain);
    if (keys == AppKeyStatus::unavailable) {
        scheduleKeyCheck();
    } else if (regularLaunchAllowed(keys)) {
        handleRegularLaunch();
    }
    presentMainUI_ = services_.coordinators->makeMainWindowPresentationCoordinator();
    if (presentMainUI_) presentMainUI_->start();
    if (keys == AppKeyStatus::unavailable) showKeychainUnavailable();
    services_.remoteConfig->performUpdateAllConfigs(true);
}

bool AppLaunchCoordinator::shouldTerminateAfterLastWindowClosed() {
    onMain_.check();
    auto* content = services_.mainWindow->windowContentView();
    if (!content) return false;
    static const std::string restartScreen =
        NibClassRegistry::unqualifiedClassName(RestartQuarnelView::staticMetaObject.className()).toStdString();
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

void AppLaunchCoordinator::migrateDefaultsVersion() {
    const auto& defaults = services_.adminConfig->userDefaults();
    if (defaults->integerForKey(kDefaultsVersionKey) != kDefaultsVersion) services_.adminConfig->cleanupUserDefaults();
    if (auto stored = defaults->setObject(platform::Value(kDefaultsVersion), kDefaultsVersionKey); !stored) {
        // The next launch cleans up once more; nothing else depends on the marker.
        VELK_LOG_ERROR(services_.log, kLogEventName,
                       "Could not store the defaults version: " + stored.error().description());
    }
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
    recordLaunchMetrics(*services_.metricsLogger, *services_.settingsStorage, *services_.traceIds);
    VELK_LOG_INFO(services_.log, kLogEventName, "Initialization complete");
    (void)services_.devicesSDK->initializeSDK(services_.log);  // a failed set-up is logged by the wrapper
    VELK_LOG_INFO(services_.log, kLogEventName, "sdk initialization complete");
    services_.accountList->reloadAccounts();
    services_.enrollmentManager->reportAccountDataMismatches();
    if (services_.velkConfig->isLoopbackEnabled()) services_.loopbackServer->start();
}

bool AppLaunchCoordinator::regularLaunchAllowed(AppKeyStatus keys) const {
    return keys == AppKeyStatus::readable || !services_.velkConfig->isCorruptedKeysRemediationEnabled();
}

void AppLaunchCoordinator::scheduleKeyCheck() {
    VELK_LOG_WARNING(services_.log, kLogEventName, "The keychain cannot be reached; the launch waits for it");
    runAfterDelay(kKeychainRetrySeconds,
                  platform::bindToOwner(weak_from_this(), [](AppLaunchCoordinator& self) { self.checkKeysAgain(); }));
}

void AppLaunchCoordinator::checkKeysAgain() {
    onMain_.check();
    const AppKeyStatus keys = checkAppKeys(*services_.keychain);
    if (keys == AppKeyStatus::unavailable) {
        showKeychainUnavailable();
        scheduleKeyCheck();
        return;
    }
    VELK_LOG_INFO(services_.log, kLogEventName, "The keychain answers again");
    if (regularLaunchAllowed(keys)) handleRegularLaunch();
    // The first screen decides afresh now that the keys can be read.
    if (presentMainUI_) presentMainUI_->start();
}

void AppLaunchCoordinator::showKeychainUnavailable() {
    EphemeralMessageOverlay::show(localized("keychainUnavailableTryAgain"), Palette::redButtonColor(),
                                  Palette::icoExclamation(), services_.mainWindow);
}

}  // namespace quarnel
