// The add-account road with the keyboard alone, as someone without a pointer walks it: each screen takes the
// window in turn, the focus starts where typing should, Return answers the default or focused button, Tab moves
// on and Escape goes back; every control on the way has the accessible name a screen reader reads out.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/View/AddAccount/AccountAddedView.h"
#include "Authenticator/View/AddAccount/CheckYourBrowserView.h"
#include "Authenticator/View/AddAccount/EnableTouchIDView.h"
#include "Authenticator/View/AddAccount/EnterOrgURLView.h"
#include "Authenticator/View/AddAccount/SetAsDefaultAccountView.h"
#include "Authenticator/View/AddAccount/UVPrimingView.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/Texts.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "Platform/Paths.h"
#include "KeyboardDriving.h"
#include "ScreenHarness.h"
#include "UITestSupport.h"

namespace quarnel::uitest {
namespace {

// The main window's stand-in, where a key goes only to a focused widget.
class RoadWindow : public OneScreenWindow {
public:
    // A key as the window system delivers it: to the widget with the focus.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        auto* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, key, modifiers);
    }

    static QString focusName() { return focusedName(); }
};

// The names a screen reader reads for the screen's shown controls, in Tab order first, then the texts.
QStringList accessibleNames(QWidget& screen) {
    QStringList names;
    for (auto* widget : screen.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&screen)) continue;
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             (qobject_cast<QLabel*>(widget) && !static_cast<QLabel*>(widget)->text().isEmpty());
        if (!control) continue;
        auto* accessible = QAccessible::queryAccessibleInterface(widget);
        const auto name = accessible ? accessible->text(QAccessible::Name) : QString();
        EXPECT_FALSE(name.isEmpty()) << widget->objectName().toStdString() << " has no accessible name";
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty()) {
            // A button is read out as it reads on the screen.
            EXPECT_EQ(name, button->text()) << widget->objectName().toStdString();
        }
        names.append(name);
    }
    return names;
}

class KeyboardRoadTest : public ::testing::Test {
protected:
    testsupport::PrivateXdgHome home_;
    std::shared_ptr<testing::WaitingLogger> logger_ = std::make_shared<testing::WaitingLogger>();
    std::shared_ptr<testing::RecordingMetrics> metrics_ = std::make_shared<testing::RecordingMetrics>();
};

TEST_F(KeyboardRoadTest, theAddAccountRoadIsWalkedWithTheKeyboardAlone) {
    RoadWindow window;

    // The sign-in URL: the field has the focus, so the URL is typed at once and Return sends it.
    auto admin = std::make_shared<AdminConfigManager>(platform::UserDefaults::standardDomainName(),
                                                      platform::UserDefaults::standard(), logger_);
    auto orgModel = std::make_shared<EnterOrgURLViewModel>(admin, logger_, metrics_,
                                                           "file:///usr/share/quarnel/help/sign-in-url.html");
    std::vector<EnterOrgURLResult> orgResults;
    orgModel->handler = [&](EnterOrgURLResult result) { orgResults.push_back(result); };
    auto org = loadFromNib<EnterOrgURLView>(orgModel);
    ASSERT_NE(org, nullptr);
    window.show(*org);
    EXPECT_EQ(QApplication::focusWidget(), org->orgURLInputField.data());
    saveFocusedScreenshots(*org, QStringLiteral("EnterOrgURLView"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("acme.example.com"));
    RoadWindow::press(Qt::Key_Return);
    EXPECT_EQ(orgResults, std::vector{EnterOrgURLResult::next("acme.example.com")});
    // Tab reaches the next button and the help link; Escape goes back from anywhere on the screen.
    QStringList reached;
    for (int step = 0; step < 4; ++step) {
        RoadWindow::press(Qt::Key_Tab);
        reached.append(RoadWindow::focusName());
    }
    EXPECT_TRUE(reached.contains(QStringLiteral("nextButton"))) << reached.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(reached.contains(QStringLiteral("helpLinkButton"))) << reached.join(QLatin1Char(' ')).toStdString();
    RoadWindow::press(Qt::Key_Escape);
    EXPECT_EQ(orgResults.back(), EnterOrgURLResult::back());
    const auto orgNames = accessibleNames(*org);
    EXPECT_TRUE(orgNames.contains(localized("next")));

    // The browser wait: Escape is its go-back.
    auto wait = std::make_shared<CheckYourBrowserViewModel>();
    int dismissals = 0;
    wait->onDismiss = [&] { ++dismissals; };
    auto waitView = loadFromNib<CheckYourBrowserView>(wait);
    ASSERT_NE(waitView, nullptr);
    window.show(*waitView);
    saveFocusedScreenshots(*waitView, QStringLiteral("CheckYourBrowserView"));
    RoadWindow::press(Qt::Key_Escape);
    EXPECT_EQ(dismissals, 1);
    accessibleNames(*waitView);

    // The fingerprint priming: the focus starts on Next, Return takes it; Tab to Skip and Return takes Skip.
    auto priming = std::make_shared<UVPrimingViewModel>(velk::sdk::UserVerificationPolicySetting::Kind::preferred,
                                                        QStringLiteral("ann@acme.example"));
    std::vector<UVPrimingResult> primed;
    priming->handler = [&](UVPrimingResult result) { primed.push_back(result); };
    auto primingView = loadFromNib<UVPrimingView>(priming);
    ASSERT_NE(primingView, nullptr);
    window.show(*primingView);
    EXPECT_EQ(RoadWindow::focusName(), QStringLiteral("nextButton"));
    saveFocusedScreenshots(*primingView, QStringLiteral("UVPrimingView"));
    RoadWindow::press(Qt::Key_Tab);
    EXPECT_EQ(RoadWindow::focusName(), QStringLiteral("skipButton"));
    RoadWindow::press(Qt::Key_Return);
    RoadWindow::press(Qt::Key_Backtab, Qt::ShiftModifier);
    RoadWindow::press(Qt::Key_Return);
    EXPECT_EQ(primed, (std::vector{UVPrimingResult::skip, UVPrimingResult::next}));
    EXPECT_TRUE(accessibleNames(*primingView).contains(localized("skip")));

    // Enabling the fingerprint: Return enables, Escape goes back.
    auto enable = std::make_shared<EnableTouchIDViewModel>(QStringLiteral("ann@acme.example"));
    std::vector<EnableTouchIDResult> enabled;
    enable->handler = [&](EnableTouchIDResult result) { enabled.push_back(result); };
    auto enableView = loadFromNib<EnableTouchIDView>(enable);
    ASSERT_NE(enableView, nullptr);
    window.show(*enableView);
    saveFocusedScreenshots(*enableView, QStringLiteral("EnableTouchIDView"));
    RoadWindow::press(Qt::Key_Return);
    RoadWindow::press(Qt::Key_Escape);
    EXPECT_EQ(enabled, (std::vector{EnableTouchIDResult::enable, EnableTouchIDResult::back}));
    EXPECT_TRUE(accessibleNames(*enableView).contains(localized("back")));

    // The default-account question: Tab to "Set default" and Return.
    auto question = std::make_shared<SetAsDefaultAccountViewModel>(QStringLiteral("ann@acme.example"),
                                                                   QStringLiteral("acme.example.com"));
    std::vector<SetAsDefaultAccountResult> answers;
    question->handler = [&](SetAsDefaultAccountResult result) { answers.push_back(result); };
    auto questionView = loadFromNib<SetAsDefaultAccountView>(question);
    ASSERT_NE(questionView, nullptr);
    window.show(*questionView);
    for (int step = 0; step < 4 && RoadWindow::focusName() != QStringLiteral("setDefaultButton"); ++step) {
        RoadWindow::press(Qt::Key_Tab);
    }
    ASSERT_EQ(RoadWindow::focusName(), QStringLiteral("setDefaultButton"));
    saveFocusedScreenshots(*questionView, QStringLiteral("SetAsDefaultAccountView"));
    RoadWindow::press(Qt::Key_Return);
    EXPECT_EQ(answers, std::vector{SetAsDefaultAccountResult::accept});
    EXPECT_TRUE(accessibleNames(*questionView).contains(localized("setDefault")));

    // The confirmation reads its texts out.
    auto added = loadFromNib<AccountAddedView>(
        AccountAddedViewModel(QStringLiteral("ann@acme.example"), std::nullopt, std::nullopt, true, true));
    ASSERT_NE(added, nullptr);
    window.show(*added);
    saveFocusedScreenshots(*added, QStringLiteral("AccountAddedView"));
    const auto addedNames = accessibleNames(*added);
    EXPECT_TRUE(addedNames.contains(QStringLiteral("ann@acme.example"))) << addedNames.join(QLatin1Char('|')).toStdString();
}

}  // namespace
}  // namespace quarnel::uitest
