#pragma once

#include <memory>

#include "Platform/ThreadChecks.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"
#include "Authenticator/Coordinators/RootViewCoordinatorProtocol.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"

namespace quarnel {

class MainWindowPresentationCoordinatorProtocol {
public:
    virtual ~MainWindowPresentationCoordinatorProtocol() = default;
    virtual void start() = 0;
};

// Brings the application and its main window to the front and starts the screens again from the root: the
// window goes back to its first screen without animation and a new root view coordinator decides what it shows.
// Made anew by each caller. Main thread.
class MainWindowPresentationCoordinator final : public MainWindowPresentationCoordinatorProtocol {
public:
    MainWindowPresentationCoordinator(std::shared_ptr<ApplicationProtocol> application,
                                      std::shared_ptr<MainWindowProviderProtocol> mainWindow,
                                      std::shared_ptr<CoordinatorProviderProtocol> coordinators);

    void start() override;

    // The root view coordinator of the latest start.
    const std::shared_ptr<RootViewCoordinatorProtocol>& rootViewCoordinator() const { return rootViewCoordinator_; }

private:
    const std::shared_ptr<ApplicationProtocol> application_;
    const std::shared_ptr<MainWindowProviderProtocol> mainWindow_;
    const std::shared_ptr<CoordinatorProviderProtocol> coordinators_;
    std::shared_ptr<RootViewCoordinatorProtocol> rootViewCoordinator_;
    const platform::SequenceChecker onMain_;
};

}  // namespace quarnel
