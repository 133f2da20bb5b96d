/*
 * Runs the application's life from launch to quit and builds the object graph behind it. The
 * shared services come first, then the application's own over them, then the provider that holds
 * them all; the launch coordinator is made from that provider. Qt's signals, an event filter and
 * the activation hook lead into the delegate, which passes most of them on to the launch
 * coordinator. Links arrive as instance messages, wait in a queue until the launch's key check has
 * answered, and then go to the URL dispatcher. The process services must be installed before the
 * delegate is attached to the application.
 */
#include "Authenticator/AppDelegate.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Authenticator/Coordinators/LoopbackRequestHandler.h"
#include "Authenticator/Coordinators/MainWindowProvider.h"
#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/ApplicationServices.h"
#include "Authenticator/Manager/AuthenticationManager.h"
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Config/RemoteConfigManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/DevicesSDkWrapper.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Health/DeviceAttributeManager.h"
#include "Authenticator/Manager/Health/DeviceHealthManager.h"
#include "Authenticator/Manager/Health/DeviceHealthStorageManager.h"
#include "Authenticator/Manager/Loopback/LoopbackServerManager.h"
#include "Authenticator/Manager/Metrics/CrashReportingManager.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/OrgMetadataFetcher.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/Manager/SyncManager.h"
#include "Authenticator/SingleInstance.h"
#include "Authenticator/Utils/Logger.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/Kit/KitStyle.h"
#include "Authenticator/View/Kit/QtImageDecoder.h"
#include "Authenticator/View/Kit/QtMainExecutor.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/MainWindowScreenPresenter.h"
#include "Platform/Application.h"
#include "Platform/DesktopUserPresence.h"
#include "Platform/Dispatch.h"
#include "Platform/Keychain.h"
#include "Platform/LocalAuthentication.h"
#include "Platform/LocalNotificationCenter.h"
#include "Platform/UrlEventDispatcher.h"
#include "Platform/UsageReporter.h"
#include "Platform/UserDefaults.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/QuarnelBasicSignalsHelper.h"
#include "VelkLogger/VelkLogger.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

namespace {

// The crash-report question as a Qt message box: the buttons in the order given, the answer their index.
class QtCrashReportAlert final : public CrashReportAlertProtocol {
public:
    // Blocks in a nested event loop until the box is closed. With the buttons {"Send", "Not now"},
    // a click on the second one matches added[1] and the answer is 1.
    std::optional<std::size_t> runModal(const std::string& messageText, const std::string& informativeText,
                                        const std::vector<std::string>& buttons) override {
        QMessageBox box;
        box.setIcon(QMessageBox::Warning);
        // The default format guesses whether a text is rich text; plain text shows angle brackets
        // and ampersands as they were written.
        box.setTextFormat(Qt::PlainText);
        box.setText(QString::fromStdString(messageText));
        box.setInformativeText(QString::fromStdString(informativeText));
        // Qt may lay the buttons out in another order than they were added, so the answer is found
        // by comparing button pointers and not by screen position. The box owns the buttons; the
        // pointers are good for as long as the box lives.
        std::vector<QPushButton*> added;
        for (const auto& title : buttons) {
            added.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
        }
        box.exec();
        for (std::size_t index = 0; index < added.size(); ++index) {
            if (box.clickedButton() == added[index]) return index;
        }
        // None of the added buttons was the one clicked, so there is no index to answer.
        return std::nullopt;
    }
};

// Posts window-will-close for every top-level window that is about to close, as the desktop's window
// notification would; the biometrics manager cancels its lid tasks on it.
class WindowCloseFilter final : public QObject {
protected:
    // Installed on the application object, the filter sees events for every kind of object, so the
    // type and widget checks must come before the cast. The isWindow test keeps out child widgets
    // that are closed inside a window.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
            platform::LocalNotificationCenter::defaultCenter().post(platform::kWindowWillCloseNotification);
        }
        // False lets the event travel on to the window; true would swallow it and the window would
        // never close.
        return false;
    }
};

}  // namespace

AppDelegate::AppDelegate() : AppDelegate(&AppDelegate::makeCoordinatorProvider) {}

AppDelegate::AppDelegate(ProviderMaker makeProvider) : makeProvider_(std::move(makeProvider)) {}

// The activation hook holds a bare pointer to the delegate and is not guarded by alive_, so it has
// to be cleared here. A delegate that was never attached leaves the hook alone, as it may belong
// to another one. The filter is taken off only while there is still an application object to take
// it from.
AppDelegate::~AppDelegate() {
    if (attached_) platform::Application::setActivationHook(nullptr);
    if (applicationHooks_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(applicationHooks_.get());
    }
}

void AppDelegate::installProcessServices() {
    // The flows post their results to the main queue, and this executor is what runs them on Qt's
    // event loop.
    platform::MainQueue::setExecutor(std::make_shared<QtMainExecutor>());
    KitStyle::install();
    (void)installTextCatalogue();  // without it every text shows its key, which still reads
    ImageDecoderProtocol::setShared(std::make_shared<QtImageDecoder>());
    platform::setUserPresenceProvider(std::make_shared<platform::DesktopUserPresenceProvider>());
}

// The order follows the dependencies: the main window and the shared services first, then the
// managers that take them, then the provider, and last the loopback server, whose request handler
// needs the finished provider.
std::shared_ptr<CoordinatorProviderProtocol> AppDelegate::makeCoordinatorProvider() {
    // One window provider goes both to the services and to the screen presenter, so that screens
    // are pushed onto the same window that the coordinators pop them from.
    auto mainWindow = std::make_shared<MainWindowProvider>();
    const ApplicationServices services = makeApplicationServices();
    // The reporter asks its question through this alert, so the Qt box is put in place before the
    // other services are built.
    services.crashReporting->setAlert(std::make_shared<QtCrashReportAlert>());
    const auto& log = services.log;
    const auto& metricsLogger = services.metricsLogger;
    auto settingsStorage = std::make_shared<SettingsStorageManager>(services.remoteConfig->configCollection(),
                                                                    services.userDefaults, log, metricsLogger);
    auto syncManager = std::make_shared<SyncManager>(services.biometrics, services.devicesSDK, services.orgStorage,
                                                     services.userStorage, log);
    auto deviceAttributeManager = std::make_shared<DeviceAttributeManager>(
        std::make_unique<velk::sdk::QuarnelBasicSignalsHelper>(std::make_shared<velk::logger::VelkLogger>()),
        services.biometrics, log, metricsLogger);
    auto deviceHealthManager = std::make_shared<DeviceHealthManager>(
        std::make_shared<DeviceHealthStorageManager>(log, services.userDefaults, false), services.enrollmentManager,
        services.orgMetadataFetcher);

    // Designated initialisers have to follow the order in which the fields of Services are
    // declared; a new service goes in at its declared place.
    auto provider = std::make_shared<CoordinatorProvider>(CoordinatorProvider::Services{
        .application = std::make_shared<QtApplication>(),
        .mainWindow = mainWindow,
        .screens = std::make_shared<MainWindowScreenPresenter>(mainWindow),
        .authManager = services.authenticationManager,
        .biometricsManager = services.biometrics,
        .velkConfig = services.velkConfig,
        .adminConfig = services.adminConfig,
        .enrollmentManager = services.enrollmentManager,
        .userDataStorage = services.userStorage,
        .orgStorage = services.orgStorage,
        .devicesSDK = services.devicesSDK,
        .crashReporting = services.crashReporting,
        .settingsStorage = settingsStorage,
        .syncManager = syncManager,
        .userDefaults = services.userDefaults,
        .keychain = services.keychain,
        .deviceAttributeManager = deviceAttributeManager,
        .deviceHealthManager = deviceHealthManager,
        .accountList = services.accountList,
        .fileLogger = Logger::fileDestination(),
        .log = log,
        .metricsLogger = metricsLogger,
        .standardDefaults = platform::UserDefaults::standard(),
        .remoteConfig = services.remoteConfig,
        .analytics = platform::UsageReporter::shared(),
        .sdkFacade = services.sdkFacade,
        .crashReporter = services.crashReporter,
    });
    // The handler takes the provider itself, which is why the server cannot be one of the services
    // above and is set on the provider afterwards.
    auto loopbackRequestHandler = std::make_shared<LoopbackRequestHandler>(
        provider, log, ChallengeAdmission(), LoopbackRequestHandler::enrolledIn(services.accountList));
    provider->setLoopbackServer(std::make_shared<LoopbackServerManager>(
        loopbackRequestHandler,
        LoopbackServices{.log = log, .metricsLogger = metricsLogger, .peerCheck = LocalPeerCheck::system()}));
    return provider;
}

// The provider is kept once it is made. If the maker answers null, nothing is kept and the next
// call asks it again.
const std::shared_ptr<CoordinatorProviderProtocol>& AppDelegate::coordinators() {
    if (!coordinators_) coordinators_ = makeProvider_();
    return coordinators_;
}

// Needs a provider that is not null. The coordinator it makes may be null, and then the callers
// skip their step and the next call tries again.
const std::shared_ptr<AppLaunchCoordinatorProtocol>& AppDelegate::appLaunch() {
    if (!appLaunch_) appLaunch_ = coordinators()->makeAppLaunchCoordinator();
    return appLaunch_;
}

// Does nothing when there is no launch coordinator or when it has no custom-URL coordinator.
void AppDelegate::registerURLHandler() {
    const auto& launch = appLaunch();
    if (!launch) return;
    if (auto customURLs = launch->customURLs()) customURLs->install();
}

void AppDelegate::applicationWillFinishLaunching() {
    if (const auto& launch = appLaunch()) launch->willFinishLaunching();
}

// Three steps in a fixed order: the launch coordinator finishes its launch, the link receiver is
// installed, and then the links that waited are handed over, at once or after the key check.
void AppDelegate::applicationDidFinishLaunching() {
    const auto& launch = appLaunch();
    if (launch) launch->didFinishLaunching();
    // A desktop may never make a tray-only application active (no window manager, a window that was not
    // focused), so the links are taken here as well, before the ones that waited for the launch are handed on.
    registerURLHandler();
    // The links that waited go on once the launch's key check has answered: a challenge then finds the device SDK
    // set up.
    auto handOverWaitingLinks = [this, alive = std::weak_ptr(alive_)] {
        // The key check may answer after the delegate is gone, so this test comes before any
        // member is touched.
        if (!alive.lock()) return;
        // Set before the loop, so a link that arrives while the queue is being emptied is opened
        // directly and is not left behind in a queue that nobody reads again.
        launched_ = true;
        // The exchange empties the member first and the loop walks over its own list, so a handler
        // that leads back into the delegate cannot change the list under it. Links are opened in
        // the order they came.
        for (auto& url : std::exchange(pendingURLs_, {})) openURL(std::move(url));
    };
    if (launch) {
        launch->whenKeysChecked(std::move(handOverWaitingLinks));
    } else {
        // Without a launch coordinator there is no key check to wait for, so the links go on at
        // once.
        handOverWaitingLinks();
    }
}

// Another receiver, such as a browser sign-in, may have taken the links in the meantime; each
// activation takes them back.
void AppDelegate::applicationDidBecomeActive() {
    registerURLHandler();
}

// Without a launch coordinator the answer is false and the application keeps running with no
// window.
bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    const auto& launch = appLaunch();
    return launch && launch->shouldTerminateAfterLastWindowClosed();
}

// Reads the member and not appLaunch(), so that quitting before the first event does not build the
// whole object graph just to end it. The launch's work is ended before the keychain is closed,
// since that work may still use it.
void AppDelegate::applicationWillTerminate() {
    if (appLaunch_) appLaunch_->willTerminate();
    platform::Keychain::closeStandard();
    VELK_LOG_INFO(Logger::shared(), "Start Up", "Quarnel has closed its stores and quits");
}

// Must run on the main thread before the event loop starts. The will-finish step runs inside this
// call, and the did-finish step waits for the loop.
void AppDelegate::attach(QApplication& application) {
    // Qt would otherwise quit by itself with the last window; the choice belongs to the
    // lastWindowClosed handler below.
    QApplication::setQuitOnLastWindowClosed(false);
    applicationHooks_ = std::make_unique<WindowCloseFilter>();
    application.installEventFilter(applicationHooks_.get());

    applicationWillFinishLaunching();
    // Only the application's own provider type exposes its services. With any other one
    // mainWindow_ stays null and the activation hook shows no window.
    if (auto provider = std::dynamic_pointer_cast<CoordinatorProvider>(coordinators())) {
        mainWindow_ = provider->services().mainWindow;
    }

    // Every connection has the delegate's hooks object as its context, so none outlives the delegate.
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, applicationHooks_.get(),
                     [this](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) applicationDidBecomeActive();
                     });
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, applicationHooks_.get(), [this] {
        if (applicationShouldTerminateAfterLastWindowClosed()) QCoreApplication::quit();
    });
    // Tells the destructor that the activation hook is this delegate's to clear.
    attached_ = true;
    platform::Application::setActivationHook(
        [this, alive = std::weak_ptr(alive_)](platform::ApplicationActivationOptions) {
            if (mainWindow_) mainWindow_->showWindow();
            // A browser sign-in that brought the application forward has just taken the link slot for itself;
            // the links come back once it has let go of it.
            platform::DispatchQueue::main()->async([this, alive] {
                // The weak pointer is tested when the posted work runs, not when it is posted,
                // because the delegate may have gone in between.
                if (alive.lock()) registerURLHandler();
            });
        });
    // A zero timer fires once the event loop runs. The hooks object is its context, so the call is
    // dropped if the delegate is destroyed first.
    QTimer::singleShot(0, applicationHooks_.get(), [this] { applicationDidFinishLaunching(); });
}

// There are three outcomes: a request to activate is acted on or dropped, a link before the launch
// is queued, and a link after it is opened at once.
void AppDelegate::handleInstanceMessage(const std::string& message) {
    // The link itself can carry a challenge; only its length is logged.
    VELK_LOG_INFO(Logger::shared(), "Start Up",
                  message == SingleInstance::kActivateMessage
                      ? std::string("Asked to bring the window forward")
                      : "A link was handed to the application (" + std::to_string(message.size()) + " bytes)");
    if (message == SingleInstance::kActivateMessage) {
        // A request that comes before the launch is done is dropped and not queued.
        if (launched_) platform::Application::activate({platform::ApplicationActivationOptions::activateAllWindows});
        return;
    }
    if (!launched_) {
        // Two links that arrive before the key check answers are both kept here and later opened
        // first come, first served.
        pendingURLs_.push_back(message);
        return;
    }
    openURL(message);
}

// The dispatcher passes the link to whichever receiver is installed at this moment, which is why
// the callers see to it that registerURLHandler has run first.
void AppDelegate::openURL(std::string url) {
    platform::UrlEventDispatcher::dispatch(std::move(url));
}

}  // namespace quarnel
