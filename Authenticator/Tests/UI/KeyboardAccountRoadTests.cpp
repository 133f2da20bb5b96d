// First: see the note in the header.
#include "AccountScreensFakes.h"

// The account and sign-in roads with the keyboard alone, on the real screens in a window that has the focus as the
// user's would: every action reached by Tab, done by Return or Space, Escape where there is a back; the focused
// control always shows it; a screen reader finds a name and a role for what it can act on.
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Authenticator/View/Accounts/AccountDetailView.h"
#include "Authenticator/View/Accounts/AccountsListView.h"
#include "Authenticator/View/Accounts/ConfirmationDialog.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/SignIn/SignInConfirmationView.h"
#include "KeyboardDriving.h"
#include "Platform/UserDefaults.h"
#include "ScreenHarness.h"
#include "UITestSupport.h"

namespace quarnel::uitest {
namespace {

class KeyboardAccountRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)platform::UserDefaults::standard()->removeObjectForKey(AccountsListViewModel::kDeviceHealthDiscoverabilityKey);
    }
    void TearDown() override {
        if (listModel && !health->answered) {
            EXPECT_TRUE(runUntil([&] { return health->asked(); }));
            health->answer(false);
            QCoreApplication::processEvents();
        }
    }

    std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();
    std::shared_ptr<FixedAttributes> attributes = std::make_shared<FixedAttributes>();
    std::shared_ptr<PendingHealth> health = std::make_shared<PendingHealth>();
    std::shared_ptr<SettableAccountList> list = std::make_shared<SettableAccountList>();
    std::shared_ptr<AccountsListViewModel> listModel;
    std::shared_ptr<FixedBiometrics> biometrics = std::make_shared<FixedBiometrics>();
    std::shared_ptr<UserRecords> users = std::make_shared<UserRecords>();
};

TEST_F(KeyboardAccountRoadTest, anAccountCardOpensByReturnOrSpaceAndReadsAsAButtonNamedAfterItsAccount) {
    OneScreenWindow window;
    ItemSpec needsFingerprint;
    needsFingerprint.currentSigns = std::vector{WarningSign::requiredUVNotEnabled};
    list->set({std::make_shared<const AccountListItem>(makeItem(needsFingerprint))});
    listModel = AccountsListViewModel::make(sync, nullptr, attributes, health, list, nullptr,
                                            platform::UserDefaults::standard());
    std::vector<AccountsListAction> actions;
    listModel->setHandler([&](AccountsListAction action) { actions.push_back(std::move(action)); });
    auto view = loadFromNib<AccountsListView>(listModel);
    ASSERT_NE(view, nullptr);
    window.show(*view);
    expectShownFocus(*view);

    auto* card = qobject_cast<AccountsListTableCellView*>(view->tableView->viewAtRow(0));
    ASSERT_NE(card, nullptr);
    card->setObjectName(QStringLiteral("card"));
    ASSERT_TRUE(tabTo(QStringLiteral("card")));
    expectShownFocus(*view);
    saveFocusedScreenshots(*view, QStringLiteral("AccountsListView"));
    pressKey(Qt::Key_Return);
    pressKey(Qt::Key_Space);
    pressKey(Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(actions.size(), 3U);
    for (const auto& action : actions) EXPECT_EQ(action.kind, AccountsListAction::Kind::selectAccount);

    auto* accessible = QAccessible::queryAccessibleInterface(card);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Ada Lovelace, ada@example.com, acme.example.com"));
    EXPECT_EQ(accessible->text(QAccessible::Description), localized("accessibleWarning"));
    // A screen reader's press opens the account as a click does.
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(actions.size(), 4U);

    // The header's buttons are reached too, each with its name.
    for (const auto& [name, kind] : {std::pair{QStringLiteral("deviceHealthButton"), AccountsListAction::Kind::showDeviceHealth},
                                     std::pair{QStringLiteral("settingsButton"), AccountsListAction::Kind::showSettings},
                                     std::pair{QStringLiteral("addAccountButton"), AccountsListAction::Kind::addAccount}}) {
        ASSERT_TRUE(tabTo(name)) << name.toStdString();
        pressKey(Qt::Key_Space);
        EXPECT_EQ(actions.back().kind, kind) << name.toStdString();
    }
    EXPECT_EQ(ScreenHarness::structuralProblems(*view, {}), std::vector<std::string>{});
}

TEST_F(KeyboardAccountRoadTest, theAccountDetailsRemoveAndTurnOnTheFingerprintAndGoBackByKeys) {
    OneScreenWindow window;
    ItemSpec spec;
    spec.uvRequired = true;
    auto item = makeItem(spec);
    users->storeUser(spec.userId, item.user, nullptr);
    auto model = std::make_shared<AccountDetailViewModel>(std::move(item), biometrics, users);
    std::vector<AccountDetailAction> actions;
    model->setHandler([&](AccountDetailAction action) { actions.push_back(action); });
    auto view = loadFromNib<AccountDetailView>(model);
    ASSERT_NE(view, nullptr);
    window.show(*view);
    expectShownFocus(*view);

    ASSERT_TRUE(tabTo(QStringLiteral("removeAccountButton")));
    expectShownFocus(*view);
    saveFocusedScreenshots(*view, QStringLiteral("AccountDetailView"));
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(tabTo(QStringLiteral("updateUVButton")));
    pressKey(Qt::Key_Space);
    pressKey(Qt::Key_Escape);
    EXPECT_EQ(actions, (std::vector{AccountDetailAction::removeAccount, AccountDetailAction::updateUV,
                                    AccountDetailAction::back}));
}

// The removal's question opens on its "Not now"; Escape says not now, as the button does, and Tab reaches the
// removal, which Return does.
TEST_F(KeyboardAccountRoadTest, theRemovalsQuestionIsLeftByEscapeAndAnsweredByKeys) {
    OneScreenWindow window;
    for (const auto& [keys, expected] :
         {std::pair{std::vector{Qt::Key_Escape}, ConfirmationDialogAction::cancel},
          std::pair{std::vector{Qt::Key_Return}, ConfirmationDialogAction::cancel},
          std::pair{std::vector{Qt::Key_Tab, Qt::Key_Return}, ConfirmationDialogAction::proceed}}) {
        auto model = std::make_shared<ConfirmationDialogViewModel>(
            QImage(), localized("areYouSureYouWantToRemoveThisAccount"), QStringLiteral("ada@example.com"),
            localized("notNow"), localized("removeAccount"));
        std::vector<ConfirmationDialogAction> answers;
        model->handler = [&](ConfirmationDialogAction action) { answers.push_back(action); };
        auto dialog = loadFromNib<ConfirmationDialog>(model);
        ASSERT_NE(dialog, nullptr);
        window.show(*dialog);
        EXPECT_EQ(focusedName(), QStringLiteral("cancelButton"));
        expectShownFocus(*dialog);
        saveFocusedScreenshots(*dialog, QStringLiteral("ConfirmationDialog"));
        for (const auto key : keys) pressKey(key);
        EXPECT_EQ(answers, std::vector{expected});
    }
}

std::shared_ptr<const VelkAccount> signingAccount() {
    return std::make_shared<const VelkAccount>("u1", "Ada Lovelace", "ada@acme.example.com", true, "o1",
                                               "acme.example.com", Image(), platform::Bytes(), std::nullopt, false);
}

// The screen comes forward while the user may be typing in another window: a stray Return or Space says no, and a
// yes takes a step back to its button first.
TEST_F(KeyboardAccountRoadTest, theConsentIsAnsweredByKeysOnlyWhereTheFocusShows) {
    using Action = SignInConfirmationViewModel::Action;
    OneScreenWindow window;
    QWidget nextScreen;
    for (const auto& [keys, expected] :
         {std::pair{std::vector{Qt::Key_Return}, Action::no}, std::pair{std::vector{Qt::Key_Space}, Action::no},
          std::pair{std::vector{Qt::Key_Backtab, Qt::Key_Return}, Action::yes},
          std::pair{std::vector{Qt::Key_Backtab, Qt::Key_Space}, Action::yes}}) {
        auto model = std::make_shared<SignInConfirmationViewModel>(signingAccount(), "Mail", false, false);
        std::vector<Action> answers;
        model->handler = [&](Action action) { answers.push_back(action); };
        auto view = loadFromNib<SignInConfirmationView>(model);
        ASSERT_NE(view, nullptr);
        window.show(*view);
        // The screen opens with the focus on the no, a button the user sees, and shows it.
        EXPECT_EQ(focusedName(), QStringLiteral("denyButton"));
        expectShownFocus(*view);
        saveFocusedScreenshots(*view, QStringLiteral("SignInConfirmationView"));
        for (const auto key : keys) pressKey(key);
        EXPECT_EQ(answers, std::vector{expected});

        // With no control focused, no key answers.
        answers.clear();
        QApplication::focusWidget()->clearFocus();
        for (const auto key : {Qt::Key_Space, Qt::Key_Return}) pressKey(key);
        EXPECT_TRUE(answers.empty());
        window.show(nextScreen);
    }
}

}  // namespace
}  // namespace quarnel::uitest
