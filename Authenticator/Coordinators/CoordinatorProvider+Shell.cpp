#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Authenticator/Coordinators/StatusBarHandlingCoordinator.h"
#include "Platform/AppMetadata.h"

namespace quarnel {

std::shared_ptr<StatusBarHandlingCoordinatorProtocol> CoordinatorProvider::makeStatusBarHandlingCoordinator() {
    StatusBarHandlingCoordinator::WindowPresenters presenters;
    // LEAD: wire the About and settings presenters here once they land (a new AboutWindowPresentationCoordinator
    // with no window controller; a SettingsViewPresentationCoordinator given services_.application and
    // services_.mainWindow), each started before it is answered.
    return std::make_shared<StatusBarHandlingCoordinator>(services_.application, platform::AppMetadata::bundleName(),
                                                          self(), services_.log, std::move(presenters));
}

}  // namespace quarnel
