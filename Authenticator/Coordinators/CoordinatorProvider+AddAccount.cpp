#include "Authenticator/Coordinators/CoordinatorProvider.h"

// Not yet made: the account-adding flows.
namespace quarnel {

std::shared_ptr<InlineAddAccountFlowCoordinatorProtocol> CoordinatorProvider::makeInlineAddAccountFlowCoordinator(
    const std::string&, const std::optional<std::string>&) {
    return nullptr;
}

std::shared_ptr<AddAccountFlowCoordinatorProtocol> CoordinatorProvider::makeAddAccountFlowCoordinator(
    const std::optional<std::string>&, EnrollmentOptions, std::shared_ptr<Context>) {
    return nullptr;
}

std::shared_ptr<WelcomeFlowCoordinatorProtocol> CoordinatorProvider::makeWelcomeFlowCoordinator() {
    return nullptr;
}

}  // namespace quarnel
