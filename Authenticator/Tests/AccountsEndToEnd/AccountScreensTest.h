#pragma once
// What the account screens' end-to-end tests share: the application's own services, made by the composition root
// over the private home the test set up, the main window's screens offscreen, the user's clicks on them and what the
// org and the keychain hold afterwards.

#include "Authenticator/Coordinators/AccountFlowCoordinatorProtocols.h"
#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/DevicesSDKWrapperProtocol.h"
#include "VelkDeviceSDK/Tests/Networking/FakeOrgTestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/AppDelegate.h"
#include "Authenticator/Coordinators/MainWindowProvider.h"
#include "Authenticator/View/Accounts/AccountDetailView.h"
#include "Authenticator/View/Accounts/AccountsListView.h"
#include "Authenticator/View/Accounts/ConfirmationDialog.h"
#include "Authenticator/View/WindowContentView.h"
#include "Authenticator/ViewController/MainWindowController.h"
#include "Platform/Keychain.h"
#include "Platform/LocalAuthentication.h"
#include "Platform/Testing/ScriptedUserPresenceProvider.h"

namespace quarnel::testing {

class AccountScreensTest : public ::testing::Test {
protected:
    // Generous: the org, the provider and the browser are other processes, and the suite may run beside every
    // other one.
    static constexpr auto kTimeout = std::chrono::seconds(90);

    // The process's keychain is made anew over each test's home.
    AccountScreensTest() { platform::Keychain::setStandard(nullptr); }
    void TearDown() override {
        listFlow_.reset();
        provider_.reset();
        platform::Keychain::setStandard(nullptr);
    }

    // The test's own work on the stores and the org, where the application does it: off the main thread, which
    // turns its loop meanwhile (the enrollment manager answers there).
    template <class Work>
    static auto offMain(Work work) {
        auto done = std::async(std::launch::async, std::move(work));
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return done.get();
    }

    // The application's services over the home, as a launch makes them, with the device SDK set up (off the main
    // thread, as the launch does it: the set-up opens the stores).
    void makeApplicationServices() {
        provider_ = std::dynamic_pointer_cast<CoordinatorProvider>(AppDelegate::makeCoordinatorProvider());
        ASSERT_TRUE(provider_);
        ASSERT_FALSE(offMain([&] { return services().devicesSDK->initializeSDK(services().log); }).has_value());
    }

    // The same services with another enrollment manager (one whose browser sign-ins go where the test says).
    void useEnrollmentManager(std::shared_ptr<EnrollmentManagerProtocol> manager) {
        auto services = provider_->services();
        services.enrollmentManager = std::move(manager);
        provider_ = std::make_shared<CoordinatorProvider>(std::move(services));
    }
    const CoordinatorProvider::Services& services() const { return provider_->services(); }

    WindowContentView& content() const {
        return *static_cast<MainWindowProvider&>(*services().mainWindow).windowController()->contentView;
    }

    // Waits, running the main queue, until the condition holds.
    static bool eventually(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, static_cast<int>(std::chrono::milliseconds(kTimeout).count()));
    }

    template <class Screen>
    Screen* presented() const {
        return qobject_cast<Screen*>(content().presented());
    }
    template <class Screen>
    Screen* waitForScreen() const {
        eventually([this] { return presented<Screen>() != nullptr; });
        return presented<Screen>();
    }

    static void click(QWidget& screen, const char* buttonName) {
        auto* button = screen.findChild<QAbstractButton*>(QString::fromLatin1(buttonName));
        ASSERT_TRUE(button) << buttonName;
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << buttonName;
        button->click();
    }

    // The main window with the account list, as the application shows it once an account exists.
    AccountsListView* showAccountList() {
        offMain([&] { services().accountList->reloadAccounts(); });
        services().mainWindow->showWindow();
        listFlow_ = provider_->makeAccountListFlowCoordinator();
        listFlow_->start();
        auto* list = waitForScreen<AccountsListView>();
        if (list) eventually([list] { return list->tableView->numberOfRows() == 1; });
        return list;
    }

    // The one account's details, opened from its card in the list.
    AccountDetailView* openDetails(AccountsListView& list) {
        auto* card = list.tableView->viewAtRow(0);
        if (!card) return nullptr;
        QTest::mouseClick(card, Qt::LeftButton);
        return waitForScreen<AccountDetailView>();
    }

    // On the account's details, opened from the list: the action's button, then the confirmation's.
    void chooseOnDetailsAndConfirm(const char* actionButton) {
        auto* list = showAccountList();
        ASSERT_TRUE(list);
        auto* details = openDetails(*list);
        ASSERT_TRUE(details);
        click(*details, actionButton);
        auto* confirmation = waitForScreen<ConfirmationDialog>();
        ASSERT_TRUE(confirmation);
        click(*confirmation, "confirmationButton");
    }

    // The org's exchanges with the method and a target that begins with the prefix.
    static std::vector<velk::sdk::testing::Exchange> exchanges(const velk::sdk::testing::FakeOrg& org,
                                                               const std::string& method, const std::string& prefix) {
        std::vector<velk::sdk::testing::Exchange> found;
        for (auto& exchange : org.records()) {
            if (exchange.method == method && exchange.target.rfind(prefix, 0) == 0) found.push_back(std::move(exchange));
        }
        return found;
    }

    // Whether an enroll or update request registers a user-verification key.
    static bool registersUserVerificationKey(const std::string& body) {
        const auto request = nlohmann::json::parse(body);
        for (const auto& method : request.value("methods", nlohmann::json::array())) {
            const auto keys = method.value("keys", nlohmann::json::object());
            if (keys.contains("userVerification") && !keys["userVerification"].is_null()) return true;
        }
        return false;
    }

    // The tags of every key in the process's keychain.
    static std::vector<std::string> keyTags() {
        platform::KeychainQuery query;
        query.itemClass = platform::kSecClassKey;
        query.matchLimit = platform::kSecMatchLimitAll;
        query.returnAttributes = true;
        std::vector<platform::KeychainItem> items;
        (void)platform::Keychain::standard()->copyMatching(query, &items);
        std::vector<std::string> tags;
        for (const auto& item : items) {
            if (item.attributes && item.attributes->applicationTag) {
                tags.push_back(platform::stringFromBytes(*item.attributes->applicationTag));
            }
        }
        return tags;
    }

    // Fingerprints are there and every check of the user passes, unless a test queues another outcome.
    const std::shared_ptr<platform::ScriptedUserPresenceProvider> presence_ =
        std::make_shared<platform::ScriptedUserPresenceProvider>();
    const platform::ScopedUserPresenceProvider scopedPresence_{presence_};
    std::shared_ptr<CoordinatorProvider> provider_;
    std::shared_ptr<AccountListFlowCoordinatorProtocol> listFlow_;
};

}  // namespace quarnel::testing
