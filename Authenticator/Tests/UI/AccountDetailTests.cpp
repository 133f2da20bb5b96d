// First: see the note in the header.
#include "AccountScreensFakes.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "Authenticator/View/Accounts/AccountDetailView.h"
#include "Authenticator/View/Accounts/AccountsListView.h"
#include "Authenticator/View/Accounts/ConfirmationDialog.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "ScreenHarness.h"
#include "UITestSupport.h"

namespace quarnel::uitest {
namespace {

using velk::sdk::ServerErrorCode;

// The fixture owns the fakes, the current model and the recorded actions, while the view belongs
// to the test through load's return value. gtest builds a new fixture for each test, but within
// one test the table rows share the same store, reader and actions list.
class AccountDetailTests : public ::testing::Test {
protected:
    using Case = TouchIDState::Case;

    // Builds the item from the spec, stores its user record, hands the item to a new model and
    // shows a view on that model. A second call replaces model, so from then on the member refers
    // to the newer view's model. The result is null when the nib gives no view, which is why
    // callers assert on it first.
    std::unique_ptr<AccountDetailView> load(const ItemSpec& spec) {
        auto item = makeItem(spec);
        // The record is stored before the item is moved into the model, since item.user may not be
        // read after the move. Without a stored record, a dismissed banner would have nothing to
        // be read again.
        users->storeUser(spec.userId, item.user, nullptr);
        model = std::make_shared<AccountDetailViewModel>(std::move(item), biometrics, users);
        model->setHandler([this](AccountDetailAction action) { actions.push_back(action); });
        auto view = loadFromNib<AccountDetailView>(model);
        if (view) {
            view->resize(uitest::ScreenHarness::kMainWindowSize);
            view->show();
        }
        return view;
    }

    // Gives an empty string when no banner is up, so a comparison with a localized text fails with
    // a message instead of dereferencing null.
    static QString bannerText(const AccountDetailView& view) {
        return view.currentAlert ? view.currentAlert->viewModel().message.plainText() : QString();
    }

    std::shared_ptr<FixedBiometrics> biometrics = std::make_shared<FixedBiometrics>();
    std::shared_ptr<UserRecords> users = std::make_shared<UserRecords>();
    std::shared_ptr<AccountDetailViewModel> model;
    std::vector<AccountDetailAction> actions;
};

// Several conditions hold at once in most rows, so the table pins their priority: a reset
// enrollment, then a missing reader while verification is required, then the current signs. A
// missing reader without the requirement shows no banner, even with both signs present.
TEST_F(AccountDetailTests, theFirstMatchingWarningIsTheBanner) {
    // The required sign comes first in this list, yet the row "preferred before required" expects
    // the yellow banner of the preferred one. The screen's own priority decides, not the order of
    // the list.
    const auto both = std::vector{WarningSign::requiredUVNotEnabled, WarningSign::preferredUVNotEnabled};
    const struct {
        const char* name;
        std::optional<ServerErrorCode::Kind> error;
        Case reader;
        bool uvRequired;
        std::optional<std::vector<WarningSign>> signs;
        const char* messageKey;  // none: no banner
        const NamedColor* background;
        const char* identifier;
        bool dismissable;
    } rows[] = {
        {"reset wins over everything", ServerErrorCode::Kind::enrollmentDeleted, Case::touchIDNotSupported, true, both,
         "yourDeviceOrAccountwasInvalidatedForUseOnQuarnelToContinueUsingQuarnelOnThisDeviceReenrollThisAccount",
         &Palette::redWarningBackgroundColor(), nullptr, false},
        {"no reader, required", std::nullopt, Case::touchIDNotSupported, true, both,
         "thisDeviceDoesNotMeetYourOrganizationsSecurityRequirementsWarningMessage",
         &Palette::redWarningBackgroundColor(), "uvRequiredWarningMessage", false},
        {"no reader, not required", std::nullopt, Case::touchIDNotSupported, false, both, nullptr, nullptr, nullptr,
         false},
        {"preferred before required", std::nullopt, Case::touchIDAccessible, true, both,
         "yourDevicesTouchIDSettingsWereChanged", &Palette::yellowWarningBackgroundColor(), nullptr, true},
        {"required", std::nullopt, Case::touchIDNotAdded, true, std::vector{WarningSign::requiredUVNotEnabled},
         "yourOrganizationRequiresTouchID", &Palette::redWarningBackgroundColor(), "uvRequiredWarningMessage", false},
        {"only not supported", std::nullopt, Case::touchIDAccessible, true,
         std::vector{WarningSign::requiredUVNotSupported}, nullptr, nullptr, nullptr, false},
        {"no signs", std::nullopt, Case::touchIDAccessible, true, std::nullopt, nullptr, nullptr, nullptr, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The reader's state is set before load because the banner is checked straight after
        // loading, with no refresh in between.
        biometrics->set(row.reader);
        ItemSpec spec;
        spec.serverError = row.error;
        spec.uvRequired = row.uvRequired;
        spec.currentSigns = row.signs;
        auto view = load(spec);
        ASSERT_NE(view, nullptr);
        // Rows without a message expect no banner and stop here, so the dereference of
        // currentAlert further down is not reached with null.
        if (!row.messageKey) {
            EXPECT_EQ(view->currentAlert, nullptr);
            continue;
        }
        ASSERT_NE(view->currentAlert, nullptr);
        const auto& alert = *view->currentAlert;
        EXPECT_EQ(bannerText(*view), localized(row.messageKey));
        // This compares addresses, not colour values: the model has to point at the very palette
        // entry, and another entry with equal colours would not pass.
        EXPECT_EQ(alert.viewModel().backgroundColor, row.background);
        EXPECT_EQ(alert.messageLabel()->objectName(),
                  row.identifier ? QString::fromLatin1(row.identifier) : QStringLiteral("alertMessage"));
        // Asks whether the button is hidden inside the alert, whatever the state of the widgets
        // above it. The yellow banner is the one row that can be dismissed.
        EXPECT_EQ(alert.closeButton()->isVisibleTo(&alert), row.dismissable);
        EXPECT_EQ(alert.parentWidget(), view.get());
        EXPECT_EQ(alert.geometry().top(), 50);
    }
}

// One click runs the whole path: the store moves the preferred sign from current to ignored, the
// model reads the record again, and the remaining required sign brings up the red banner.
TEST_F(AccountDetailTests, dismissingTheYellowBannerStoresItReadsTheRecordAgainAndShowsTheRedOne) {
    ItemSpec spec;
    spec.uvRequired = true;
    spec.currentSigns = std::vector{WarningSign::preferredUVNotEnabled, WarningSign::requiredUVNotEnabled};
    auto view = load(spec);
    ASSERT_NE(view, nullptr);
    // A QPointer turns null when its widget is destroyed, so the old banner's end can be checked
    // later without holding a dangling pointer.
    QPointer<AlertOverlay> yellow = view->currentAlert.data();
    ASSERT_TRUE(yellow);
    // Loading may read the store too, so the later check asks for more reads than this count, not
    // for a fixed number.
    const int readsBefore = users->reads();

    yellow->closeButton()->click();
    EXPECT_EQ(users->ignored, std::vector{WarningSign::preferredUVNotEnabled});
    EXPECT_GT(users->reads(), readsBefore);
    // The list went in as preferred and required, and dismissing preferred erases that entry
    // alone, leaving required as its single sign.
    EXPECT_EQ(model->info().user.currentWarningSigns, std::vector{WarningSign::requiredUVNotEnabled});
    ASSERT_NE(view->currentAlert, nullptr);
    EXPECT_EQ(bannerText(*view), localized("yourOrganizationRequiresTouchID"));
    // A widget released with deleteLater lives until its DeferredDelete event is delivered, and no
    // event loop runs at this point. Sending those events by hand lets the next two checks see the
    // banners that really remain.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(yellow) << "one banner at a time";
    EXPECT_EQ(view->findChildren<AlertOverlay*>().size(), 1);

    // A record that cannot be read again leaves the row's record as it was.
    ItemSpec unreadable;
    // A separate id keeps the first account's record out of this case.
    unreadable.userId = "00u-gone";
    unreadable.currentSigns = std::vector{WarningSign::preferredUVNotEnabled};
    auto second = load(unreadable);
    // The deletion has to follow load, because load itself stores the record. After it, the click
    // finds no user, the store moves no sign, and the yellow banner's text stays.
    users->deleteUser("00u-gone");
    second->currentAlert->closeButton()->click();
    EXPECT_EQ(bannerText(*second), localized("yourDevicesTouchIDSettingsWereChanged"));
}

// Look and enablement are checked apart because they do not go together: the reset row is primary
// but disabled, the row without a key is secondary but enabled, and a key the organization
// requires gives a button that is both secondary and disabled.
TEST_F(AccountDetailTests, theUpdateButtonsTitleLookAndEnablement) {
    const auto preferred = std::vector{WarningSign::preferredUVNotEnabled};
    const struct {
        const char* name;
        std::optional<ServerErrorCode::Kind> error;
        bool hasKey;
        bool required;
        std::optional<std::vector<WarningSign>> current;
        std::optional<std::vector<WarningSign>> ignored;
        const char* titleKey;
        bool primary;
        bool enabled;
    } rows[] = {
        {"reset", ServerErrorCode::Kind::deviceDeleted, true, true, std::nullopt, std::nullopt, "reenroll", true, false},
        {"no key", std::nullopt, false, true, preferred, std::nullopt, "enableTouchID", false, true},
        {"key, no signs", std::nullopt, true, false, std::nullopt, std::nullopt, "disableTouchID", false, true},
        {"key, current preferred", std::nullopt, true, false, preferred, std::nullopt, "disableTouchID", true, true},
        {"key, ignored preferred", std::nullopt, true, false, std::nullopt, preferred, "disableTouchID", true, true},
        {"key, required by org", std::nullopt, true, true, std::nullopt, std::nullopt, "disableTouchID", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ItemSpec spec;
        spec.serverError = row.error;
        spec.hasUVKey = row.hasKey;
        spec.uvRequired = row.required;
        spec.currentSigns = row.current;
        // An ignored preferred sign still makes the button primary, so dismissing the yellow
        // banner does not take away the emphasis on the button.
        spec.ignoredSigns = row.ignored;
        auto view = load(spec);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->updateUVButton->text(), localized(row.titleKey));
        // Both sides are addresses of palette entries, as in the banner test, so the button has to
        // hold a reference to the shared entry.
        EXPECT_EQ(&view->updateUVButton->backgroundColor(), row.primary ? &Palette::primaryButtonBackgroundColor()
                                                                        : &Palette::secondaryButtonBackgroundColor());
        EXPECT_EQ(view->updateUVButton->isEnabled(), row.enabled);
    }
}

TEST_F(AccountDetailTests, aDisabledUpdateButtonStillShowsWhyOnHover) {
    ItemSpec spec;
    spec.hasUVKey = true;
    spec.uvRequired = true;
    auto view = load(spec);
    ASSERT_NE(view, nullptr);
    // The test stops here if the button is enabled, since the hover below would then say nothing
    // about the disabled case.
    ASSERT_FALSE(view->updateUVButton->isEnabled());
    EXPECT_FALSE(view->updateUVDisabledTooltip->isVisible());

    enter(*view->updateUVButton);
    EXPECT_TRUE(view->updateUVDisabledTooltip->isVisible());
    EXPECT_EQ(view->updateUVDisabledTooltipTextField->text(), localized("yourOrganizationRequiresTouchIDToRemainEnabled"));
    // The button's top left corner is mapped into the view's coordinates for the comparison.
    // QRect's bottom() is the last row inside the rectangle, so for a button at y 300 a tip ending
    // at 299 passes and one ending at 300 fails.
    EXPECT_LT(view->updateUVDisabledTooltip->geometry().bottom(),
              view->updateUVButton->mapTo(view.get(), QPoint(0, 0)).y()) << "above the button";
    leave(*view->updateUVButton);
    EXPECT_FALSE(view->updateUVDisabledTooltip->isVisible());
}

// Marker and button exclude each other, and an account that is alone in its organization gets
// neither, even when it is recorded as the default. The rows compare the recorded id with 00u-ada,
// the id ItemSpec gives when a test sets none.
TEST_F(AccountDetailTests, theDefaultMarkerButtonAndTipFollowTheOrgsDefault) {
    const struct {
        const char* name;
        int countForOrg;
        std::optional<std::string> defaultUser;
        bool marker;
        bool button;
        const char* tipKey;
    } rows[] = {
        {"the org's only account", 1, "00u-ada", false, false, nullptr},
        {"no default recorded", 2, std::nullopt, false, true, "setAsDefaultToolTip"},
        {"another account is the default", 2, "00u-bob", false, true, "setAsDefaultToolTip"},
        {"the default", 3, "00u-ada", true, false, "defaultAccountToolTip"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ItemSpec spec;
        spec.orgHost = "acme.example.com";
        spec.countForOrg = row.countForOrg;
        spec.defaultAccountUserId = row.defaultUser;
        auto view = load(spec);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->isDefaultView->isVisibleTo(view.get()), row.marker);
        EXPECT_EQ(view->setAsDefaultButton->isVisibleTo(view.get()), row.button);
        // The hover goes to the wrapper because marker and button take turns being shown, while
        // the same tip widget serves both.
        enter(*view->defaultStatusWrapper);
        EXPECT_EQ(view->defaultButtonTooltip->isVisible(), row.tipKey != nullptr);
        if (row.tipKey) {
            const auto tip = view->defaultButtonTooltipTextField->text();
            EXPECT_EQ(tip, localized(row.tipKey).replace(QStringLiteral("<orgHost>"), QStringLiteral("acme.example.com")));
            // The equality above would also hold if the catalogue text had no placeholder at all.
            // These two checks make sure that the host really appears and that no placeholder is
            // left.
            EXPECT_TRUE(tip.contains(QStringLiteral("acme.example.com")));
            EXPECT_FALSE(tip.contains(QStringLiteral("<orgHost>")));
            EXPECT_EQ(view->defaultStatusWrapper->cursorShape(), Qt::ArrowCursor);
            // The tip, shown, fits the main window with its whole text.
            const auto problems = ScreenHarness::structuralProblems(*view, {});
            // gtest evaluates the streamed part only when the check fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(problems.empty()) << problems.front();
        }
        leave(*view->defaultStatusWrapper);
        EXPECT_FALSE(view->defaultButtonTooltip->isVisible());
    }
}

TEST_F(AccountDetailTests, eachButtonSendsItsAction) {
    ItemSpec spec;
    // Two accounts and no recorded default bring up the set-as-default button. The spec also
    // leaves the update button enabled, which matters because Qt's click() does nothing on a
    // disabled button.
    spec.countForOrg = 2;
    auto view = load(spec);
    ASSERT_NE(view, nullptr);
    view->backButton->click();
    view->setAsDefaultButton->click();
    view->updateUVButton->click();
    view->removeAccountButton->click();
    // The whole list is compared, so a button that sent its action twice, or sent another button's
    // action, would fail here.
    EXPECT_EQ(actions, (std::vector{AccountDetailAction::back, AccountDetailAction::setAsDefault,
                                    AccountDetailAction::updateUV, AccountDetailAction::removeAccount}));

    // The flow records a new default and refreshes: the marker replaces the button.
    model->info().org.defaultAccountUserId = model->info().account->userId();
    // The line above only assigns to the model's data; refresh() is called before the widgets are
    // checked again.
    model->refresh();
    EXPECT_TRUE(view->isDefaultView->isVisibleTo(view.get()));
    EXPECT_FALSE(view->setAsDefaultButton->isVisibleTo(view.get()));
}

TEST_F(AccountDetailTests, theDialogAsksOverADimmedPictureAndStaysUntilItsFlowActs) {
    QWidget covered;
    covered.resize(600, 540);
    // With autoFillBackground the widget paints its palette's window colour, so the grabbed
    // picture is one plain green with red 32, green 128 and blue 32.
    covered.setAutoFillBackground(true);
    covered.setPalette(QPalette(QColor(0x20, 0x80, 0x20)));
    const QImage snapshot = covered.grab().toImage();
    auto dialogModel = std::make_shared<ConfirmationDialogViewModel>(
        snapshot, localized("areYouSureYouWantToRemoveThisAccount"), QStringLiteral("ada@example.com"),
        localized("notNow"), localized("removeAccount"));
    std::vector<ConfirmationDialogAction> answers;
    dialogModel->handler = [&](ConfirmationDialogAction action) { answers.push_back(action); };
    auto dialog = loadFromNib<ConfirmationDialog>(dialogModel);
    ASSERT_NE(dialog, nullptr);
    // The dialog gets the size of the picture it covers, 600 by 540.
    dialog->resize(600, 540);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));

    EXPECT_EQ(dialog->prompt->text(), localized("areYouSureYouWantToRemoveThisAccount"));
    EXPECT_EQ(dialog->email->text(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(&dialog->confirmationButton->backgroundColor(), &Palette::dangerButtonBackgroundColor());
    EXPECT_EQ(&dialog->cancelButton->backgroundColor(), &Palette::tertiaryButtonBackgroundColor());
    EXPECT_EQ(dialog->dimming->geometry(), dialog->rect());
    // A corner shows the picture under half-opaque light grey: lighter than the picture, still tinted by it.
    const QColor corner = dialog->grab().toImage().pixelColor(5, 5);
    EXPECT_GT(corner.red(), 0x20);
    // With a grey of 200 as an example, half opacity gives red (32 + 200) / 2 = 116 and green (128
    // + 200) / 2 = 164, which passes both checks. Without dimming red would stay at 32, and under
    // an opaque grey red and green would be equal.
    EXPECT_GT(corner.green(), corner.red());

    // Both buttons can be clicked in turn because a click only reports an answer. Closing the
    // dialog is left to whoever handles that answer.
    dialog->cancelButton->click();
    dialog->confirmationButton->click();
    EXPECT_EQ(answers, (std::vector{ConfirmationDialogAction::cancel, ConfirmationDialogAction::proceed}));
    EXPECT_TRUE(dialog->isVisible());

    const auto problems = ScreenHarness::structuralProblems(
        *dialog, {QStringLiteral("areYouSureYouWantToRemoveThisAccount"), QStringLiteral("notNow"),
                  QStringLiteral("removeAccount")});
    EXPECT_TRUE(problems.empty()) << problems.front();
    ScreenHarness::saveScreenshots(*dialog, QStringLiteral("ConfirmationDialog"));
}

TEST_F(AccountDetailTests, theDetailsAreSoundAndSavedInEachBannerState) {
    const struct {
        const char* name;
        std::optional<ServerErrorCode::Kind> error;
        Case reader;
        std::optional<std::vector<WarningSign>> signs;
    } rows[] = {
        {"none", std::nullopt, Case::touchIDAccessible, std::nullopt},
        {"reset", ServerErrorCode::Kind::enrollmentDeleted, Case::touchIDAccessible, std::nullopt},
        {"noReader", std::nullopt, Case::touchIDNotSupported, std::nullopt},
        {"yellow", std::nullopt, Case::touchIDAccessible, std::vector{WarningSign::preferredUVNotEnabled}},
        {"red", std::nullopt, Case::touchIDAccessible, std::vector{WarningSign::requiredUVNotEnabled}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        biometrics->set(row.reader);
        ItemSpec spec;
        spec.serverError = row.error;
        // The requirement stays on for all rows because a missing reader shows a banner only when
        // verification is required; otherwise noReader would look like none.
        spec.uvRequired = true;
        spec.hasUVKey = true;
        spec.countForOrg = 2;
        spec.currentSigns = row.signs;
        auto view = load(spec);
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        const auto problems = ScreenHarness::structuralProblems(
            *view, {QStringLiteral("setAsDefaultForVelkTidelock"), QStringLiteral("removeAccount"),
                    QStringLiteral("disableTouchID")});
        EXPECT_TRUE(problems.empty()) << problems.front();
        // The row's name becomes part of the screenshot's name, as in AccountDetailView-noReader,
        // so the names in this table have to stay distinct.
        ScreenHarness::saveScreenshots(*view, QStringLiteral("AccountDetailView-%1").arg(QLatin1String(row.name)));
    }
}

}  // namespace
}  // namespace quarnel::uitest
