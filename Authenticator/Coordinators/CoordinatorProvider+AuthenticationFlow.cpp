#include "Authenticator/Coordinators/CoordinatorProvider.h"

// Not yet made: the sign-in flow.
namespace quarnel {

std::shared_ptr<AuthenticationFlowCoordinatorProtocol> CoordinatorProvider::makeAuthenticationFlowCoordinator(
    const AuthenticationInput&) {
    return nullptr;
}

}  // namespace quarnel
