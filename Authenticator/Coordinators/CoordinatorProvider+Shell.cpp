/*
 * Makes the status bar coordinator and the models behind the settings and device-health screens.
 * Much of the wiring is deferred: settingsScreenModels returns a factory for the settings model,
 * and the status bar coordinator gets two for its windows, the settings one carrying those same
 * models. The lambdas capture shared pointers rather than the provider, so they stay usable apart
 * from it.
 */
#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Authenticator/Coordinators/StatusBarHandlingCoordinator.h"
#include "Authenticator/Coordinators/WindowPresentationCoordinators.h"
#include "Authenticator/View/DeviceHealth/DeviceHealthModelFactory.h"
#include "Platform/AppMetadata.h"

namespace quarnel {

SettingsScreenModels CoordinatorProvider::settingsScreenModels() const {
    // The settings model is made anew on each call, for the window passed in, whereas the
    // device-health factory is a single object made right here.
    return {[application = services_.application, settingsStorage = services_.settingsStorage,
             velkConfig = services_.velkConfig, enrollmentManager = services_.enrollmentManager,
             adminConfig = services_.adminConfig](std::shared_ptr<MainWindowProviderProtocol> mainWindow) {
                return std::make_shared<SettingsViewModel>(std::move(mainWindow), application, settingsStorage,
                                                           velkConfig, enrollmentManager, adminConfig);
            },
            std::make_shared<ApplicationDeviceHealthModelFactory>(services_.deviceAttributeManager,
                                                                  services_.deviceHealthManager)};
}

std::shared_ptr<StatusBarHandlingCoordinatorProtocol> CoordinatorProvider::makeStatusBarHandlingCoordinator() {
    // The tray makes its About and settings presenters itself; each command starts a new one.
    StatusBarHandlingCoordinator::WindowPresenters presenters{
        .about = [log = services_.log]() -> std::unique_ptr<AboutWindowPresentationCoordinatorProtocol> {
            return std::make_unique<AboutWindowPresentationCoordinator>(log);
        },
        .settings =
            [application = services_.application, mainWindow = services_.mainWindow,
             models = settingsScreenModels()]() -> std::unique_ptr<SettingsViewPresentationCoordinatorProtocol> {
            // models was built when the status bar coordinator was made, so each settings window
            // opened from the tray works from that one set.
            return std::make_unique<SettingsViewPresentationCoordinator>(application, mainWindow, models);
        },
    };
    return std::make_shared<StatusBarHandlingCoordinator>(services_.application, platform::AppMetadata::bundleName(),
                                                          self(), services_.log, std::move(presenters));
}

}  // namespace quarnel
