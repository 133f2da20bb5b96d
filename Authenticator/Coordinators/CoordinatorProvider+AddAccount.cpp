/*
 * Makes the flows that add an account: the welcome flow, the add-account flow, whose org URL is
 * optional, and the inline one, which is given its org URL. A call builds a new coordinator from
 * the provider's services and keeps nothing of it here. The inline and welcome flows also get
 * self(), while the add-account flow gets a fetcher made just for it and a context that is never
 * null.
 */
#include "Authenticator/Manager/AccountInfoFetcher.h"

#include "Authenticator/Coordinators/AddAccountFlowCoordinator.h"
#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Authenticator/Coordinators/InlineAddAccountFlowCoordinator.h"
#include "Authenticator/Coordinators/WelcomeFlowCoordinator.h"

// The account-adding flows.
namespace quarnel {

std::shared_ptr<InlineAddAccountFlowCoordinatorProtocol> CoordinatorProvider::makeInlineAddAccountFlowCoordinator(
    const std::string& orgURL, const std::optional<std::string>& appName) {
    return std::make_shared<InlineAddAccountFlowCoordinator>(
        InlineAddAccountFlowCoordinator::Services{services_.mainWindow,
                                                  services_.screens,
                                                  services_.settingsStorage, services_.velkConfig,
                                                  services_.adminConfig, services_.enrollmentManager, self()},
        orgURL, appName);
}

std::shared_ptr<AddAccountFlowCoordinatorProtocol> CoordinatorProvider::makeAddAccountFlowCoordinator(
    const std::optional<std::string>& prefilledOrgURL, EnrollmentOptions options, std::shared_ptr<Context> context) {
    // A caller without a context of its own gets a new one for the enroll scenario; a context
    // passed in is used as it is.
    if (!context) context = std::make_shared<Context>(ScenarioName::enroll, nullptr);
    // The fetcher takes the same options as the flow below, so a change to them must reach both;
    // how it fetches the policy is passed in, made from sdkFacade.
    auto fetcher =
        std::make_shared<AccountInfoFetcher>(services_.enrollmentManager, services_.log, options,
                                             AccountInfoFetcher::fetchPolicyThroughFacade(services_.sdkFacade));
    AddAccountFlowCoordinator::Services flowServices{
        services_.mainWindow,  services_.screens,
        services_.enrollmentManager, services_.devicesSDK, services_.biometricsManager, services_.orgStorage,
        services_.userDataStorage, services_.accountList, services_.log, services_.metricsLogger,
        services_.adminConfig};
    return std::make_shared<AddAccountFlowCoordinator>(std::move(flowServices), std::move(context), std::move(fetcher),
                                                       options, prefilledOrgURL);
}

std::shared_ptr<WelcomeFlowCoordinatorProtocol> CoordinatorProvider::makeWelcomeFlowCoordinator() {
    return std::make_shared<WelcomeFlowCoordinator>(services_.mainWindow,
                                                    services_.screens,
                                                    services_.settingsStorage, services_.velkConfig,
                                                    services_.adminConfig, self());
}

}  // namespace quarnel
