/*
 * Lets a test decide which coordinators a flow receives, by assigning a callable for each kind it
 * cares about. The code under test calls the make methods through CoordinatorProviderProtocol;
 * each looks at its hook at that moment, passes its arguments on and returns the result without
 * keeping it. The hooks are the only state here, and no lock guards them, so set them before
 * another thread can call a maker. A hook assigned between two calls takes effect from the second.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Coordinators/AccountFlowCoordinatorProtocols.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"
// The makers that hand over sole ownership need their products' complete types.
#include "Authenticator/Coordinators/MainWindowPresentationCoordinator.h"
#include "Authenticator/Coordinators/RemediationMessageStepCoordinatorProtocol.h"
#include "Authenticator/Coordinators/ReportIssueWindowPresentationCoordinatorProtocol.h"

namespace quarnel::testing {

// A coordinator provider for flow tests: each maker answers what its hook answers, null when the test set none.
class FakeCoordinatorProvider : public CoordinatorProviderProtocol {
public:
    // The input arrives by reference, so a hook that records it for later checks must store a
    // copy, not the reference.
    std::function<std::shared_ptr<AuthenticationFlowCoordinatorProtocol>(const AuthenticationInput&)>
        onMakeAuthenticationFlow;
    // A hook for a solely owned product has to give up a fresh object on each call. One that moves
    // out a single prepared object answers it once and null after that. std::function needs a
    // copyable callable, so a lambda cannot hold that object in a by-move unique_ptr capture;
    // capture a reference to it instead.
    std::function<std::unique_ptr<ReportIssueWindowPresentationCoordinatorProtocol>()> onMakeReportIssueWindow;
    std::function<std::unique_ptr<MainWindowPresentationCoordinatorProtocol>()> onMakeMainWindowPresentation;
    // With a shared product the hook may return the same pointer every time, which lets the test
    // keep its own copy and inspect the coordinator after the flow has used it.
    std::function<std::shared_ptr<CrashReportSetupCoordinatorProtocol>()> onMakeCrashReportSetup;
    std::function<std::shared_ptr<CustomURLHandlingCoordinatorProtocol>()> onMakeCustomURLHandling;
    std::function<std::shared_ptr<StatusBarHandlingCoordinatorProtocol>()> onMakeStatusBarHandling;
    // The arguments are the org URL and then the app name; an absent name reaches the hook as an
    // empty optional, distinct from an empty string.
    std::function<std::shared_ptr<InlineAddAccountFlowCoordinatorProtocol>(const std::string&,
                                                                           const std::optional<std::string>&)>
        onMakeInlineAddAccountFlow;
    std::function<std::unique_ptr<RemediationMessageStepCoordinatorProtocol>(
        std::shared_ptr<velk::sdk::RemediationStepMessage>, std::shared_ptr<VelkAccount>, std::shared_ptr<Context>,
        const std::string&)>
        onMakeRemediationMessageStep;
    // The optional is the prefilled org URL, handed on unchanged, so a hook can tell a flow
    // started without one from a flow started with an empty string.
    std::function<std::shared_ptr<AddAccountFlowCoordinatorProtocol>(const std::optional<std::string>&,
                                                                     EnrollmentOptions, std::shared_ptr<Context>)>
        onMakeAddAccountFlow;
    // The hook shares the caller's account, as VelkAccount cannot be copied; calling
    // setIsUVRequired() on it in the hook is therefore visible to the code under test.
    std::function<std::shared_ptr<UpdateUVCoordinatorProtocol>(std::shared_ptr<VelkAccount>)> onMakeUpdateUV;
    std::function<std::shared_ptr<RemoveAccountCoordinatorProtocol>(std::shared_ptr<VelkAccount>)>
        onMakeRemoveAccount;
    std::function<std::shared_ptr<KeysCorruptedCoordinatorProtocol>()> onMakeKeysCorrupted;
    std::function<std::shared_ptr<WelcomeFlowCoordinatorProtocol>()> onMakeWelcomeFlow;
    std::function<std::shared_ptr<AccountListFlowCoordinatorProtocol>()> onMakeAccountListFlow;
    std::function<std::unique_ptr<ViewAccountFlowCoordinatorProtocol>(const AccountListItem&)> onMakeViewAccountFlow;
    std::function<std::shared_ptr<RootViewCoordinatorProtocol>()> onMakeRootView;
    std::function<std::shared_ptr<AppLaunchCoordinatorProtocol>()> onMakeAppLaunch;

    std::shared_ptr<AuthenticationFlowCoordinatorProtocol> makeAuthenticationFlowCoordinator(
        const AuthenticationInput& input) override {
        // The hook is tested first because calling an empty std::function throws
        // std::bad_function_call.
        return onMakeAuthenticationFlow ? onMakeAuthenticationFlow(input) : nullptr;
    }
    std::unique_ptr<ReportIssueWindowPresentationCoordinatorProtocol> makeReportIssueWindowPresentationCoordinator()
        override {
        return onMakeReportIssueWindow ? onMakeReportIssueWindow() : nullptr;
    }
    std::unique_ptr<MainWindowPresentationCoordinatorProtocol> makeMainWindowPresentationCoordinator() override {
        return onMakeMainWindowPresentation ? onMakeMainWindowPresentation() : nullptr;
    }
    std::shared_ptr<CrashReportSetupCoordinatorProtocol> makeCrashReportSetupCoordinator() override {
        return onMakeCrashReportSetup ? onMakeCrashReportSetup() : nullptr;
    }
    std::shared_ptr<CustomURLHandlingCoordinatorProtocol> makeCustomURLHandlingCoordinator() override {
        return onMakeCustomURLHandling ? onMakeCustomURLHandling() : nullptr;
    }
    std::shared_ptr<StatusBarHandlingCoordinatorProtocol> makeStatusBarHandlingCoordinator() override {
        return onMakeStatusBarHandling ? onMakeStatusBarHandling() : nullptr;
    }
    std::shared_ptr<InlineAddAccountFlowCoordinatorProtocol> makeInlineAddAccountFlowCoordinator(
        const std::string& orgURL, const std::optional<std::string>& appName) override {
        return onMakeInlineAddAccountFlow ? onMakeInlineAddAccountFlow(orgURL, appName) : nullptr;
    }
    std::unique_ptr<RemediationMessageStepCoordinatorProtocol> makeRemediationMessageStepCoordinator(
        std::shared_ptr<velk::sdk::RemediationStepMessage> step, std::shared_ptr<VelkAccount> account,
        std::shared_ptr<Context> context, const std::string& binding) override {
        // Only the chosen branch of the conditional is evaluated, so the pointers are moved only
        // when there is a hook to take them. Moving adds no owner: if the caller keeps one pointer
        // to the step and passes a copy, the use count is 2 on entry and still 2 inside a hook
        // that takes it by value, not 3.
        return onMakeRemediationMessageStep
                   ? onMakeRemediationMessageStep(std::move(step), std::move(account), std::move(context), binding)
                   : nullptr;
    }
    std::shared_ptr<AddAccountFlowCoordinatorProtocol> makeAddAccountFlowCoordinator(
        const std::optional<std::string>& prefilledOrgURL, EnrollmentOptions options,
        std::shared_ptr<Context> context) override {
        return onMakeAddAccountFlow ? onMakeAddAccountFlow(prefilledOrgURL, options, std::move(context)) : nullptr;
    }
    std::shared_ptr<UpdateUVCoordinatorProtocol> makeUpdateUVCoordinator(
        std::shared_ptr<VelkAccount> account) override {
        return onMakeUpdateUV ? onMakeUpdateUV(std::move(account)) : nullptr;
    }
    std::shared_ptr<RemoveAccountCoordinatorProtocol> makeRemoveAccountCoordinator(
        std::shared_ptr<VelkAccount> account) override {
        return onMakeRemoveAccount ? onMakeRemoveAccount(std::move(account)) : nullptr;
    }
    std::shared_ptr<KeysCorruptedCoordinatorProtocol> makeKeysCorruptedCoordinator() override {
        return onMakeKeysCorrupted ? onMakeKeysCorrupted() : nullptr;
    }
    std::shared_ptr<WelcomeFlowCoordinatorProtocol> makeWelcomeFlowCoordinator() override {
        return onMakeWelcomeFlow ? onMakeWelcomeFlow() : nullptr;
    }
    std::shared_ptr<AccountListFlowCoordinatorProtocol> makeAccountListFlowCoordinator() override {
        return onMakeAccountListFlow ? onMakeAccountListFlow() : nullptr;
    }
    std::unique_ptr<ViewAccountFlowCoordinatorProtocol> makeViewAccountFlowCoordinator(
        const AccountListItem& account) override {
        // The item is only borrowed for the call; a fake coordinator that outlives it needs its
        // own copy.
        return onMakeViewAccountFlow ? onMakeViewAccountFlow(account) : nullptr;
    }
    std::shared_ptr<RootViewCoordinatorProtocol> makeRootViewCoordinator() override {
        return onMakeRootView ? onMakeRootView() : nullptr;
    }
    std::shared_ptr<AppLaunchCoordinatorProtocol> makeAppLaunchCoordinator() override {
        // A hook that returns null looks the same to the caller as no hook, so a test that must
        // know whether this was called should count calls inside the hook.
        return onMakeAppLaunch ? onMakeAppLaunch() : nullptr;
    }
};

}  // namespace quarnel::testing
