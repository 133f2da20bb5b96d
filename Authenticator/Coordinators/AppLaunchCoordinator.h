#pragma once

#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "Authenticator/Coordinators/AppLaunchCoordinatorProtocol.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"
#include "Authenticator/Coordinators/MainWindowPresentationCoordinator.h"
#include "Authenticator/Coordinators/StatusBarHandlingCoordinatorProtocol.h"
#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Config/RemoteConfigManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/DevicesSDKWrapperProtocol.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Loopback/LoopbackServerManager.h"
#include "Authenticator/Manager/Metrics/CrashReportSetupCoordinator.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/AppKeyCheck.h"
#include "Authenticator/Manager/Storage/DefaultsFileCheck.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/Manager/Storage/TraceId.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/Launch/LaunchWaitingView.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Platform/ThreadChecks.h"
#include "Platform/UsageReporter.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// The application's start-up. Will-finish readies what must exist before the first window: the configuration
// layers, usage reporting, the URL-event handler, crash reporting, the appearance and the tray item. Did-finish
// checks that the application's key pair can be read, runs the regular launch (device SDK, accounts, loopback
// server) when that is safe, shows the main window and refreshes the remote configuration.
//
// The key check and the device SDK's set-up wait on the keychain (the Secret Service that keeps its master key,
// the database on disk), so they are one step run on a queue of the launch's own, with the regular launch's
// services in their order (usage reporting, the device SDK, the account list, the check of the stored
// enrollments); its outcome comes back to the main queue once, and only then does the loopback server start and
// the window show its first screen.
// The window shows at once, with a waiting screen that says what the launch waits for. A keychain that is not ready
// (a Secret Service locked or not running, a keychain file the user cannot open, a data folder on a full disk or one
// that refuses writes) says nothing about the keys: the regular launch waits, the waiting screen names the cause and
// what the user can do, and the step runs again every 15 seconds on the dispatch clock (or at once from the screen's
// button), until the keys and the SDK's set-up answer. A keychain whose master key opens none of its items leads to
// the key-corruption screen, whatever the remedy's setting: nothing else can be read. Then the
// regular launch runs (once per process, under the same rule as at start) and the window shows its first screen.
//
// Made by the coordinator provider, lives as long as the application. Main thread only.
class AppLaunchCoordinator final : public AppLaunchCoordinatorProtocol,
                                   public std::enable_shared_from_this<AppLaunchCoordinator> {
public:
    static constexpr const char* kDefaultsVersionKey = "defaultsVersion";
    static constexpr std::int64_t kDefaultsVersion = 1;
    static constexpr const char* kAppInstanceIdProperty = "app_instance_id";
    static constexpr double kKeychainRetrySeconds = 15;
    // How long the application's end waits for a key step under way.
    static constexpr std::chrono::seconds kKeyStepEndsWithin{10};
    static constexpr const char* kLogEventName = "Start Up";
    // The waiting screen's own lines, apart from the start-up's sequence.
    static constexpr const char* kWaitingLogEventName = "Launch Waiting";

    struct Dependencies {
        std::shared_ptr<ApplicationProtocol> application;
        std::shared_ptr<MainWindowProviderProtocol> mainWindow;
        std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager;
        std::shared_ptr<SettingsStorageProtocol> settingsStorage;
        std::shared_ptr<AdminConfigManagerProtocol> adminConfig;
        std::shared_ptr<RemoteConfigManager> remoteConfig;
        std::shared_ptr<VelkConfigManagerProtocol> velkConfig;
        std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK;
        // The application's keychain manager, whose key pair the launch checks.
        std::shared_ptr<AppKeyLookupProtocol> keychain;
        std::shared_ptr<LoopbackServerProtocol> loopbackServer;
        std::shared_ptr<AccountListProtocol> accountList;
        std::shared_ptr<CoordinatorProviderProtocol> coordinators;
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
        // The usage-report service, which keeps the installation's properties, and the trace identifier's store.
        std::shared_ptr<platform::UsageReporter> analytics;
        std::shared_ptr<TraceId> traceIds;
        // The application group's suite, whose file the launch checks with the standard defaults' (none: only
        // the standard defaults).
        std::shared_ptr<UserDefaultsManagerProtocol> userDefaults;
    };

    explicit AppLaunchCoordinator(Dependencies dependencies);

    void willFinishLaunching() override;
    void didFinishLaunching() override;
    bool shouldTerminateAfterLastWindowClosed() override;
    std::shared_ptr<CustomURLHandlingCoordinatorProtocol> customURLs() const override { return customURLs_; }
    void whenKeysChecked(std::function<void()> block) override;
    void willTerminate() override;

    // The steps of the two sequences, in their order. Will-finish first checks the defaults files: a damaged one
    // is moved aside and one that cannot be read is left untouched (and not cleaned up by the version marker);
    // the window says so, naming the file, once it is shown.
    void checkDefaultsFiles();
    void configureRemoteConfigAndAnalytics();
    void migrateDefaultsVersion();
    void logStartUp();
    void applyAppearance();
    void handleRegularLaunch();

    // Whether the regular launch has run in this process.
    bool regularLaunchRan() const { return regularLaunchRan_; }
    // Whether the key step is running off the main thread now.
    bool keyStepRunning() const { return keyStepRunning_; }

private:
    // What the key step found: the keys' status, made "not ready" as well when the device SDK's set-up failed
    // because the keychain is.
    struct KeyStepOutcome {
        AppKeyStatus keys;
        bool remediationEnabled;
        // Whether the step sent the launch's usage events (it does so once per process).
        bool launchMetricsRecorded = false;
        // The keychain's status behind keys, where a lookup or the SDK's set-up failed: what the wait names.
        platform::OSStatus cause = platform::errSecSuccess;
    };

    // Runs the key check and, when the regular launch may run, the device SDK's set-up on the key queue; the
    // outcome comes back through finishKeyStep on the main queue.
    void runKeyStep();
    // The regular launch's services, in their order: usage reporting (unless recorded already), the device SDK,
    // the account list and the check of the stored enrollments. Runs on the key queue; answers the keys' status,
    // or the keychain's when the SDK's set-up failed because the keychain is not ready (then the account list and
    // the enrollments are left for the next try).
    // `cause` takes the keychain's status when the SDK's set-up found the keychain not ready.
    static AppKeyStatus startServices(const Dependencies& services, AppKeyStatus keys, bool recordMetrics,
                                      platform::OSStatus& cause);
    void finishKeyStep(KeyStepOutcome outcome);
    // What the outcome leads to: the regular launch and the first screen, or the wait for the keychain.
    void answerKeyStep(KeyStepOutcome outcome);
    void scheduleKeyStep();
    void showKeychainNotReady(const KeyStepOutcome& outcome);
    // The window with the waiting screen as its only screen, made and shown on first use.
    LaunchWaitingView& waitingView();
    // Runs the key step now, unless it is running already (the waiting screen's button).
    void tryKeyStepAgain();
    void presentMainWindow();
    void tellDefaultsProblems();
    void releaseHeldPort();

    const Dependencies services_;
    // The key step's queue: the launch's first use of the keychain fetches its master key from the Secret Service,
    // which may wait on the service (and on the user unlocking it), so its thread is its own.
    const std::shared_ptr<platform::DispatchQueue> keyQueue_;
    std::unique_ptr<MainWindowPresentationCoordinatorProtocol> presentMainUI_;
    std::shared_ptr<CrashReportSetupCoordinatorProtocol> crashReportSetup_;
    std::shared_ptr<CustomURLHandlingCoordinatorProtocol> customURLs_;
    std::shared_ptr<StatusBarHandlingCoordinatorProtocol> statusBar_;
    bool regularLaunchRan_ = false;
    bool launchMetricsRecorded_ = false;
    bool keyStepRunning_ = false;
    bool portHeld_ = false;  // the launch asked the loopback server to hold its port
    bool keysChecked_ = false;
    std::vector<std::function<void()>> whenKeysChecked_;
    // What checkDefaultsFiles found, until the window tells it.
    std::vector<DefaultsFileProblem> defaultsProblems_;
    // Whether the window has been brought up while the launch waits for the keychain.
    bool windowShownWhileWaiting_ = false;
    // The waiting screen while it is the window's screen (the window's content owns it).
    QPointer<LaunchWaitingView> waitingView_;
    const platform::SequenceChecker onMain_;
};

}  // namespace quarnel
