/*
 * Keeps the services that the makers draw on, and makes the main-window and crash-report
 * coordinators. services_ is const and fixed at construction; loopbackServer_ starts null and is
 * filled in afterwards.
 */
#include "Authenticator/Coordinators/CoordinatorProvider.h"

#include "Authenticator/Coordinators/MainWindowPresentationCoordinator.h"
#include "Authenticator/Manager/Loopback/LoopbackServerManager.h"
#include "Authenticator/Manager/Metrics/CrashReportSetupCoordinator.h"

namespace quarnel {

// A shared_ptr has to own the provider before a maker that calls self() runs, otherwise
// shared_from_this throws std::bad_weak_ptr.
CoordinatorProvider::CoordinatorProvider(Services services) : services_(std::move(services)) {}

void CoordinatorProvider::setLoopbackServer(std::shared_ptr<LoopbackServerProtocol> server) {
    loopbackServer_ = std::move(server);
}

std::unique_ptr<MainWindowPresentationCoordinatorProtocol> CoordinatorProvider::makeMainWindowPresentationCoordinator() {
    return std::make_unique<MainWindowPresentationCoordinator>(services_.application, services_.mainWindow, self());
}

std::shared_ptr<CrashReportSetupCoordinatorProtocol> CoordinatorProvider::makeCrashReportSetupCoordinator() {
    return std::make_shared<CrashReportSetupCoordinator>(services_.crashReporting, services_.velkConfig,
                                                         services_.settingsStorage, services_.fileLogger,
                                                         services_.crashReporter, services_.adminConfig);
}

}  // namespace quarnel
