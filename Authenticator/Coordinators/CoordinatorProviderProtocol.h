#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/EnrollmentOptions.h"

namespace velk::sdk {
class RemediationStepMessage;
}  // namespace velk::sdk

namespace quarnel {

class Context;
class VelkAccount;
struct AccountListItem;
struct AuthenticationInput;

class AuthenticationFlowCoordinatorProtocol;
class ReportIssueWindowPresentationCoordinatorProtocol;
class MainWindowPresentationCoordinatorProtocol;
class CrashReportSetupCoordinatorProtocol;
class CustomURLHandlingCoordinatorProtocol;
class StatusBarHandlingCoordinatorProtocol;
class InlineAddAccountFlowCoordinatorProtocol;
class RemediationMessageStepCoordinatorProtocol;
class AddAccountFlowCoordinatorProtocol;
class UpdateUVCoordinatorProtocol;
class RemoveAccountCoordinatorProtocol;
class KeysCorruptedCoordinatorProtocol;
class WelcomeFlowCoordinatorProtocol;
class AccountListFlowCoordinatorProtocol;
class ViewAccountFlowCoordinatorProtocol;
class RootViewCoordinatorProtocol;
class AppLaunchCoordinatorProtocol;

// The maker of every flow and presentation coordinator. Each call makes a new one from the shared services and
// keeps none: whoever asks keeps it for as long as its flow runs. A coordinator with one owner comes as a unique_ptr:
// one that nothing refers back to (the window presenters, the message-step handler), or one whose completions hold
// it through weak handles of its own (the account's details); a flow that is shared comes as a shared_ptr.
class CoordinatorProviderProtocol {
public:
    virtual ~CoordinatorProviderProtocol() = default;

    virtual std::shared_ptr<AuthenticationFlowCoordinatorProtocol> makeAuthenticationFlowCoordinator(
        const AuthenticationInput& input) = 0;
    virtual std::unique_ptr<ReportIssueWindowPresentationCoordinatorProtocol>
    makeReportIssueWindowPresentationCoordinator() = 0;
    virtual std::unique_ptr<MainWindowPresentationCoordinatorProtocol> makeMainWindowPresentationCoordinator() = 0;
    virtual std::shared_ptr<CrashReportSetupCoordinatorProtocol> makeCrashReportSetupCoordinator() = 0;
    virtual std::shared_ptr<CustomURLHandlingCoordinatorProtocol> makeCustomURLHandlingCoordinator() = 0;
    virtual std::shared_ptr<StatusBarHandlingCoordinatorProtocol> makeStatusBarHandlingCoordinator() = 0;
    // orgURL: the challenge's org URL, at whose origin the user signs in.
    virtual std::shared_ptr<InlineAddAccountFlowCoordinatorProtocol> makeInlineAddAccountFlowCoordinator(
        const std::string& orgURL, const std::optional<std::string>& appName) = 0;
    virtual std::unique_ptr<RemediationMessageStepCoordinatorProtocol> makeRemediationMessageStepCoordinator(
        std::shared_ptr<velk::sdk::RemediationStepMessage> step, std::shared_ptr<VelkAccount> account,
        std::shared_ptr<Context> context, const std::string& binding) = 0;
    // With no context, the flow gets a fresh "enroll" context.
    virtual std::shared_ptr<AddAccountFlowCoordinatorProtocol> makeAddAccountFlowCoordinator(
        const std::optional<std::string>& prefilledOrgURL, EnrollmentOptions options,
        std::shared_ptr<Context> context) = 0;
    virtual std::shared_ptr<UpdateUVCoordinatorProtocol> makeUpdateUVCoordinator(
        std::shared_ptr<VelkAccount> account) = 0;
    virtual std::shared_ptr<RemoveAccountCoordinatorProtocol> makeRemoveAccountCoordinator(
        std::shared_ptr<VelkAccount> account) = 0;
    virtual std::shared_ptr<KeysCorruptedCoordinatorProtocol> makeKeysCorruptedCoordinator() = 0;
    virtual std::shared_ptr<WelcomeFlowCoordinatorProtocol> makeWelcomeFlowCoordinator() = 0;
    virtual std::shared_ptr<AccountListFlowCoordinatorProtocol> makeAccountListFlowCoordinator() = 0;
    virtual std::unique_ptr<ViewAccountFlowCoordinatorProtocol> makeViewAccountFlowCoordinator(
        const AccountListItem& account) = 0;
    virtual std::shared_ptr<RootViewCoordinatorProtocol> makeRootViewCoordinator() = 0;
    virtual std::shared_ptr<AppLaunchCoordinatorProtocol> makeAppLaunchCoordinator() = 0;
};

}  // namespace quarnel
