// The first account added end to end, the way a user adds it: the real screens on the main window (offscreen), the
// org's address typed into the sign-in URL field, the browser sign-in at a real OpenID provider done by Debian's
// Chromium, the enrollment with a fingerprint key at the fake org, the account-added screen, then the account in
// the list. Every screen of the road is saved for review through the screen kit's harness.

#include "Authenticator/Tests/Support/ProviderSignInOrg.h"
#include "Authenticator/Tests/Support/ApplicationDevicesSDK.h"
#include "Authenticator/Tests/Support/ApplicationStores.h"
#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/AuthenticationManager.h"
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/DevicesSDkWrapper.h"
#include "Authenticator/Manager/Health/DeviceAttributeManager.h"
#include "Authenticator/Manager/Health/DeviceHealthManager.h"
#include "Authenticator/Manager/Health/DeviceHealthStorageManager.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/Config/RemoteConfigManager.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/Manager/SyncManager.h"
#include "Authenticator/Manager/Loopback/LocalPeerCheck.h"
#include "Authenticator/Manager/Loopback/LoopbackServerManager.h"
#include "Authenticator/Manager/Loopback/LoopbackServices.h"
#include "Authenticator/Manager/Loopback/Server.h"
#include "Authenticator/Tests/Loopback/LoopbackTestSupport.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "IntegrationTests/Support/MachineSkip.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "Platform/LocalAuthentication.h"
#include "Platform/Url.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"
#include "Platform/Testing/ScriptedUserPresenceProvider.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/QuarnelBasicSignalsHelper.h"
#include "VelkDeviceSDK/Sources/VelkAuthenticator.h"
#include "VelkJWT/Tests/Validation/ValidationTestSupport.h"
#include "VelkLogger/VelkLogger.h"
#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Authenticator/Coordinators/LoopbackRequestHandler.h"
#include "Authenticator/Coordinators/MainWindowPresentationCoordinator.h"
#include "Authenticator/Coordinators/MainWindowProvider.h"
#include "Authenticator/Coordinators/RootViewCoordinatorProtocol.h"
#include "Authenticator/View/MainWindowScreenPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/Tests/UI/ScreenHarness.h"
#include "Authenticator/View/AddAccount/EnableTouchIDView.h"
#include "Authenticator/View/AddAccount/EnterOrgURLView.h"
#include "Authenticator/View/AddAccount/UVPrimingView.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/Kit/MainThreadStallWatchdog.h"
#include "Authenticator/View/Welcome/NewEnrollmentWelcomeView.h"
#include "Authenticator/View/Welcome/SignInUsingQuarnelView.h"
#include "Authenticator/View/WindowContentView.h"
#include "Authenticator/ViewController/MainWindowController.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::ProviderSignInOrg;

// The application's services as its composition root makes them, with the org's sign-in (its provider's redirect
// port) in the enrollment manager and the fingerprint reader scripted.
struct Application {
    explicit Application(const ProviderSignInOrg& org)
        : enrollmentManager(org.makeEnrollmentManager(biometrics, devicesSDK, orgs, users)),
          accounts(std::make_shared<AccountList>(enrollmentManager, users, orgs, devicesSDK, log)) {
        if (const auto failed = devicesSDK->initializeSDK(log)) throw std::runtime_error(failed->debugDescription());
        coordinators = std::make_shared<CoordinatorProvider>(CoordinatorProvider::Services{
            .application = std::make_shared<QtApplication>(),
            .mainWindow = mainWindow,
            .screens = std::make_shared<MainWindowScreenPresenter>(mainWindow),
            .authManager = std::make_shared<AuthenticationManager>(
                devicesSDK, enrollmentManager, orgs, accounts,
                AuthenticationManager::Shared::withApplicationChecks(velk::sdk::VelkAuthenticator::shared(),
                                                                     VelkConfigManager::shared(), metrics, log, users,
                                                                     userDefaults)),
            .biometricsManager = biometrics,
            .velkConfig = VelkConfigManager::shared(),
            .adminConfig = AdminConfigManager::shared(),
            .enrollmentManager = enrollmentManager,
            .userDataStorage = users,
            .orgStorage = orgs,
            .devicesSDK = devicesSDK,
            .crashReporting = nullptr,
            .settingsStorage = std::make_shared<SettingsStorageManager>(RemoteConfigManager::shared()->configCollection(),
                                                                        userDefaults, log, metrics),
            .syncManager = std::make_shared<SyncManager>(biometrics, devicesSDK, orgs, users, log),
            .userDefaults = userDefaults,
            .keychain = std::make_shared<KeychainManager>("default",
                                                          platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
                                                          EncryptionType::eceisAESGCM, std::nullopt, nullptr, log,
                                                          metrics),
            .deviceAttributeManager = std::make_shared<DeviceAttributeManager>(
                std::make_unique<velk::sdk::QuarnelBasicSignalsHelper>(std::make_shared<velk::logger::VelkLogger>()),
                biometrics, log, metrics),
            .deviceHealthManager = std::make_shared<DeviceHealthManager>(
                std::make_shared<DeviceHealthStorageManager>(log, userDefaults, false), enrollmentManager,
                std::make_shared<OrgMetadataFetcher>(VelkHttpClientWrapper::shared(), log)),
            .accountList = accounts,
            .fileLogger = nullptr,
            .log = log,
            .metricsLogger = metrics,
            .standardDefaults = platform::UserDefaults::standard(),
            // The launch and crash reporting take no part in adding an account.
            .remoteConfig = nullptr,
            .analytics = nullptr,
            .sdkFacade = velk::sdk::VelkAuthenticator::shared(),
            .crashReporter = nullptr,
        });
    }

    std::shared_ptr<velk::logger::VelkLoggerProtocol> log = Logger::shared();
    std::shared_ptr<MetricsCollectorProtocol> metrics = MetricsCollector::shared();
    std::shared_ptr<MainWindowProvider> mainWindow = std::make_shared<MainWindowProvider>();
    std::shared_ptr<UserDefaultsManager> userDefaults = testing::makeApplicationUserDefaults();
    std::shared_ptr<OrgStorageManager> orgs = std::make_shared<OrgStorageManager>(userDefaults, log, metrics);
    std::shared_ptr<UserDataStorageManager> users =
        std::make_shared<UserDataStorageManager>(userDefaults, log, metrics);
    std::shared_ptr<DevicesSDkWrapper> devicesSDK = testing::makeApplicationDevicesSDK(orgs, userDefaults);
    std::shared_ptr<BiometricsManager> biometrics =
        BiometricsManager::make(std::make_shared<platform::LAContext>(), devicesSDK,
                                BiometricsManager::Services::onThisDesktop(metrics, log));
    std::shared_ptr<EnrollmentManager> enrollmentManager;
    std::shared_ptr<AccountList> accounts;
    std::shared_ptr<CoordinatorProvider> coordinators;
};

class AccountRoadTest : public ::testing::Test {
protected:
    explicit AccountRoadTest(ProviderSignInOrg::Options options, const std::string& managedPreferences = "{}")
        : managedPreferences_((testing::writeManagedPreferences(home_.managedPreferences(), managedPreferences), 0)),
          org_(std::move(options)) {
        presence_->setBiometryType(platform::LABiometryType::touchID);
    }

    WindowContentView& screens() const { return *app_->mainWindow->windowController()->contentView; }
    std::string presentedName() const { return screens().presentedViewClassName(); }

    // Turns Qt's loop until the screen of that class is on top (bounded); answers it, or null.
    template <class View>
    View* waitForScreen(const char* name, std::chrono::seconds timeout = 120s) {
        const bool shown = QTest::qWaitFor([&] { return presentedName() == name; },
                                           static_cast<int>(std::chrono::milliseconds(timeout).count()));
        EXPECT_TRUE(shown) << "waiting for " << name << ", the window shows " << presentedName();
        return shown ? qobject_cast<View*>(screens().presented()) : nullptr;
    }

    // Runs the test's own work on the main thread outside the measurement.
    template <class Work>
    auto unmeasured(Work work) {
        const bool measuring = watchdog_.has_value();
        if (measuring) {
            keepLongestStall();
            watchdog_.reset();
        }
        struct Resume {
            std::optional<MainThreadStallWatchdog>& watchdog;
            bool measuring;
            ~Resume() {
                if (measuring) watchdog.emplace();
            }
        } resume{watchdog_, measuring};
        return work();
    }
    // The main thread's longest stall from here on, measured by the application's watchdog on Qt's loop, with the org
    // answering 2 s late (well under the 5 s its downloads wait, which a loaded machine must not reach): the
    // application never waits on it there. The test's own work on the main thread (screenshots, the org's test
    // routes, starting the browser) is left out.
    void measureStallsWithASlowOrg() {
        const auto seconds = kOrgDelay.count() / 1000;
        (void)unmeasured([&] { return org_.control("POST", "/test/delay", {{"seconds", seconds}}); });
        watchdog_.emplace();
    }
    // The longest stall of the application's own measured (its lateness less the time its main thread waited for a
    // processor), printed and held below the org's delay, which a wait on the org would last at least. The
    // application's aim is under 100 ms with slow peers (its release build); here the road's own work on the main
    // thread (each screen built from its interface file, in the sanitized debug build) takes much longer, which a
    // tighter bound would turn into a flaky failure.
    void expectNoStall(const std::string& road) {
        if (watchdog_) keepLongestStall();
        watchdog_.reset();
        std::printf("longest main-thread stall through %s with a slow org: %lld ms (%lld ms late, %lld ms of it "
                    "waiting for a processor; %lld ms on one, %lld ms blocked)\n",
                    road.c_str(), static_cast<long long>(longestStall_.own().count()),
                    static_cast<long long>(longestStall_.lateness.count()),
                    static_cast<long long>(longestStall_.runQueueDelay.count()),
                    static_cast<long long>(longestStall_.outOfWaitOnProcessor.count()),
                    static_cast<long long>(longestStall_.blocked().count()));
        EXPECT_LT(longestStall_.own(), kOrgDelay) << "the main thread waited on the org through " << road;
    }
    void keepLongestStall() {
        if (watchdog_->longestStall().own() > longestStall_.own()) longestStall_ = watchdog_->longestStall();
    }
    static constexpr std::chrono::milliseconds kOrgDelay{2000};

    // The window as it stands, saved in both schemes as "<road>-<step>".
    void screenshot(const std::string& step, const std::string& road = "addAccountRoad") {
        unmeasured([&] { saveScreenshot(step, road); });
    }
    void saveScreenshot(const std::string& step, const std::string& road) {
        QApplication::processEvents();
        auto& window = *app_->mainWindow->windowController();
        const auto images = uitest::ScreenHarness::saveScreenshots(window, QString::fromStdString(road + "-" + step));
        ASSERT_EQ(images.size(), 2u);
        EXPECT_FALSE(images.front().isNull()) << step;
    }

    static void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        button->click();
    }

    // The texts the screen's labels show.
    static std::vector<std::string> labelTexts(QWidget& screen) {
        std::vector<std::string> texts;
        for (const auto* label : screen.findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
        return texts;
    }

    // Waits for the account list to show, then for it to name the provider's user (both bounded).
    void expectTheUserListed() {
        auto* list = waitForScreen<QWidget>("AccountsListView");
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto texts = labelTexts(*list);
                return std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
                    return text.find(ProviderSignInOrg::kUserEmail) != std::string::npos;
                });
            },
            10000))
            << "the account list never named " << ProviderSignInOrg::kUserEmail;
    }

    // The one account the application holds is the provider's user at the provider's org.
    void expectTheUsersOneAccount() const {
        const auto accounts = app_->enrollmentManager->getAccounts();
        ASSERT_EQ(accounts.size(), 1u);
        EXPECT_EQ(accounts.front()->userId(), ProviderSignInOrg::kUserId);
        EXPECT_EQ(accounts.front()->orgId(), ProviderSignInOrg::kOrgId);
    }

    quarnel::testsupport::PrivateXdgHome home_;
    int managedPreferences_;  // written before any service reads them
    velk::jwt::testing::InMemoryKeychain keychain_;  // the device's keys, the records' keys, the provider's key
    std::shared_ptr<platform::ScriptedUserPresenceProvider> presence_ =
        std::make_shared<platform::ScriptedUserPresenceProvider>();
    platform::ScopedUserPresenceProvider presenceScope_{presence_};
    ProviderSignInOrg org_;
    std::unique_ptr<Application> app_ = std::make_unique<Application>(org_);
    std::optional<MainThreadStallWatchdog> watchdog_;
    MainThreadStallWatchdog::Stall longestStall_;
};

class AddAccountEndToEndTest : public AccountRoadTest {
protected:
    AddAccountEndToEndTest() : AccountRoadTest({}) {}
};

// The browser handler installed now, made to take its time before it returns, as xdg-open does while it starts a
// browser; the handler before it comes back at the end.
class SlowBrowserHandler {
public:
    static constexpr std::chrono::milliseconds kDelay{3000};

    SlowBrowserHandler() {
        auto handler = std::make_shared<platform::Workspace::Opener>();
        previous_ = platform::Workspace::setOpener([handler](const platform::Url& url) {
            std::this_thread::sleep_for(kDelay);
            return (*handler)(url);
        });
        *handler = previous_;  // nothing is opened before the test goes on
    }
    ~SlowBrowserHandler() { platform::Workspace::setOpener(previous_); }
    SlowBrowserHandler(const SlowBrowserHandler&) = delete;
    SlowBrowserHandler& operator=(const SlowBrowserHandler&) = delete;

private:
    platform::Workspace::Opener previous_;
};

TEST_F(AddAccountEndToEndTest, theFirstAccountIsAddedThroughTheBrowserWithAFingerprintKeyAndListed) {
    measureStallsWithASlowOrg();
    app_->mainWindow->showWindow();
    const auto root = app_->coordinators->makeRootViewCoordinator();
    root->start();

    auto* welcome = waitForScreen<NewEnrollmentWelcomeView>("NewEnrollmentWelcomeView");
    ASSERT_NE(welcome, nullptr);
    screenshot("1-welcome");
    click(welcome->getStartedButton);

    auto* explanation = waitForScreen<SignInUsingQuarnelView>("SignInUsingQuarnelView");
    ASSERT_NE(explanation, nullptr);
    screenshot("2-explanation");
    click(explanation->addAccountButton);

    auto* enterURL = waitForScreen<EnterOrgURLView>("EnterOrgURLView");
    ASSERT_NE(enterURL, nullptr);
    ASSERT_NE(enterURL->orgURLInputField, nullptr);
    QTest::keyClicks(enterURL->orgURLInputField, QString::fromStdString(org_.orgURL()));
    EXPECT_EQ(enterURL->orgURLInputField->text().toStdString(), org_.orgURL());
    screenshot("3-org-url-typed");
    const auto browser = unmeasured([&] { return org_.signInWithBrowser(); });
    const SlowBrowserHandler slowHandler;
    click(enterURL->nextButton);

    ASSERT_NE(waitForScreen<QWidget>("CheckYourBrowserView"), nullptr);
    screenshot("4-check-your-browser");

    auto* priming = waitForScreen<UVPrimingView>("UVPrimingView", 120s);
    ASSERT_NE(priming, nullptr) << "the browser landed on " << browser->landedOn();
    // The browser may still be closing: the wait for it is the test's own.
    const auto landedOn = unmeasured([&] { return browser->landedOn(); });
    EXPECT_EQ(landedOn.rfind(org_.provider().issuer() + OidcSDKWrapper::kSuccessPath, 0), 0u);
    screenshot("5-fingerprint-priming");
    click(priming->nextButton);

    auto* enable = waitForScreen<EnableTouchIDView>("EnableTouchIDView");
    ASSERT_NE(enable, nullptr);
    screenshot("6-enable-fingerprint");
    click(enable->enableButton);

    auto* added = waitForScreen<QWidget>("AccountAddedView", 60s);
    ASSERT_NE(added, nullptr);
    screenshot("7-account-added");
    const auto addedTexts = labelTexts(*added);
    EXPECT_NE(std::find(addedTexts.begin(), addedTexts.end(), ProviderSignInOrg::kUserEmail), addedTexts.end());

    // The screen stays its moment, then the window goes back to its first screen, which now lists the account.
    ASSERT_NO_FATAL_FAILURE(expectTheUserListed());
    screenshot("8-account-listed");
    expectNoStall("the add-account road");
    // Nor on the browser handler, which took 3 s to return.
    EXPECT_LT(longestStall_.own(), SlowBrowserHandler::kDelay);

    // The device is enrolled at the org for the user the provider signed in, with a fingerprint key.
    ASSERT_NO_FATAL_FAILURE(expectTheUsersOneAccount());
    bool enrolled = false;
    for (const auto& exchange : org_.org().records()) {
        if (exchange.method != "POST" || exchange.target != "/idp/authenticators") continue;
        enrolled = true;
        EXPECT_EQ(exchange.status, 200);
        const auto request = nlohmann::json::parse(exchange.body);
        bool fingerprintKey = false;
        for (const auto& method : request["methods"]) {
            fingerprintKey = fingerprintKey || (method.contains("keys") && method["keys"].contains("userVerification"));
        }
        EXPECT_TRUE(fingerprintKey) << exchange.body;
        EXPECT_EQ(nlohmann::json::parse(exchange.answer)["user"]["id"], ProviderSignInOrg::kUserId);
    }
    EXPECT_TRUE(enrolled);
    const auto user = app_->users->getUser(ProviderSignInOrg::kUserId);
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->hasUserVerificationKey);
}


// A sign-in challenge for an org the device has no account of, posted by a page to the loopback server with inline
// enrolment allowed, while the window shows its first screen as the application shows it: the user goes through
// the inline road (welcome, explanation, the browser sign-in, the fingerprint screens), the account is enrolled,
// the challenge, which asks for the user's consent, is answered, and "Done" on the verified screen leads to the
// account list.
class InlineRoadTest : public AccountRoadTest {
protected:
    explicit InlineRoadTest(ProviderSignInOrg::Options options)
        : AccountRoadTest(std::move(options),
                          nlohmann::json{{VelkConfigManager::kEnrollmentOptionsKey, "Enabled"}}.dump()) {}

    void startLoopbackServer() {
        server_ = std::make_shared<LoopbackServerManager>(
            std::make_shared<LoopbackRequestHandler>(app_->coordinators, app_->log),
            LoopbackServices{
                .log = app_->log,
                .metricsLogger = app_->metrics,
                .peerCheck = std::make_shared<LocalPeerCheck>(
                    std::make_unique<testing::ScriptedConsoleUser>(platform::ConsoleUserState::user(::geteuid())),
                    std::make_unique<SocketTableOwnerProvider>(), ::geteuid())},
            std::vector<std::uint16_t>{0});
        app_->coordinators->setLoopbackServer(server_);
        server_->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server_->runningServer() != nullptr; }, 20000));
    }
    void TearDown() override {
        if (!server_) return;
        if (const auto running = server_->runningServer()) running->cancel();
    }

    // The window from its first screen, kept as the application keeps it: with no account, the welcome screen.
    void presentTheWindow() {
        presentation_ = app_->coordinators->makeMainWindowPresentationCoordinator();
        ASSERT_NE(presentation_, nullptr);
        presentation_->start();
        ASSERT_NE(waitForScreen<QWidget>("NewEnrollmentWelcomeView"), nullptr);
    }

    // Has a page in Debian's Chromium post the challenge to the loopback server, as an org's sign-in page does, and
    // answers each screen that comes up the way the user goes on, saving it as "<road>-<n>-<screen>". What the
    // page read: {"status": n} or {"error": text}.
    nlohmann::json postFromPageAndGoOn(const std::string& token, const std::string& screenshots) {
        const auto script = testsupport::peerScript("loopback_page.mjs");
        const std::vector<std::string> command{"node", script.string(),
                                               std::to_string(server_->runningServer()->port()), "--challenges", token};
        auto posted = std::async(std::launch::async, [command, folder = script.parent_path()] {
            return testsupport::runCommand(command, testsupport::CommandOptions(testsupport::ErrorOutput::inherit)
                                                        .workingIn(folder)
                                                        .timingOutAfter(450s));
        });
        // What the user presses on each screen of the road.
        const std::map<std::string, QString> goOn = {{"InlineEnrollmentWelcomeView", "getStartedButton"},
                                                     {"SignInUsingQuarnelView", "addAccountButton"},
                                                     {"UVPrimingView", "nextButton"},
                                                     {"EnableTouchIDView", "enableButton"},
                                                     {"SignInConfirmationView", "confirmButton"}};
        std::string seen = presentedName();
        const auto deadline = std::chrono::steady_clock::now() + 460s;
        while (posted.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
            QTest::qWait(50);
            const auto name = presentedName();
            if (name == seen || !screens().presented()) continue;
            seen = name;
            road.push_back(name);
            screenshot(std::to_string(road.size()) + "-" + name, screenshots);
            if (const auto found = goOn.find(name); found != goOn.end()) {
                click(screens().presented()->findChild<QAbstractButton*>(found->second));
            }
        }
        const auto result = posted.get();
        const auto start = result.output.find('{');
        if (!result.succeeded() || start == std::string::npos) return {{"error", "the page failed: " + result.output}};
        return nlohmann::json::parse(result.output.substr(start))["results"][0];
    }

    // The whole road for a challenge of the org: answered 200, the account enrolled at the org that sent the
    // challenge and the answer verified by it, then "Done" on the verified screen shows the account list.
    void enrollInlineAndAnswer(const std::string& screenshots) {
        presentTheWindow();
        const auto browser = org_.signInWithBrowser();
        const auto minted = org_.mintChallenge({{"appInstanceName", "Acme Portal"}, {"userMediation", "REQUIRED"}});
        measureStallsWithASlowOrg();

        EXPECT_EQ(postFromPageAndGoOn(minted["token"], screenshots), (nlohmann::json{{"status", 200}}))
            << "the browser landed on " << browser->landedOn();
        expectNoStall("a challenge with consent and the inline add-account road");

        // The inline road: no org URL screen, the org filled in from the challenge.
        EXPECT_EQ(std::find(road.begin(), road.end(), "EnterOrgURLView"), road.end());
        for (const auto* shown : {"InlineEnrollmentWelcomeView", "SignInUsingQuarnelView", "CheckYourBrowserView",
                                  "UVPrimingView", "EnableTouchIDView", "AccountAddedView", "SignInConfirmationView"}) {
            EXPECT_NE(std::find(road.begin(), road.end(), shown), road.end()) << shown;
        }
        ASSERT_NO_FATAL_FAILURE(expectTheUsersOneAccount());

        // The org checked the answer to its challenge with PyJWT: signed by the key the device just enrolled.
        const auto verifications = org_.control("GET", "/test/verifications");
        const auto answered = std::find_if(verifications.begin(), verifications.end(), [&](const auto& verification) {
            return verification.contains("claims") && verification["claims"]["tx"] == minted["claims"]["transactionId"];
        });
        ASSERT_NE(answered, verifications.end()) << verifications.dump();
        EXPECT_EQ((*answered)["ok"], true) << answered->dump();

        auto* verified = waitForScreen<QWidget>("AccountVerifiedView");
        ASSERT_NE(verified, nullptr);
        click(verified->findChild<QAbstractButton*>(QStringLiteral("accountVerifiedButton")));
        ASSERT_NO_FATAL_FAILURE(expectTheUserListed());
        screenshot(std::to_string(road.size() + 1) + "-AccountsListView", screenshots);
    }

    std::shared_ptr<LoopbackServerManager> server_;
    std::unique_ptr<MainWindowPresentationCoordinatorProtocol> presentation_;
    std::vector<std::string> road;
};

// The org is the fake org on port 443 of a loopback address of its own.
class InlineAddAccountEndToEndTest : public InlineRoadTest {
protected:
    InlineAddAccountEndToEndTest() : InlineRoadTest({.orgHost = orgHost(), .orgPort = std::nullopt}) {}

    static const std::optional<std::string>& orgHost() {
        static const auto host = ProviderSignInOrg::freeHostForDefaultPort();
        return host;
    }

    void SetUp() override {
        if (!orgHost()) QUARNEL_SKIP_FOR_THIS_MACHINE("this process may not listen on port 443 of a loopback address");
        startLoopbackServer();
    }
};

TEST_F(InlineAddAccountEndToEndTest, aChallengeOfAnOrgWithoutAccountEnrollsInlineAndIsAnswered) {
    enrollInlineAndAnswer("inlineRoad");
    EXPECT_EQ(app_->enrollmentManager->getAccounts().front()->orgHost(), *orgHost());
}

// The org is the fake org on a port of its own (not 443) of 127.0.0.1, where the provider runs too: the challenge
// names the org by its origin, port included, and that is where the user signs in.
class InlineAddAccountOnAPortTest : public InlineRoadTest {
protected:
    InlineAddAccountOnAPortTest() : InlineRoadTest({.orgHost = "127.0.0.1", .orgPort = 0}) {}

    void SetUp() override { startLoopbackServer(); }
};

TEST_F(InlineAddAccountOnAPortTest, aChallengeOfAnOrgOnAPortOfItsOwnEnrollsAtThatOrg) {
    ASSERT_NE(platform::Url::parse(org_.orgURL())->port().value_or(443), 443) << org_.orgURL();
    enrollInlineAndAnswer("inlinePortRoad");
    // The enrolment went to the org that sent the challenge.
    const auto records = org_.org().records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& exchange) {
        return exchange.method == "POST" && exchange.target == "/idp/authenticators" && exchange.status == 200;
    }));
}
}  // namespace
}  // namespace quarnel
