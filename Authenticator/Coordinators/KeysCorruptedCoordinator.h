#pragma once

#include <memory>

#include "Authenticator/Coordinators/KeysCorruptedCoordinatorProtocol.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/DevicesSDKWrapperProtocol.h"
#include "Authenticator/Manager/Loopback/LoopbackServerManager.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/CrashReportingProtocol.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/Manager/Storage/TraceId.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/ScreenPresenter.h"
#include "Platform/ThreadChecks.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// Carries out the user's choice on the key-corruption screen: quit, or, when a restart did not help, reset.
// The reset wipes the application group's suite (every account record, cache and device-SDK entry), replaces the
// application's key pair, sets the device SDK up again, starts the loopback server when allowed, sets usage
// reporting up as a launch does and shows the account-recovery screen; when no new pair can be made it shows the
// administrator-support screen instead. The wipe, the new pair and the SDK's set-up wait on the disk and the Secret
// Service, so they run on a queue of the coordinator's own, and the screens follow once they answer. Main thread.
class KeysCorruptedCoordinator final : public KeysCorruptedCoordinatorProtocol,
                                       public std::enable_shared_from_this<KeysCorruptedCoordinator> {
public:
    struct Dependencies {
        std::shared_ptr<MainWindowProviderProtocol> mainWindow;
        // Shows the recovery screens in that window.
        std::shared_ptr<ScreenPresenter> presenter;
        std::shared_ptr<ApplicationProtocol> application;
        std::shared_ptr<UserDefaultsManagerProtocol> userDefaults;
        std::shared_ptr<KeychainManager> keychain;
        std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK;
        std::shared_ptr<SettingsStorageProtocol> settingsStorage;
        std::shared_ptr<VelkConfigManagerProtocol> velkConfig;
        std::shared_ptr<LoopbackServerProtocol> loopbackServer;
        std::shared_ptr<CrashReportingProtocol> crashReporting;
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
        std::shared_ptr<TraceId> traceIds;
    };

    explicit KeysCorruptedCoordinator(Dependencies dependencies);

    void handlePotentialKeyCorruptionAction(PotentialKeyCorruptionViewModel::Action action) override;
    void proceed() override;
    void showAdminSupportNeeded() override;
    void showAccountRecovery() override;

private:
    // Off the main queue: wipes the suite, replaces the key pair and sets the SDK up again; false when no new pair
    // could be made.
    static bool replaceKeys(UserDefaultsManagerProtocol& userDefaults, KeychainManager& keychain,
                            DevicesSDKWrapperProtocol& devicesSDK,
                            const std::shared_ptr<velk::logger::VelkLoggerProtocol>& log);
    void finishReset(bool keysReplaced);
    void pop();
    void showReportOutcome(bool submitted);

    const Dependencies services_;
    // Replacing the keys makes a new master key in the Secret Service: the queue's thread is its own.
    const std::shared_ptr<platform::DispatchQueue> resetQueue_;
    const platform::SequenceChecker onMain_;
    bool resetUnderWay_ = false;
};

}  // namespace quarnel
