#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"
#include "Authenticator/Coordinators/StatusBarHandlingCoordinatorProtocol.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Platform/ThreadChecks.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace velk::logger {
class VelkLoggerProtocol;
}

namespace quarnel {

class AboutWindowPresentationCoordinatorProtocol;
class SettingsViewPresentationCoordinatorProtocol;

// The application's tray item: the "velkStatusMenuIcon" image with a menu of five commands (open the main window,
// About, Settings, Report an issue, Quit). Activating the item itself opens the main window, as the menu's first
// command does. Each command makes a fresh presenter and keeps only the latest one of its kind.
//
// Where no tray host runs, the item cannot be seen: that is logged once the bus has answered, and starting Quarnel
// again raises the window.
// Main thread.
class StatusBarHandlingCoordinator final : public StatusBarHandlingCoordinatorProtocol,
                                           public std::enable_shared_from_this<StatusBarHandlingCoordinator> {
public:
    // The two small window presenters the tray makes itself: each call makes a new presenter and starts it.
    struct WindowPresenters {
        std::function<std::unique_ptr<AboutWindowPresentationCoordinatorProtocol>()> about;
        std::function<std::unique_ptr<SettingsViewPresentationCoordinatorProtocol>()> settings;
    };

    // bundleName is the application's name as the user sees it; empty when the build has none.
    StatusBarHandlingCoordinator(std::shared_ptr<ApplicationProtocol> application, std::string bundleName,
                                 std::shared_ptr<CoordinatorProviderProtocol> coordinators,
                                 std::shared_ptr<velk::logger::VelkLoggerProtocol> log, WindowPresenters presenters);
    ~StatusBarHandlingCoordinator() override;

    // Puts the item into the tray and attaches its menu.
    void start() override;
    std::optional<std::string> getAppName() const;
    void setupMenu();

    // The commands, as the item and its menu send them; sender is the menu entry, and only quitting passes it on.
    void statusItemClicked(const void* sender);
    void displayMainUI(const void* sender);
    void displayAbout(const void* sender);
    void displaySettings(const void* sender);
    void reportIssue(const void* sender);
    void quitApp(const void* sender);

    // The tray item once started, and its menu when it has one.
    QSystemTrayIcon* statusBarItem() const { return statusBarItem_.get(); }
    QMenu* menu() const { return menu_.get(); }

    // The latest presenter of each kind, which the tray owns; null before its command first ran.
    MainWindowPresentationCoordinatorProtocol* presentMainUI() const { return presentMainUI_.get(); }
    AboutWindowPresentationCoordinatorProtocol* presentAbout() const { return presentAbout_.get(); }
    ReportIssueWindowPresentationCoordinatorProtocol* presentReportIssue() const { return presentReportIssue_.get(); }
    SettingsViewPresentationCoordinatorProtocol* presentSettings() const { return presentSettings_.get(); }

private:
    // Logs, once the bus has answered, when no tray host can show the item.
    void lookUpTrayHost();
    void logNoTrayHost() const;
    QAction* addCommand(const QString& title, void (StatusBarHandlingCoordinator::*command)(const void*));

    const std::shared_ptr<ApplicationProtocol> application_;
    const std::string bundleName_;
    const std::shared_ptr<CoordinatorProviderProtocol> coordinators_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const WindowPresenters windowPresenters_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> statusBarItem_;
    std::unique_ptr<MainWindowPresentationCoordinatorProtocol> presentMainUI_;
    std::unique_ptr<AboutWindowPresentationCoordinatorProtocol> presentAbout_;
    std::unique_ptr<ReportIssueWindowPresentationCoordinatorProtocol> presentReportIssue_;
    std::unique_ptr<SettingsViewPresentationCoordinatorProtocol> presentSettings_;
    const platform::SequenceChecker onMain_;
};

}  // namespace quarnel
