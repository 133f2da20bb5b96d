#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Authenticator/Coordinators/AppLaunchCoordinatorProtocol.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"

class QApplication;
class QObject;

namespace quarnel {

class MainWindowProviderProtocol;

// The application's delegate: it owns the whole object graph and hands the application's life events to the
// launch coordinator. The coordinator provider (the composition root's product) and the launch coordinator are
// made on first use and kept for the life of the process; the first event, will-finish-launching, makes both.
// Main thread.
class AppDelegate {
public:
    using ProviderMaker = std::function<std::shared_ptr<CoordinatorProviderProtocol>()>;

    // With the application's composition root.
    AppDelegate();
    // With another maker of the provider (tests).
    explicit AppDelegate(ProviderMaker makeProvider);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The process-wide services the composition root relies on: the main queue on Qt's event loop, the text
    // catalogue, the image decoder, the desktop's user-presence provider and the screens' classes. Once, after
    // the QApplication is made and before the first event.
    static void installProcessServices();

    // Builds the services shared with Gatewick, then the application's own over them, and answers the provider
    // that holds them all, with its loopback server set but not started.
    static std::shared_ptr<CoordinatorProviderProtocol> makeCoordinatorProvider();

    const std::shared_ptr<CoordinatorProviderProtocol>& coordinators();
    const std::shared_ptr<AppLaunchCoordinatorProtocol>& appLaunch();

    // Installs the launch coordinator's custom-URL coordinator as the receiver of the application's links;
    // nothing before it exists. Repeating it is harmless.
    void registerURLHandler();

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    bool applicationShouldTerminateAfterLastWindowClosed();
    // Once the event loop has ended (Quit, or a signal that asks the application to end): the launch's work in
    // flight is waited for, and the keychain's database is closed, its log written back into it.
    void applicationWillTerminate();

    // Runs the delegate on the application: will-finish now, did-finish on the event loop's first turn,
    // did-become-active whenever the application becomes active, the last-window rule when the last window
    // closes, window-will-close for every closing window, and the activation hook (shows the main window, then
    // takes the links back on the next turn).
    void attach(QApplication& application);

    // A link handed to the application (from its command line or a second start), or "activate". Links that
    // come before the launch has finished wait for it.
    void handleInstanceMessage(const std::string& message);

private:
    void openURL(std::string url);

    const ProviderMaker makeProvider_;
    std::shared_ptr<CoordinatorProviderProtocol> coordinators_;
    std::shared_ptr<AppLaunchCoordinatorProtocol> appLaunch_;
    std::shared_ptr<MainWindowProviderProtocol> mainWindow_;
    // Filters the application's events for closing windows; the context of the delegate's connections.
    std::unique_ptr<QObject> applicationHooks_;
    bool attached_ = false;
    bool launched_ = false;
    // Work posted to the event loop runs only while the delegate lives.
    const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::vector<std::string> pendingURLs_;
};

}  // namespace quarnel
