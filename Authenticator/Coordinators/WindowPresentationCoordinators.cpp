/*
 * Brings screens and windows to the user in two ways. Settings and device health are screens
 * inside the main window: each coordinator hands MainWindowScreenPresentation a function that
 * makes its view, and present() calls it anew each time. Issue reporting and About are windows of
 * their own: start() loads the controller once, keeps it, and on later calls brings the same
 * window forward again.
 */
#include "Authenticator/Coordinators/WindowPresentationCoordinators.h"

#include <utility>

#include "Authenticator/View/DeviceHealth/DeviceHealthView.h"
#include "Authenticator/View/Kit/WindowHelper.h"
#include "Authenticator/View/Settings/SettingsExView.h"

namespace quarnel {
namespace {

// A template, so that both window controllers share the same steps without a conversion to a
// common base here.
template <class Controller>
void bringToFront(Controller& controller) {
    WindowHelper::show(&controller, true);
    controller.showWindow();
    controller.raise();
}

}  // namespace

MainWindowScreenPresentation::MainWindowScreenPresentation(std::shared_ptr<ApplicationProtocol> application,
                                                           std::shared_ptr<MainWindowProviderProtocol> mainWindow,
                                                           SettingsScreenModels models, ScreenMaker makeScreen)
    : application_(std::move(application)),
      mainWindow_(std::move(mainWindow)),
      models_(std::move(models)),
      makeScreen_(std::move(makeScreen)) {}

// With a root and two screens open, the result is the root and the new screen, so repeated calls
// do not pile up copies. Without a content view the new screen is destroyed on return, but the
// application is still activated and the window shown.
void MainWindowScreenPresentation::present() const {
    // The window goes back to its first screen, the screen goes on top of it, and the window comes to the front.
    auto screen = makeScreen_(models_, mainWindow_);
    if (auto* content = mainWindow_->windowContentView()) {
        content->popToRoot(false);
        content->push(screen.release(), false);  // the container owns what it holds
    }
    application_->activate(true);
    mainWindow_->showWindow();
}

SettingsViewPresentationCoordinator::SettingsViewPresentationCoordinator(
    std::shared_ptr<ApplicationProtocol> application, std::shared_ptr<MainWindowProviderProtocol> mainWindow,
    SettingsScreenModels models)
    : presentation_(std::move(application), std::move(mainWindow), std::move(models),
                    [](const SettingsScreenModels& screenModels, std::shared_ptr<MainWindowProviderProtocol> window) {
                        // Runs at each present(), not at construction, and captures nothing: the
                        // models and the window come from the presentation that stores them.
                        return std::make_unique<SettingsExView>(screenModels.settings(std::move(window)),
                                                                screenModels.deviceHealth);
                    }) {}

DeviceHealthViewPresentationCoordinator::DeviceHealthViewPresentationCoordinator(
    std::shared_ptr<ApplicationProtocol> application, std::shared_ptr<MainWindowProviderProtocol> mainWindow,
    SettingsScreenModels models)
    : presentation_(std::move(application), std::move(mainWindow), std::move(models),
                    [](const SettingsScreenModels& screenModels, std::shared_ptr<MainWindowProviderProtocol> window) {
                        // Unlike the settings screen, which takes the device health object itself,
                        // this view gets a model made from it for each showing.
                        return std::make_unique<DeviceHealthView>(screenModels.settings(std::move(window)),
                                                                  screenModels.deviceHealth->makeModel());
                    }) {}

ReportIssueWindowPresentationCoordinator::ReportIssueWindowPresentationCoordinator(
    std::shared_ptr<CrashReportingProtocol> crashReportingManager)
    : crashReportingManager_(std::move(crashReportingManager)) {}

void ReportIssueWindowPresentationCoordinator::start() {
    // A failed load leaves the member null, so the next start() tries again; after a success the
    // same controller is reused.
    if (!windowController_) {
        windowController_ = loadWindowController<UserReportingWindowController>();
    }
    if (!windowController_) return;
    // The window needs the manager before it can show anything to submit to.
    windowController_->crashReportingManager = crashReportingManager_;
    bringToFront(*windowController_);
}

AboutWindowPresentationCoordinator::AboutWindowPresentationCoordinator(
    std::shared_ptr<velk::logger::VelkLoggerProtocol> log)
    : log_(std::move(log)) {}

void AboutWindowPresentationCoordinator::start() {
    if (!windowController_) {
        // The log is handed over through the loader's set-up function, hence only when a window is
        // loaded, whereas the reporting window above is given its manager at each start.
        windowController_ =
            loadWindowController<AboutWindowController>([this](AboutWindowController& window) { window.log = log_; });
    }
    if (windowController_) bringToFront(*windowController_);
}

}  // namespace quarnel
