#pragma once

#include <memory>

#include "Authenticator/Coordinators/ConsentTurns.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"

namespace velk::logger {
class VelkLoggerFileLogger;
class VelkLoggerProtocol;
}  // namespace velk::logger

namespace velk::sdk {
class VelkAuthenticator;
}  // namespace velk::sdk

namespace platform {
class CrashReporter;
class UsageReporter;
class UserDefaults;
}  // namespace platform

namespace quarnel {

class AccountListProtocol;
class AdminConfigManagerProtocol;
class ApplicationProtocol;
class AuthenticationManagerProtocol;
class BiometricManagerProtocol;
class CrashReportingProtocol;
class DeviceAttributeManagerProtocol;
class DeviceHealthManagerProtocol;
class DevicesSDKWrapperProtocol;
class EnrollmentManagerProtocol;
class KeychainManager;
class LoopbackServerProtocol;
class MainWindowProviderProtocol;
class MetricsCollectorProtocol;
class OrgStorageProtocol;
class RemoteConfigManager;
class ScreenPresenter;
class SettingsStorageProtocol;
class SyncManagerProtocol;
class UserDataStorageProtocol;
class UserDefaultsManagerProtocol;
class VelkConfigManagerProtocol;
struct SettingsScreenModels;

// Every application service, made once by the composition root, and the one maker of coordinators: each maker
// wires a new coordinator from these fields and keeps nothing. The makers live beside the coordinators they
// make (CoordinatorProvider+<area>.cpp).
class CoordinatorProvider final : public CoordinatorProviderProtocol,
                                  public std::enable_shared_from_this<CoordinatorProvider> {
public:
    struct Services {
        std::shared_ptr<ApplicationProtocol> application;
        std::shared_ptr<MainWindowProviderProtocol> mainWindow;
        // Where every coordinator shows its screens: the main window's presenter (MainWindowScreenPresenter).
        std::shared_ptr<ScreenPresenter> screens;
        std::shared_ptr<AuthenticationManagerProtocol> authManager;
        std::shared_ptr<BiometricManagerProtocol> biometricsManager;
        std::shared_ptr<VelkConfigManagerProtocol> velkConfig;
        // The managed preferences (the process-wide instance, read once by the composition root).
        std::shared_ptr<AdminConfigManagerProtocol> adminConfig;
        std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager;
        std::shared_ptr<UserDataStorageProtocol> userDataStorage;
        std::shared_ptr<OrgStorageProtocol> orgStorage;
        std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK;
        std::shared_ptr<CrashReportingProtocol> crashReporting;
        std::shared_ptr<SettingsStorageProtocol> settingsStorage;
        std::shared_ptr<SyncManagerProtocol> syncManager;
        std::shared_ptr<UserDefaultsManagerProtocol> userDefaults;
        std::shared_ptr<KeychainManager> keychain;
        std::shared_ptr<DeviceAttributeManagerProtocol> deviceAttributeManager;
        std::shared_ptr<DeviceHealthManagerProtocol> deviceHealthManager;
        std::shared_ptr<AccountListProtocol> accountList;
        std::shared_ptr<velk::logger::VelkLoggerFileLogger> fileLogger;
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
        // The process's shared instances that the makers hand on, read once by the composition root.
        std::shared_ptr<platform::UserDefaults> standardDefaults;
        std::shared_ptr<RemoteConfigManager> remoteConfig;
        std::shared_ptr<platform::UsageReporter> analytics;
        std::shared_ptr<velk::sdk::VelkAuthenticator> sdkFacade;
        std::shared_ptr<platform::CrashReporter> crashReporter;
    };

    explicit CoordinatorProvider(Services services);

    // Set once by the composition root, right after the provider is made: the server's request handler needs
    // the provider first.
    void setLoopbackServer(std::shared_ptr<LoopbackServerProtocol> server);

    const Services& services() const { return services_; }
    const std::shared_ptr<LoopbackServerProtocol>& loopbackServer() const { return loopbackServer_; }

    std::shared_ptr<AuthenticationFlowCoordinatorProtocol> makeAuthenticationFlowCoordinator(
        const AuthenticationInput& input) override;
    std::unique_ptr<ReportIssueWindowPresentationCoordinatorProtocol> makeReportIssueWindowPresentationCoordinator()
        override;
    std::unique_ptr<MainWindowPresentationCoordinatorProtocol> makeMainWindowPresentationCoordinator() override;
    std::shared_ptr<CrashReportSetupCoordinatorProtocol> makeCrashReportSetupCoordinator() override;
    std::shared_ptr<CustomURLHandlingCoordinatorProtocol> makeCustomURLHandlingCoordinator() override;
    std::shared_ptr<StatusBarHandlingCoordinatorProtocol> makeStatusBarHandlingCoordinator() override;
    std::shared_ptr<InlineAddAccountFlowCoordinatorProtocol> makeInlineAddAccountFlowCoordinator(
        const std::string& orgURL, const std::optional<std::string>& appName) override;
    std::unique_ptr<RemediationMessageStepCoordinatorProtocol> makeRemediationMessageStepCoordinator(
        std::shared_ptr<velk::sdk::RemediationStepMessage> step, std::shared_ptr<VelkAccount> account,
        std::shared_ptr<Context> context, const std::string& binding) override;
    std::shared_ptr<AddAccountFlowCoordinatorProtocol> makeAddAccountFlowCoordinator(
        const std::optional<std::string>& prefilledOrgURL, EnrollmentOptions options,
        std::shared_ptr<Context> context) override;
    std::shared_ptr<UpdateUVCoordinatorProtocol> makeUpdateUVCoordinator(std::shared_ptr<VelkAccount> account) override;
    std::shared_ptr<RemoveAccountCoordinatorProtocol> makeRemoveAccountCoordinator(
        std::shared_ptr<VelkAccount> account) override;
    std::shared_ptr<KeysCorruptedCoordinatorProtocol> makeKeysCorruptedCoordinator() override;
    std::shared_ptr<WelcomeFlowCoordinatorProtocol> makeWelcomeFlowCoordinator() override;
    std::shared_ptr<AccountListFlowCoordinatorProtocol> makeAccountListFlowCoordinator() override;
    std::unique_ptr<ViewAccountFlowCoordinatorProtocol> makeViewAccountFlowCoordinator(
        const AccountListItem& account) override;
    std::shared_ptr<RootViewCoordinatorProtocol> makeRootViewCoordinator() override;
    std::shared_ptr<AppLaunchCoordinatorProtocol> makeAppLaunchCoordinator() override;

    // The settings and device-health screens' models, over these services.
    SettingsScreenModels settingsScreenModels() const;

private:
    // The provider as the coordinators' maker, for the coordinators that start further ones.
    std::shared_ptr<CoordinatorProviderProtocol> self() { return shared_from_this(); }

    const Services services_;
    std::shared_ptr<LoopbackServerProtocol> loopbackServer_;
    // The sign-in flows' turns at the main window's consent screen.
    const std::shared_ptr<ConsentTurns> consentTurns_ = std::make_shared<ConsentTurns>();
};

}  // namespace quarnel
