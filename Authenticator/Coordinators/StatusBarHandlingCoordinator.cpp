/*
 * Runs the tray item and routes its clicks and menu entries to window presenters or to the
 * application's termination. start creates the item, attaches the menu, shows the item and then
 * asks the session bus, without blocking, whether something can display it. Signal handlers hold
 * the coordinator weakly and lock it for the length of a call, so it must be owned by a shared_ptr
 * before start. The menu and the bus query both rely on statusBarItem_ being set first.
 */
#include "Authenticator/Coordinators/StatusBarHandlingCoordinator.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

#include "Authenticator/Coordinators/MainWindowPresentationCoordinator.h"
#include "Authenticator/Coordinators/ReportIssueWindowPresentationCoordinatorProtocol.h"
#include "Authenticator/Coordinators/WindowPresentationCoordinators.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Kit/TrayIcon.h"
#include "Platform/Dispatch.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

namespace {
constexpr const char* kBundleEvent = "Bundle Event";
}

StatusBarHandlingCoordinator::StatusBarHandlingCoordinator(std::shared_ptr<ApplicationProtocol> application,
                                                           std::string bundleName,
                                                           std::shared_ptr<CoordinatorProviderProtocol> coordinators,
                                                           std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                                           WindowPresenters presenters)
    : application_(std::move(application)),
      bundleName_(std::move(bundleName)),
      coordinators_(std::move(coordinators)),
      log_(std::move(log)),
      windowPresenters_(std::move(presenters)),
      onMain_(platform::DispatchQueue::main()) {}

// Defined here because the header only forward-declares the types held by the unique_ptr members,
// and destroying them needs the complete types.
StatusBarHandlingCoordinator::~StatusBarHandlingCoordinator() = default;

void StatusBarHandlingCoordinator::start() {
    onMain_.check();
    auto item = std::make_unique<QSystemTrayIcon>(TrayIcon::make());
    // The raw item pointer is sound in the lambda: the item is the sender, so the connection ends
    // when it is destroyed.
    QObject::connect(item.get(), &QSystemTrayIcon::activated,
                     [weakSelf = weak_from_this(), item = item.get()](QSystemTrayIcon::ActivationReason reason) {
                         // The menu has its own button; a click or double click on the item opens the window.
                         if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
                         if (auto self = weakSelf.lock()) self->statusItemClicked(item);
                     });
    // Stored before setupMenu, which attaches the menu only to an item already in the field, and
    // before the bus query, which uses the item as its parent.
    statusBarItem_ = std::move(item);
    setupMenu();
    statusBarItem_->show();
    lookUpTrayHost();
}

void StatusBarHandlingCoordinator::lookUpTrayHost() {
    // A StatusNotifierWatcher on the session bus, else an X11 tray. The watcher is asked for over the shared
    // session-bus connection the item is made on, and without waiting: Qt's own question
    // (QSystemTrayIcon::isSystemTrayAvailable) makes a throw-away item with a bus connection of its own and waits
    // for the bus three times. Where no watcher runs, Qt's answer is the X11 tray's, which needs no bus.
    const auto bus = QDBusConnection::sessionBus();
    // Without a bus connection there is nobody to ask about a watcher, so only Qt's own check
    // remains.
    auto* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon) {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) logNoTrayHost();
        return;
    }
    // As a child of the tray item, the pending call is deleted with it, and an answer that comes
    // later is then ignored.
    auto* call = new QDBusPendingCallWatcher(
        daemon->asyncCall(QStringLiteral("NameHasOwner"), QStringLiteral("org.kde.StatusNotifierWatcher")),
        statusBarItem_.get());
    QObject::connect(call, &QDBusPendingCallWatcher::finished, call,
                     [weakSelf = weak_from_this()](QDBusPendingCallWatcher* answer) {
                         // Deletion is deferred because the watcher is still emitting the signal
                         // that runs this lambda.
                         answer->deleteLater();
                         const QDBusPendingReply<bool> watcherRuns = *answer;
                         // An error reply counts as no watcher. For example, a reply of true ends
                         // here, while false or a failed call goes on to Qt's check.
                         if (!watcherRuns.isError() && watcherRuns.value()) return;
                         auto self = weakSelf.lock();
                         if (self && !QSystemTrayIcon::isSystemTrayAvailable()) self->logNoTrayHost();
                     });
}

void StatusBarHandlingCoordinator::logNoTrayHost() const {
    VELK_LOG_WARNING(log_, "Start Up",
                     "No tray host is running: the tray item cannot be seen; starting Quarnel again raises its "
                     "window");
}

std::optional<std::string> StatusBarHandlingCoordinator::getAppName() const {
    // With an empty name setupMenu stops early, so the item is shown without a menu, but clicking
    // it still opens the main window.
    if (bundleName_.empty()) {
        VELK_LOG_ERROR(log_, kBundleEvent, "could not retrieve app name");
        return std::nullopt;
    }
    return bundleName_;
}

void StatusBarHandlingCoordinator::setupMenu() {
    onMain_.check();
    const auto appName = getAppName();
    if (!appName) return;
    const auto name = QString::fromStdString(*appName);
    // Replaces and deletes an earlier menu together with its actions. The tray item does not take
    // ownership of the menu; the field keeps it, and being declared before the item it is
    // destroyed after it.
    menu_ = std::make_unique<QMenu>();
    addCommand(localized("openApp", name), &StatusBarHandlingCoordinator::displayMainUI);
    menu_->addSeparator();
    addCommand(localized("about"), &StatusBarHandlingCoordinator::displayAbout);
    addCommand(localized("settings"), &StatusBarHandlingCoordinator::displaySettings);
    addCommand(localized("reportIssue..."), &StatusBarHandlingCoordinator::reportIssue);
    menu_->addSeparator();
    auto* quit = addCommand(localized("quitApp", name), &StatusBarHandlingCoordinator::quitApp);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    if (statusBarItem_) statusBarItem_->setContextMenu(menu_.get());
}

QAction* StatusBarHandlingCoordinator::addCommand(const QString& title,
                                                  void (StatusBarHandlingCoordinator::*command)(const void*)) {
    auto* action = menu_->addAction(title);
    // The command is a member pointer, so one helper serves all five entries. The action passes
    // itself as sender, which is valid because the connection cannot outlive it.
    QObject::connect(action, &QAction::triggered, [weakSelf = weak_from_this(), action, command] {
        if (auto self = weakSelf.lock()) ((*self).*command)(action);
    });
    return action;
}

void StatusBarHandlingCoordinator::statusItemClicked(const void* sender) {
    displayMainUI(sender);
}

void StatusBarHandlingCoordinator::displayMainUI(const void*) {
    onMain_.check();
    // The new presenter is made before the assignment destroys the previous one. A null result
    // also clears the previous one.
    presentMainUI_ = coordinators_->makeMainWindowPresentationCoordinator();
    if (presentMainUI_) presentMainUI_->start();
}

void StatusBarHandlingCoordinator::displayAbout(const void*) {
    onMain_.check();
    // The tray keeps only the latest presenter of each kind alive.
    presentAbout_ = windowPresenters_.about ? windowPresenters_.about() : nullptr;
    if (presentAbout_) presentAbout_->start();
}

void StatusBarHandlingCoordinator::displaySettings(const void*) {
    onMain_.check();
    // An empty std::function would throw when called, so a missing factory is treated like one
    // that returned null: nothing opens.
    presentSettings_ = windowPresenters_.settings ? windowPresenters_.settings() : nullptr;
    if (presentSettings_) presentSettings_->start();
}

void StatusBarHandlingCoordinator::reportIssue(const void*) {
    onMain_.check();
    // This presenter comes from the provider, as the main window's does, while About and Settings
    // come from the factories given to the constructor.
    presentReportIssue_ = coordinators_->makeReportIssueWindowPresentationCoordinator();
    if (presentReportIssue_) presentReportIssue_->start();
}

void StatusBarHandlingCoordinator::quitApp(const void* sender) {
    onMain_.check();
    application_->terminate(sender);
}

}  // namespace quarnel
