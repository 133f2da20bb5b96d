// The first account added end to end, the way a user adds it: the real screens on the main window (offscreen), the
// org's address typed into the sign-in URL field, the browser sign-in at a real OpenID provider done by Debian's
// Chromium, the enrollment with a fingerprint key at the fake org, the account-added screen, then the account in
// the list. Every screen of the road is saved for review through the screen kit's harness.

// The device SDK's headers (through the managers') come before Qt's.
#include "Authenticator/Tests/Support/ProviderSignInOrg.h"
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
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/Manager/SyncManager.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "Platform/LocalAuthentication.h"
#include "Platform/Testing/ScriptedUserPresenceProvider.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/QuarnelBasicSignalsHelper.h"
#include "VelkJWT/Tests/Validation/ValidationTestSupport.h"
#include "VelkLogger/VelkLogger.h"
#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Authenticator/Coordinators/MainWindowProvider.h"
#include "Authenticator/Coordinators/RootViewCoordinatorProtocol.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/Tests/UI/ScreenHarness.h"
#include "Authenticator/View/AddAccount/EnableTouchIDView.h"
#include "Authenticator/View/AddAccount/EnterOrgURLView.h"
#include "Authenticator/View/AddAccount/UVPrimingView.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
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
            .authManager = std::make_shared<AuthenticationManager>(devicesSDK, enrollmentManager, orgs, accounts),
            .biometricsManager = biometrics,
            .velkConfig = VelkConfigManager::shared(),
            .enrollmentManager = enrollmentManager,
            .userDataStorage = users,
            .orgStorage = orgs,
            .devicesSDK = devicesSDK,
            .crashReporting = nullptr,
            .settingsStorage = std::make_shared<SettingsStorageManager>(),
            .syncManager = std::make_shared<SyncManager>(biometrics, devicesSDK, orgs, users, log),
            .userDefaults = userDefaults,
            .keychain = std::make_shared<KeychainManager>("default",
                                                          platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
                                                          EncryptionType::eceisAESGCM, std::nullopt),
            .deviceAttributeManager = std::make_shared<DeviceAttributeManager>(
                std::make_shared<velk::sdk::QuarnelBasicSignalsHelper>(std::make_shared<velk::logger::VelkLogger>()),
                biometrics, log, metrics),
            .deviceHealthManager = std::make_shared<DeviceHealthManager>(
                std::make_shared<DeviceHealthStorageManager>(log, userDefaults, false), enrollmentManager,
                std::make_shared<OrgMetadataFetcher>(VelkHttpClientWrapper::shared(), log)),
            .accountList = accounts,
            .fileLogger = nullptr,
            .log = log,
            .metricsLogger = metrics,
        });
    }

    std::shared_ptr<velk::logger::VelkLoggerProtocol> log = Logger::shared();
    std::shared_ptr<MetricsCollectorProtocol> metrics = MetricsCollector::shared();
    std::shared_ptr<MainWindowProvider> mainWindow = std::make_shared<MainWindowProvider>();
    std::shared_ptr<UserDefaultsManager> userDefaults = std::make_shared<UserDefaultsManager>(nullptr);
    std::shared_ptr<OrgStorageManager> orgs = std::make_shared<OrgStorageManager>(userDefaults, log, metrics);
    std::shared_ptr<UserDataStorageManager> users = std::make_shared<UserDataStorageManager>(userDefaults, log, metrics);
    std::shared_ptr<DevicesSDkWrapper> devicesSDK = std::make_shared<DevicesSDkWrapper>(orgs);
    std::shared_ptr<BiometricsManager> biometrics =
        BiometricsManager::make(std::make_shared<platform::LAContext>(), devicesSDK);
    std::shared_ptr<EnrollmentManager> enrollmentManager;
    std::shared_ptr<AccountList> accounts;
    std::shared_ptr<CoordinatorProvider> coordinators;
};

class AddAccountEndToEndTest : public ::testing::Test {
protected:
    AddAccountEndToEndTest() { presence_->setBiometryType(platform::LABiometryType::touchID); }

    WindowContentView& screens() const { return *app_->mainWindow->windowController()->contentView; }
    std::string presentedName() const { return screens().presentedViewClassName(); }

    // Turns Qt's loop until the screen of that class is on top (bounded); answers it, or null.
    template <class View>
    View* waitForScreen(const char* name, std::chrono::seconds timeout = 30s) {
        const bool shown = QTest::qWaitFor([&] { return presentedName() == name; },
                                           static_cast<int>(std::chrono::milliseconds(timeout).count()));
        EXPECT_TRUE(shown) << "waiting for " << name << ", the window shows " << presentedName();
        return shown ? qobject_cast<View*>(screens().presented()) : nullptr;
    }

    // The window as it stands, saved in both schemes as "addAccountRoad-<step>".
    void screenshot(const std::string& step) {
        QApplication::processEvents();
        auto& window = *app_->mainWindow->windowController();
        const auto images = uitest::ScreenHarness::saveScreenshots(window, QString::fromStdString("addAccountRoad-" + step));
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

    quarnel::testsupport::PrivateXdgHome home_;
    velk::jwt::testing::InMemoryKeychain keychain_;  // the device's keys, the records' keys, the provider's key
    std::shared_ptr<platform::ScriptedUserPresenceProvider> presence_ =
        std::make_shared<platform::ScriptedUserPresenceProvider>();
    platform::ScopedUserPresenceProvider presenceScope_{presence_};
    ProviderSignInOrg org_;
    std::unique_ptr<Application> app_ = std::make_unique<Application>(org_);
};

TEST_F(AddAccountEndToEndTest, theFirstAccountIsAddedThroughTheBrowserWithAFingerprintKeyAndListed) {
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
    const auto browser = org_.signInWithBrowser();
    click(enterURL->nextButton);

    ASSERT_NE(waitForScreen<QWidget>("CheckYourBrowserView"), nullptr);
    screenshot("4-check-your-browser");

    auto* priming = waitForScreen<UVPrimingView>("UVPrimingView", 120s);
    ASSERT_NE(priming, nullptr) << "the browser landed on " << browser->landedOn();
    EXPECT_EQ(browser->landedOn().rfind(org_.orgURL() + OidcSDKWrapper::kSuccessPath, 0), 0u);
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
    auto* list = waitForScreen<QWidget>("AccountsListView", 30s);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto texts = labelTexts(*list);
            return std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
                return text.find(ProviderSignInOrg::kUserEmail) != std::string::npos;
            });
        },
        10000));
    screenshot("8-account-listed");

    // The device is enrolled at the org for the user the provider signed in, with a fingerprint key.
    const auto accounts = app_->enrollmentManager->getAccounts();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts.front()->userId(), ProviderSignInOrg::kUserId);
    EXPECT_EQ(accounts.front()->orgId(), ProviderSignInOrg::kOrgId);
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

}  // namespace
}  // namespace quarnel
