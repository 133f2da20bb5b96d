/*
 * Makes the coordinator that takes in links and the one that handles a sign-in's message step. The
 * first is shared and receives the provider, from which it gets its flows; the second belongs to
 * one owner and gets services plus the data of its step.
 */
#include "Authenticator/Coordinators/CoordinatorProvider.h"

#include <unistd.h>

#include "Authenticator/Coordinators/CustomURLHandlingCoordinator.h"
#include "Authenticator/Coordinators/RemediationMessageStepCoordinator.h"
#include "Authenticator/Utils/ProcessInfoUtil.h"

// The link intake and the message step of a sign-in.
namespace quarnel {

std::shared_ptr<CustomURLHandlingCoordinatorProtocol> CoordinatorProvider::makeCustomURLHandlingCoordinator() {
    return std::make_shared<CustomURLHandlingCoordinator>(services_.mainWindow, services_.authManager, self(),
                                                          services_.log);
}

std::unique_ptr<RemediationMessageStepCoordinatorProtocol> CoordinatorProvider::makeRemediationMessageStepCoordinator(
    std::shared_ptr<velk::sdk::RemediationStepMessage> step, std::shared_ptr<VelkAccount> account,
    std::shared_ptr<Context> context, const std::string& binding) {
    // The field called mainWindow takes the screen presenter here, not services_.mainWindow. The
    // executable path is a callable, so the lookup for the current process runs when it is called;
    // it captures just the log, not the provider.
    RemediationMessageStepCoordinator::Services services{
        .application = services_.application,
        .workspace = {},
        .mainWindow = services_.screens,
        .userDataStorage = services_.userDataStorage,
        .orgStorage = services_.orgStorage,
        .biometricsManager = services_.biometricsManager,
        .log = services_.log,
        .metricsLogger = services_.metricsLogger,
        .ownExecutablePath = [log = services_.log] { return ProcessInfoUtil::processPath(::getpid(), log); },
    };
    return std::make_unique<RemediationMessageStepCoordinator>(std::move(services), std::move(step), std::move(account),
                                                               std::move(context), binding);
}

}  // namespace quarnel
