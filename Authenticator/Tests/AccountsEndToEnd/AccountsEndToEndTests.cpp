// The account screens end to end: an account enrolled at the fake org with real keys in a private home, and the
// application's own services made over that home by the composition root. The user works the real screens
// offscreen (the list, the details, the confirmation) and the flows talk to the org over TLS; the test reads the
// org's record of each exchange, the keychain and the stored records.

// The enrolled home brings the device SDK's headers, which must come before any Qt header.
#include "Authenticator/Tests/Support/EnrolledHome.h"

#include <QAbstractButton>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/AppDelegate.h"
#include "Authenticator/Coordinators/AccountFlowCoordinatorProtocols.h"
#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Authenticator/Coordinators/MainWindowProvider.h"
#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Tests/UI/ScreenHarness.h"
#include "Authenticator/View/Accounts/AccountDetailView.h"
#include "Authenticator/View/Accounts/AccountsListView.h"
#include "Authenticator/View/Accounts/ConfirmationDialog.h"
#include "Authenticator/View/WindowContentView.h"
#include "Authenticator/ViewController/MainWindowController.h"
#include "Platform/Keychain.h"
#include "Platform/LocalAuthentication.h"
#include "Platform/Testing/ScriptedUserPresenceProvider.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/AuthenticationTokenEnrollment.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::EnrolledHome;
using UserVerification = EnrolledHome::UserVerification;
using Exchange = velk::sdk::testing::Exchange;

constexpr const char* kUserId = "00u-user";

// Generous: the org is another process and the suite may run beside every other one.
constexpr auto kTimeout = 60s;

class AccountsEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { org_ = velk::sdk::testing::FakeOrg::start(velk::sdk::testing::kFakeOrgConfig); }
    static void TearDownTestSuite() { org_.reset(); }

    // Each test has a home, an enrollment and a keychain of its own at the suite's org; the process's keychain is
    // made again for the next one.
    void TearDown() override {
        listFlow_.reset();
        provider_.reset();
        home_.reset();
        platform::Keychain::setStandard(nullptr);
    }

    // Enrolls the account and makes the application's services over the home, as a launch makes them.
    void open(UserVerification userVerification) {
        platform::Keychain::setStandard(nullptr);
        home_ = std::make_unique<EnrolledHome>(userVerification, org_);
        provider_ = std::dynamic_pointer_cast<CoordinatorProvider>(AppDelegate::makeCoordinatorProvider());
        ASSERT_TRUE(provider_);
        ASSERT_FALSE(services().devicesSDK->initializeSDK(services().log).has_value());
        services().accountList->reloadAccounts();
        ASSERT_EQ(services().accountList->accounts().size(), 1u);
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
        services().mainWindow->showWindow();
        listFlow_ = provider_->makeAccountListFlowCoordinator();
        listFlow_->start();
        auto* list = waitForScreen<AccountsListView>();
        if (list) eventually([list] { return list->tableView->numberOfRows() == 1; });
        return list;
    }

    // The account's details, opened from its card in the list.
    AccountDetailView* openDetails(AccountsListView& list) {
        auto* card = list.tableView->viewAtRow(0);
        if (!card) return nullptr;
        QTest::mouseClick(card, Qt::LeftButton);
        return waitForScreen<AccountDetailView>();
    }

    // The org's exchanges with the method and a target that begins with the prefix.
    std::vector<Exchange> exchanges(const std::string& method, const std::string& prefix) const {
        std::vector<Exchange> found;
        for (auto& exchange : home_->org->records()) {
            if (exchange.method == method && exchange.target.rfind(prefix, 0) == 0) found.push_back(std::move(exchange));
        }
        return found;
    }
    std::string enrollmentPath() const { return "/idp/authenticators/" + home_->enrollmentId; }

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

    static inline std::shared_ptr<velk::sdk::testing::FakeOrg> org_;
    const std::shared_ptr<platform::ScriptedUserPresenceProvider> presence_ =
        std::make_shared<platform::ScriptedUserPresenceProvider>();
    const platform::ScopedUserPresenceProvider scopedPresence_{presence_};
    std::unique_ptr<EnrolledHome> home_;
    std::shared_ptr<CoordinatorProvider> provider_;
    std::shared_ptr<AccountListFlowCoordinatorProtocol> listFlow_;
};

TEST_F(AccountsEndToEndTest, theListAndTheDetailsShowTheEnrolledAccount) {
    open(UserVerification::off);
    auto* list = showAccountList();
    ASSERT_TRUE(list);
    const auto listImages = uitest::ScreenHarness::saveScreenshots(*list, QStringLiteral("AccountsEndToEnd-list"));
    ASSERT_EQ(listImages.size(), 2u);
    EXPECT_NE(listImages[0], listImages[1]) << "the light and the dark scheme differ";
    EXPECT_EQ(uitest::ScreenHarness::structuralProblems(*list, {}), std::vector<std::string>{});

    auto* details = openDetails(*list);
    ASSERT_TRUE(details);
    const auto detailImages = uitest::ScreenHarness::saveScreenshots(*details, QStringLiteral("AccountsEndToEnd-details"));
    ASSERT_EQ(detailImages.size(), 2u);
    EXPECT_EQ(uitest::ScreenHarness::structuralProblems(*details, {}), std::vector<std::string>{});
    const auto* email = details->findChild<QLabel*>(QStringLiteral("email"));
    ASSERT_TRUE(email);
    EXPECT_EQ(email->text(), QStringLiteral("ada@example.test"));
}

TEST_F(AccountsEndToEndTest, removingAnAccountDeletesItAtTheOrgThenOnTheDeviceAtTheFirstTry) {
    open(UserVerification::off);
    const auto enrollment = services().devicesSDK->enrollment(kUserId);
    ASSERT_TRUE(enrollment);
    const auto withTags = std::dynamic_pointer_cast<velk::sdk::AuthenticationTokenEnrollment>(enrollment);
    ASSERT_TRUE(withTags);
    std::vector<std::string> enrollmentKeys;
    for (const auto& tag : withTags->proofOfPossessionKeyTags()) {
        if (tag) enrollmentKeys.push_back(*tag);
    }
    ASSERT_FALSE(enrollmentKeys.empty());
    for (const auto& tag : enrollmentKeys) ASSERT_NE(std::ranges::count(keyTags(), tag), 0) << tag;

    auto* list = showAccountList();
    ASSERT_TRUE(list);
    auto* details = openDetails(*list);
    ASSERT_TRUE(details);
    click(*details, "removeAccountButton");
    auto* confirmation = waitForScreen<ConfirmationDialog>();
    ASSERT_TRUE(confirmation);
    click(*confirmation, "confirmationButton");

    ASSERT_TRUE(eventually([&] { return services().accountList->accounts().empty(); }));
    ASSERT_TRUE(eventually([&] { return presented<AccountsListView>() != nullptr; }))
        << "the window is back at its first screen";

    // The org: one deletion, answered, with the device's own credential (no browser sign-in was needed).
    const auto deletions = exchanges("DELETE", enrollmentPath());
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(deletions[0].status, 204);
    EXPECT_EQ(deletions[0].header("Authorization").value_or("").rfind("TKWS ", 0), 0u);
    EXPECT_TRUE(exchanges("PUT", enrollmentPath()).empty());

    // The device: the enrollment, its keys and the account's records are gone.
    EXPECT_FALSE(services().devicesSDK->enrollment(kUserId));
    for (const auto& tag : enrollmentKeys) EXPECT_EQ(std::ranges::count(keyTags(), tag), 0) << tag;
    EXPECT_FALSE(services().userDataStorage->getUser(kUserId));
    EXPECT_FALSE(services().orgStorage->getOrg(home_->orgId));

    // Read anew from the home, as at the next launch: no enrollment, no records.
    const auto orgs = std::make_shared<OrgStorageManager>();
    const auto devicesSDK = std::make_shared<DevicesSDkWrapper>(orgs);
    ASSERT_FALSE(devicesSDK->initializeSDK(services().log).has_value());
    EXPECT_FALSE(devicesSDK->enrollment(kUserId));
    EXPECT_FALSE(UserDataStorageManager().getUser(kUserId));
    EXPECT_FALSE(orgs->getOrg(home_->orgId));
}

TEST_F(AccountsEndToEndTest, turningUserVerificationOffUpdatesTheEnrollmentAtTheFirstTry) {
    open(UserVerification::on);
    ASSERT_TRUE(services().userDataStorage->getUser(kUserId)->hasUserVerificationKey);
    ASSERT_TRUE(services().devicesSDK->enrollment(kUserId)->userVerificationEnabled());
    const auto evaluationsBefore = presence_->evaluations().size();

    auto* list = showAccountList();
    ASSERT_TRUE(list);
    auto* details = openDetails(*list);
    ASSERT_TRUE(details);
    click(*details, "updateUVButton");
    auto* confirmation = waitForScreen<ConfirmationDialog>();
    ASSERT_TRUE(confirmation);
    click(*confirmation, "confirmationButton");

    ASSERT_TRUE(eventually([&] {
        const auto user = services().userDataStorage->getUser(kUserId);
        return user && !user->hasUserVerificationKey;
    }));
    ASSERT_TRUE(eventually([&] { return presented<AccountDetailView>() != nullptr; }))
        << "the flow ends on the details it started from";

    // The org: one update, answered, made with the device's own credential and registering no
    // user-verification key.
    const auto updates = exchanges("PUT", enrollmentPath());
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].status, 200);
    EXPECT_EQ(updates[0].header("Authorization").value_or("").rfind("TKWS ", 0), 0u);
    const auto request = nlohmann::json::parse(updates[0].body);
    for (const auto& method : request["methods"]) {
        EXPECT_FALSE(method.contains("keys") && method["keys"].contains("userVerification") &&
                     !method["keys"]["userVerification"].is_null())
            << method.dump();
    }
    EXPECT_TRUE(exchanges("DELETE", enrollmentPath()).empty());

    // The device: the enrollment has no user-verification key any more, and the account shown says so.
    const auto updated = services().devicesSDK->enrollment(kUserId);
    ASSERT_TRUE(updated);
    EXPECT_FALSE(updated->userVerificationEnabled());
    services().accountList->reloadAccounts();
    ASSERT_EQ(services().accountList->accounts().size(), 1u);
    EXPECT_FALSE(services().accountList->accounts()[0]->account->hasUserVerificationKey());
    EXPECT_EQ(presence_->evaluations().size(), evaluationsBefore + 1)
        << "the user is verified once, for the answer signed with the user-verification key";
}

}  // namespace
}  // namespace quarnel
