#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Authenticator/Coordinators/StatusBarHandlingCoordinator.h"
#include "Authenticator/Coordinators/WindowPresentationCoordinators.h"
#include "Platform/AppMetadata.h"

namespace quarnel {

std::shared_ptr<StatusBarHandlingCoordinatorProtocol> CoordinatorProvider::makeStatusBarHandlingCoordinator() {
    // The tray makes its About and settings presenters itself; each command starts a new one.
    StatusBarHandlingCoordinator::WindowPresenters presenters{
        .about = []() -> std::shared_ptr<AboutWindowPresentationCoordinatorProtocol> {
            return std::make_shared<AboutWindowPresentationCoordinator>();
        },
        .settings =
            [application = services_.application, mainWindow = services_.mainWindow]()
            -> std::shared_ptr<SettingsViewPresentationCoordinatorProtocol> {
            return std::make_shared<SettingsViewPresentationCoordinator>(application, mainWindow);
        },
    };
    return std::make_shared<StatusBarHandlingCoordinator>(services_.application, platform::AppMetadata::bundleName(),
                                                          self(), services_.log, std::move(presenters));
}

}  // namespace quarnel
