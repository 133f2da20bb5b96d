#include "Authenticator/Coordinators/AuthenticationFlowCoordinator.h"
#include "Authenticator/Coordinators/CoordinatorProvider.h"

namespace quarnel {

std::shared_ptr<AuthenticationFlowCoordinatorProtocol> CoordinatorProvider::makeAuthenticationFlowCoordinator(
    const AuthenticationInput& input) {
    const auto& shared = services();
    return std::make_shared<AuthenticationFlowCoordinator>(
        AuthenticationFlowCoordinator::Services{
            .application = shared.application,
            .mainWindow = shared.mainWindow,
            .screens = shared.screens,
            .authManager = shared.authManager,
            .biometricsManager = shared.biometricsManager,
            .velkConfig = shared.velkConfig,
            .enrollmentManager = shared.enrollmentManager,
            .userDataStorage = shared.userDataStorage,
            .orgStorage = shared.orgStorage,
            .devicesSDK = shared.devicesSDK,
            .log = shared.log,
            .metricsLogger = shared.metricsLogger,
            .coordinators = self(),
            .standardDefaults = platform::UserDefaults::standard(),
            .validationQueue = platform::DispatchQueue::global(platform::QualityOfService::userInitiated),
        },
        input);
}

}  // namespace quarnel
