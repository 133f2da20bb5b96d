#include "Authenticator/Coordinators/CoordinatorProvider.h"

// Not yet made: the link intake and the message step.
namespace quarnel {

std::shared_ptr<CustomURLHandlingCoordinatorProtocol> CoordinatorProvider::makeCustomURLHandlingCoordinator() {
    return nullptr;
}

std::shared_ptr<RemediationMessageStepCoordinatorProtocol> CoordinatorProvider::makeRemediationMessageStepCoordinator(
    std::shared_ptr<velk::sdk::RemediationStepMessage>, std::shared_ptr<VelkAccount>, std::shared_ptr<Context>,
    const std::string&) {
    return nullptr;
}

}  // namespace quarnel
