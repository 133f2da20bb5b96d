/*
 * Checks that a group of views fills in its texts only when read from an interface file. Made
 * directly in code, a view has to show nothing; loaded through loadFromNib, its labels and buttons
 * have to carry the catalogue's texts and, for some buttons, the palette's colours. The loaded
 * views are looked up by type inside a holder widget, and the pointers found that way are usable
 * only as long as that holder lives.
 */
#include <QAbstractButton>
#include <QLabel>

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/View/Controls/ButtonCells.h"
#include "Authenticator/View/InterfaceOnly/InterfaceOnlyViews.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "TestViews.h"

namespace quarnel::uitest {

namespace {

// Every text a view shows: its labels' and buttons'.
QStringList shownTexts(const QWidget& view) {
    QStringList texts;
    // The search goes through all levels below the view but leaves out the view itself.
    for (const auto* label : view.findChildren<QLabel*>()) texts.append(label->text());
    for (const auto* button : view.findChildren<QAbstractButton*>()) texts.append(button->text());
    // A null string equals an empty one in Qt, so this drops both kinds, and an empty list means
    // that no label or button shows a text.
    texts.removeAll(QString());
    return texts;
}

// The list is kept by hand, so a new view of this kind is covered only once it is added here.
// Widgets can be neither copied nor moved, hence the pointers.
std::vector<std::unique_ptr<QWidget>> viewsMadeInCode() {
    std::vector<std::unique_ptr<QWidget>> views;
    views.push_back(std::make_unique<AccountMenuView>());
    views.push_back(std::make_unique<SmallAccountMenuView>());
    views.push_back(std::make_unique<AddAccountView>());
    views.push_back(std::make_unique<AccountNotFoundView>());
    views.push_back(std::make_unique<EnableExtraVerificationView>());
    views.push_back(std::make_unique<DeviceNotSupportedView>());
    views.push_back(std::make_unique<SettingsView>());
    return views;
}

TEST(InterfaceOnlyViewsTests, madeInCodeTheyShowNoText) {
    for (const auto& view : viewsMadeInCode()) {
        // The class name in the message tells which view failed, as the loop runs on past a
        // failure.
        EXPECT_TRUE(shownTexts(*view).isEmpty()) << view->metaObject()->className();
    }
}

TEST(InterfaceOnlyViewsTests, readFromAnInterfaceFileTheyFillTheirTexts) {
    auto holder = loadFromNib<InterfaceOnlyHolder>(0);
    // An ASSERT ends the test at once, which keeps the lines below from following a null pointer;
    // the same goes for each lookup.
    ASSERT_NE(holder, nullptr);

    const auto* menu = holder->findChild<AccountMenuView*>();
    ASSERT_NE(menu, nullptr);
    // The three leading spaces are part of the button's text, so the catalogue's text alone would
    // not match.
    EXPECT_EQ(menu->userVerificationButton->text(), QStringLiteral("   ") + localized("removeTouchID"));
    EXPECT_EQ(menu->removeAccountButton->text(), QStringLiteral("   ") + localized("deleteAccount"));
    ASSERT_NE(menu->removeAccountButtonCell(), nullptr);
    EXPECT_EQ(menu->removeAccountButtonCell()->buttonColor, &Palette::accountMenuButtonColor());
    const auto* small = holder->findChild<SmallAccountMenuView*>();
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->deleteAccountButton->text(), QStringLiteral("   ") + localized("deleteAccount"));

    const auto* add = holder->findChild<AddAccountView*>();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->addAnAccount->text(), localized("addAnAccount"));
    // This text has to survive from the interface file, while the title and the button beside it
    // get theirs from the catalogue.
    EXPECT_EQ(add->securelySignInTextField->text(), QStringLiteral("From the file")) << "not filled by code";
    EXPECT_EQ(add->addAccountButton->text(), localized("addAccount"));
    EXPECT_EQ(&add->addAccountButton->backgroundColor(), &Palette::primaryButtonBackgroundColor());

    // This view is looked up in a holder of its own, not in the one loaded above.
    auto notFoundHolder = loadFromNib<AccountNotFoundHolder>(0);
    ASSERT_NE(notFoundHolder, nullptr);
    const auto* notFound = notFoundHolder->findChild<AccountNotFoundView*>();
    ASSERT_NE(notFound, nullptr);
    EXPECT_EQ(notFound->accountNotFoundTitle->text(), localized("accountNotFound"));
    EXPECT_EQ(notFound->continueTextField->text(), localized("wouldYouLikeToContinue"));
    EXPECT_EQ(notFound->cancelButton->text(), localized("noCancel"));
    EXPECT_EQ(&notFound->cancelButton->backgroundColor(), &Palette::secondaryButtonBackgroundColor());

    const auto* extra = holder->findChild<EnableExtraVerificationView*>();
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->enableButton->text(), localized("enable"));
    EXPECT_EQ(extra->notNowButton->text(), localized("notNow"));

    const auto* unsupported = holder->findChild<DeviceNotSupportedView*>();
    ASSERT_NE(unsupported, nullptr);
    EXPECT_EQ(unsupported->deviceNotSupportedTitle->text(), localized("deviceNotSupportedTitle"));
    // The label's text holds more than the description, which sits in it as escaped HTML, so the
    // test escapes the catalogue's text in the same way and looks for it inside.
    EXPECT_TRUE(unsupported->deviceNotSupportedDescription->text().contains(
        localized("deviceNotSupportedDescription").toHtmlEscaped()));
    EXPECT_EQ(unsupported->confirmButton->text(), localized("gotIt"));

    const auto* settings = holder->findChild<SettingsView*>();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->settingsTitle->text(), localized("settings"));
    EXPECT_EQ(settings->improveTitle->text(), localized("helpImproveQuarnel"));
    EXPECT_TRUE(settings->reportingToggleButtonText->text().contains(localized("automaticallySendCrashReportsToVelk")));
    EXPECT_EQ(settings->backButton->text(), localized("back"));
    EXPECT_FALSE(settings->reportingToggleButton->isChecked()) << "the toggle gets no state from code";
}

}  // namespace
}  // namespace quarnel::uitest

