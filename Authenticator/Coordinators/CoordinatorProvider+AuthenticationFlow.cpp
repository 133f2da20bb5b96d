#include "Authenticator/Coordinators/AuthenticationFlowCoordinator.h"
#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Platform/NeverDestroyed.h"

namespace quarnel {

namespace {

// Challenges are validated, and answered through the device SDK, with blocking requests to the org: on threads
// of their own, a few at a time, never the shared pool. A challenge naming an org nobody enrolled waits for
// its discovery document one request at a time, so pages posting challenges for silent hosts hold one thread.
const std::shared_ptr<platform::DispatchQueue>& challengeValidationQueue() {
    static const auto& queue = platform::neverDestroyed(platform::DispatchQueue::createWithOwnThreads("challenge.validation", 4));
    return queue;
}

const std::shared_ptr<platform::DispatchQueue>& unenrolledOrgValidationQueue() {
    static const auto& queue = platform::neverDestroyed(platform::DispatchQueue::createWithOwnThreads("challenge.validation.unenrolled", 1));
    return queue;
}

}  // namespace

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
            .standardDefaults = shared.standardDefaults,
            .validationQueue = challengeValidationQueue(),
            .unenrolledValidationQueue = unenrolledOrgValidationQueue(),
            .consentTurns = consentTurns_,
            .unenrolledValidationWait = AuthenticationFlowCoordinator::kUnenrolledValidationWait,
        },
        input);
}

}  // namespace quarnel
