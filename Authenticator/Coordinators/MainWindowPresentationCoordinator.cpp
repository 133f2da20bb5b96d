/*
 * Takes the user interface back to its start in one pass, each call relying on the one before: the
 * window is presented before its content view is asked for, because the window provider has none
 * until the window is made.
 */
#include "Authenticator/Coordinators/MainWindowPresentationCoordinator.h"

#include "Platform/Dispatch.h"

namespace quarnel {

MainWindowPresentationCoordinator::MainWindowPresentationCoordinator(
    std::shared_ptr<ApplicationProtocol> application, std::shared_ptr<MainWindowProviderProtocol> mainWindow,
    std::shared_ptr<CoordinatorProviderProtocol> coordinators)
    : application_(std::move(application)),
      mainWindow_(std::move(mainWindow)),
      coordinators_(std::move(coordinators)),
      onMain_(platform::DispatchQueue::main()) {}

void MainWindowPresentationCoordinator::start() {
    onMain_.check();
    application_->activate(true);
    mainWindow_->presentWindow(false);
    // Null when the window could not be loaded; the root view coordinator is started all the same.
    if (auto* container = mainWindow_->windowContentView()) container->popToRoot(false);
    // Replacing the coordinator of an earlier start releases it.
    rootViewCoordinator_ = coordinators_->makeRootViewCoordinator();
    if (rootViewCoordinator_) rootViewCoordinator_->start();
}

}  // namespace quarnel
