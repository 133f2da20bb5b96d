#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Coordinators/AddAccountFlowCoordinatorProtocol.h"
#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/DevicesSDKWrapperProtocol.h"
#include "Authenticator/Manager/EnrollmentError.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/EnrollmentOptions.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/OidcSDKWrapper.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/ScreenPresenter.h"
#include "Platform/ThreadChecks.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserVerificationPolicySetting.h"
#include "VelkLogger/VelkLoggerProtocol.h"

class QString;

namespace velk::sdk {
class AuthenticatorPolicyProtocol;
}  // namespace velk::sdk

namespace quarnel {

// The fetcher's header brings the device SDK's facade along, which Qt's keywords break; screens include this one.
class AccountInfoFetcher;
struct AccountInfo;
class VelkAccount;

// Leads the user through adding an account in the main window: the sign-in URL, the wait for the browser sign-in,
// the fingerprint screens, the enrolment, the default-account question and the account-added screen. The fetcher
// and the enrollment manager do the work; this flow orders the screens, shows what went wrong, sends the
// enrolment's usage events and hands the new account back.
//
// A main-queue object: the owner calls it on the main queue, and the fetch's and the enrolment's answers come back
// there, holding the flow weakly, before they touch a screen. The flow never releases itself; its owner keeps it.
class AddAccountFlowCoordinator final : public AddAccountFlowCoordinatorProtocol,
                                        public std::enable_shared_from_this<AddAccountFlowCoordinator> {
public:
    struct Services {
        std::shared_ptr<MainWindowProviderProtocol> mainWindow;
        std::shared_ptr<ScreenPresenter> screens;
        std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager;
        std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK;
        std::shared_ptr<BiometricManagerProtocol> biometricsManager;
        std::shared_ptr<OrgStorageProtocol> orgStorage;
        // The user records, read for the new account's usage context.
        std::shared_ptr<UserDataStorageProtocol> userStorage;
        std::shared_ptr<AccountListProtocol> accountList;
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
        // The managed preferences: an administrator's sign-in URL fills the URL field.
        std::shared_ptr<AdminConfigManagerProtocol> adminConfig;
        // Whose browser sign-in the browser wait's go-back cancels.
        std::shared_ptr<OidcClientHolder> oidcClients = OidcClientHolder::process();
    };

    // How long the account-added screen stays at least, with and without a completion.
    static constexpr double kAccountAddedSecondsWithCompletion = 2;
    static constexpr double kAccountAddedSecondsWithoutCompletion = 4;

    AddAccountFlowCoordinator(Services services, std::shared_ptr<Context> context,
                              std::shared_ptr<AccountInfoFetcher> fetcher, EnrollmentOptions options,
                              std::optional<std::string> prefilledOrgURL);

    const std::optional<std::string>& prefilledOrgURL() const override { return prefilledOrgURL_; }
    void setPrefilledOrgURL(std::optional<std::string> url) override { prefilledOrgURL_ = std::move(url); }
    const AddAccountCompletion& completion() const override { return completion_; }
    void setCompletion(AddAccountCompletion completion) override { completion_ = std::move(completion); }

    // Starts the fetch for the org text; blank text does nothing. The text reaches the fetcher as typed.
    void submitOrgURL(const std::string& orgURL) override;
    void showEnterOrgURL() override;

    EnrollmentOptions options() const { return options_; }
    const std::shared_ptr<Context>& context() const { return context_; }

private:
    // What the fetch gave: the account information and the org's setting (defined with the flow).
    struct SignedIn;
    // The fetcher's result.
    struct FetchResult;

    void handleFetch(FetchResult fetched);
    // Records the fetched setting, or reads the stored one when none was fetched, off the main queue; then the
    // priming screen.
    void settleSetting(AccountInfo info, std::shared_ptr<velk::sdk::AuthenticatorPolicyProtocol> policy);
    void showCheckYourBrowser();
    void showUVPriming(const SignedIn& signedIn);
    void routeTouchID(const SignedIn& signedIn);
    void showTouchIDNotDetected(const SignedIn& signedIn);
    void showSetupTouchID(const SignedIn& signedIn);
    void showEnableTouchID(const SignedIn& signedIn);
    void checkFingerprint(const SignedIn& signedIn);
    void enroll(const SignedIn& signedIn, bool uvEnabled);
    // Whether the org of the signed-in user has several accounts here, after the enrollment ended: the accounts and
    // the org's record are read off the main queue, and then runs with the answer on the main queue.
    void readIsOrgMultiAccount(const UserInfo& userInfo, std::function<void(AddAccountFlowCoordinator&, bool)> then);
    // Each outcome comes with whether the org has several accounts here.
    void handleEnrollFailure(const SignedIn& signedIn, const EnrollmentError& error, bool multiAccount);
    // The usage context names the new account's records (read off the main queue) before the success is reported.
    void handleEnrollSuccess(const SignedIn& signedIn, bool uvEnabled, const std::shared_ptr<VelkAccount>& account,
                             bool multiAccount);
    void showAddingAccount();
    void showSetAsDefault(const SignedIn& signedIn, const std::shared_ptr<VelkAccount>& account, bool uvEnabled);
    void showAccountAdded(const SignedIn& signedIn, const std::shared_ptr<VelkAccount>& account, bool uvEnabled,
                          bool defaultAccount);
    void finish(const std::shared_ptr<VelkAccount>& account);

    // Whether the org of the signed-in user has a record (org) and, with the new one, two or more accounts here.
    static bool isOrgMultiAccount(const std::optional<Org>& org, const UserInfo& userInfo,
                                  const std::vector<std::shared_ptr<VelkAccount>>& accounts);
    void returnToEnterOrgURL();
    void pop();
    void popToRoot();
    void showError(const QString& message);

    const Services services_;
    const std::shared_ptr<Context> context_;
    const std::shared_ptr<AccountInfoFetcher> fetcher_;
    const EnrollmentOptions options_;
    std::optional<std::string> prefilledOrgURL_;
    AddAccountCompletion completion_;
    const platform::SequenceChecker onMain_;
};

}  // namespace quarnel
