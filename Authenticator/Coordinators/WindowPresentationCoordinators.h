#pragma once

#include <functional>
#include <memory>

#include "Authenticator/Manager/Storage/CrashReportingProtocol.h"

#include "Authenticator/Coordinators/ReportIssueWindowPresentationCoordinatorProtocol.h"
#include "Authenticator/View/DeviceHealth/DeviceHealthModelFactory.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/Settings/SettingsViewModel.h"
#include "Authenticator/ViewController/AboutWindowController.h"
#include "Authenticator/ViewController/UserReportingWindowController.h"

namespace quarnel {

// How the settings and device-health screens get their models: the settings model for a main window (or none),
// and the maker of each device-health model. The coordinator provider makes them over the composition root's
// services.
struct SettingsScreenModels {
    std::function<std::shared_ptr<SettingsViewModel>(std::shared_ptr<MainWindowProviderProtocol>)> settings;
    std::shared_ptr<DeviceHealthModelFactory> deviceHealth;
};

class SettingsViewPresentationCoordinatorProtocol {
public:
    virtual ~SettingsViewPresentationCoordinatorProtocol() = default;
    virtual void start() = 0;
};

class DeviceHealthViewPresentationCoordinatorProtocol {
public:
    virtual ~DeviceHealthViewPresentationCoordinatorProtocol() = default;
    virtual void start() = 0;
};

class AboutWindowPresentationCoordinatorProtocol {
public:
    virtual ~AboutWindowPresentationCoordinatorProtocol() = default;
    virtual void start() = 0;
};

// Shows one screen in the main window, on top of its first screen, and brings the window to the front. The
// screen comes from its maker, given the screen models and the window it is shown in. Main thread.
class MainWindowScreenPresentation {
public:
    using ScreenMaker = std::function<std::unique_ptr<QWidget>(const SettingsScreenModels& models,
                                                               std::shared_ptr<MainWindowProviderProtocol> mainWindow)>;

    MainWindowScreenPresentation(std::shared_ptr<ApplicationProtocol> application,
                                 std::shared_ptr<MainWindowProviderProtocol> mainWindow, SettingsScreenModels models,
                                 ScreenMaker makeScreen);
    void present() const;

private:
    const std::shared_ptr<ApplicationProtocol> application_;
    const std::shared_ptr<MainWindowProviderProtocol> mainWindow_;
    const SettingsScreenModels models_;
    const ScreenMaker makeScreen_;
};

// Shows the settings in the main window. A new one for each request. Main thread.
class SettingsViewPresentationCoordinator final : public SettingsViewPresentationCoordinatorProtocol {
public:
    SettingsViewPresentationCoordinator(std::shared_ptr<ApplicationProtocol> application,
                                        std::shared_ptr<MainWindowProviderProtocol> mainWindow,
                                        SettingsScreenModels models);
    void start() override { presentation_.present(); }

private:
    const MainWindowScreenPresentation presentation_;
};

// Shows device health in the main window. A new one for each request. Main thread.
class DeviceHealthViewPresentationCoordinator final : public DeviceHealthViewPresentationCoordinatorProtocol {
public:
    DeviceHealthViewPresentationCoordinator(std::shared_ptr<ApplicationProtocol> application,
                                            std::shared_ptr<MainWindowProviderProtocol> mainWindow,
                                            SettingsScreenModels models);
    void start() override { presentation_.present(); }

private:
    const MainWindowScreenPresentation presentation_;
};

// Shows the report-an-issue window, made on the first start and kept, with the crash-report manager that keeps
// the report. Main thread.
class ReportIssueWindowPresentationCoordinator final : public ReportIssueWindowPresentationCoordinatorProtocol {
public:
    explicit ReportIssueWindowPresentationCoordinator(std::shared_ptr<CrashReportingProtocol> crashReportingManager);
    void start() override;

    UserReportingWindowController* windowController() const { return windowController_.get(); }

private:
    std::unique_ptr<UserReportingWindowController> windowController_;
    const std::shared_ptr<CrashReportingProtocol> crashReportingManager_;
};

// Shows the about window, made on the first start and kept, centred. Main thread.
class AboutWindowPresentationCoordinator final : public AboutWindowPresentationCoordinatorProtocol {
public:
    explicit AboutWindowPresentationCoordinator(std::shared_ptr<velk::logger::VelkLoggerProtocol> log);

    void start() override;

    AboutWindowController* windowController() const { return windowController_.get(); }

private:
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    std::unique_ptr<AboutWindowController> windowController_;
};

}  // namespace quarnel
