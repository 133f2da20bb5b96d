#include "Authenticator/Coordinators/CoordinatorProvider.h"

// Not yet made: the launch, the root screen and the key recovery.
namespace quarnel {

std::shared_ptr<KeysCorruptedCoordinatorProtocol> CoordinatorProvider::makeKeysCorruptedCoordinator() {
    return nullptr;
}

std::shared_ptr<RootViewCoordinatorProtocol> CoordinatorProvider::makeRootViewCoordinator() {
    return nullptr;
}

std::shared_ptr<AppLaunchCoordinatorProtocol> CoordinatorProvider::makeAppLaunchCoordinator() {
    return nullptr;
}

}  // namespace quarnel
