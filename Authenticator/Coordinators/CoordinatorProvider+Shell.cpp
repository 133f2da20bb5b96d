#include "Authenticator/Coordinators/CoordinatorProvider.h"

// Not yet made: the tray item.
namespace quarnel {

std::shared_ptr<StatusBarHandlingCoordinatorProtocol> CoordinatorProvider::makeStatusBarHandlingCoordinator() {
    return nullptr;
}

}  // namespace quarnel
