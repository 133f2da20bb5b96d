/*
 * Drives the settings screen by pointer and by keyboard and checks what it shows, what it stores
 * and where it leads. The fixture's shown() builds a real view and view model over fake storage,
 * configuration, accounts and main window, and tests then read the outcome from the controls, from
 * the fakes' records and from AppearanceManager. The application object is the real one, so a
 * picked theme changes state that outlives a single view and has to be reset between tests and
 * cases. Tests that go through several cases also take a fresh private home for each.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/View/DeviceHealth/DeviceHealthView.h"
#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Settings/MainSettingsView.h"
#include "Authenticator/View/Settings/SettingsExView.h"
#include "DeviceHealthFakes.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "KeyboardDriving.h"
#include "MainWindowFakes.h"
#include "Platform/Paths.h"
#include "ScreenHarness.h"
#include "SettingsFakes.h"
#include "UITestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

class SettingsScreenTest : public ::testing::Test {
protected:
    // A test names only the fields it cares about. The defaults give a screen with the security
    // section, no managed preferences and no stored theme.
    struct Setup {
        std::optional<std::string> managed = std::nullopt;  // the administrator's preferences, JSON
        bool deviceHealth = true;
        std::size_t accounts = 1;
        std::optional<Appearance> theme = std::nullopt;  // the stored theme
    };

    // The forced scheme belongs to the process, not to the QtApplication object that set it, so a
    // temporary one can clear it. The destructor also runs after a failed ASSERT has left the test
    // body early, which keeps a dark scheme from reaching the next test.
    ~SettingsScreenTest() override { QtApplication().setAppearance(std::nullopt); }

    // Each call replaces storage_ and model_, so their records start empty and refer to the latest
    // view; window_ and healthModels_ stay and keep gathering over the whole test. The managed
    // preferences are written before the AdminConfigManager is created.
    std::unique_ptr<SettingsExView> shown(const Setup& setup) {
        if (setup.managed) testing::writeManagedPreferences(platform::managedPreferencesDirectory(), *setup.managed);
        platform::ValueDictionary stored;
        // Without a theme the key is left out altogether, which is how a user who never chose one
        // is set up.
        if (setup.theme) stored.emplace(SettingsStorageManager::kAppearanceKey, std::string(rawValue(*setup.theme)));
        storage_ = std::make_shared<uitest::FakeSettingsStorage>(std::move(stored));
        auto admin = std::make_shared<AdminConfigManager>(platform::UserDefaults::standardDomainName(),
                                                          platform::UserDefaults::standard(),
                                                          std::make_shared<velk::logger::testing::RecordingLogger>());
        // With a real QtApplication a theme picked on the screen reaches AppearanceManager, where
        // tests can read it.
        model_ = std::make_shared<SettingsViewModel>(window_, std::make_shared<QtApplication>(), storage_,
                                                     std::make_shared<uitest::FakeConfig>(setup.deviceHealth),
                                                     std::make_shared<uitest::FakeEnrollmentManager>(setup.accounts),
                                                     admin);
        auto view = std::make_unique<SettingsExView>(model_, healthModels_);
        view->resize(uitest::ScreenHarness::kMainWindowSize);
        view->show();
        // An EXPECT, because ASSERT returns without a value and cannot be used in a function that
        // returns the view.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    static bool visible(QWidget& view, const QString& objectName) {
        auto* widget = view.findChild<QWidget*>(objectName);
        // A missing widget counts as not visible. isVisibleTo also takes account of hidden parents
        // up to the view, so a button in a hidden section answers false.
        return widget && widget->isVisibleTo(&view);
    }

    // Searches all descendants of the view, so it also finds the health screen's buttons while
    // that screen is shown. The type has to fit as well as the name; the default takes push
    // buttons, radio buttons and check boxes alike.
    template <class Control = QAbstractButton>
    static Control& control(QWidget& view, const QString& objectName) {
        auto* found = view.findChild<Control*>(objectName);
        EXPECT_NE(found, nullptr) << objectName.toStdString();
        return *found;
    }

    // Declared first, so it is set up before the other members and removed after them.
    testsupport::PrivateXdgHome home_;
    std::shared_ptr<uitest::FakeMainWindow> window_ = std::make_shared<uitest::FakeMainWindow>();
    std::shared_ptr<uitest::FakeHealthModelFactory> healthModels_ = std::make_shared<uitest::FakeHealthModelFactory>();
    // Null until shown() has been called.
    std::shared_ptr<uitest::FakeSettingsStorage> storage_;
    std::shared_ptr<SettingsViewModel> model_;
};

TEST_F(SettingsScreenTest, theSecuritySectionShowsOnlyWithDeviceHealthAndAnAccount) {
    struct Case {
        bool deviceHealth;
        std::size_t accounts;
        bool security;
        QString name;
    };
    // The section needs both conditions, and the last two cases take away one each. The last case
    // has no name and is checked for visibility only, without structural checks or screenshots.
    const Case cases[] = {
        {true, 1, true, QStringLiteral("SettingsExView")},
        {false, 1, false, QStringLiteral("SettingsExView-noSecurity")},
        {true, 0, false, {}},
    };
    for (const auto& [deviceHealth, accounts, security, name] : cases) {
        testsupport::PrivateXdgHome home;
        const auto view = shown({.deviceHealth = deviceHealth, .accounts = accounts});
        // Reads as device health, then accounts: "1/0" is the case with device health but no
        // account.
        const auto where = std::to_string(deviceHealth) + "/" + std::to_string(accounts);
        for (const auto* always : {"SettingsTitle", "SettingsBackButton", "themeLightMode", "themeDarkMode",
                                   "themeSystemMode", "DiagnosticsCheckBox"}) {
            EXPECT_TRUE(visible(*view, QString::fromLatin1(always))) << where << ": " << always;
        }
        EXPECT_EQ(visible(*view, QStringLiteral("SecuritySettingsSection")), security) << where;
        EXPECT_EQ(visible(*view, QStringLiteral("ViewDeviceHealthButton")), security) << where;
        if (name.isEmpty()) continue;
        // The same keys are passed in both named cases, including those of the security section
        // when it is hidden.
        const auto problems = uitest::ScreenHarness::structuralProblems(
            *view, {QStringLiteral("settings"), QStringLiteral("back"), QStringLiteral("theme"),
                    QStringLiteral("themeLightMode"), QStringLiteral("themeDarkMode"), QStringLiteral("themeSystemMode"),
                    QStringLiteral("security"), QStringLiteral("deviceHealthViewHealth"),
                    QStringLiteral("helpImproveQuarnel"), QStringLiteral("automaticallySendCrashReportsToVelk")});
        EXPECT_TRUE(problems.empty()) << where << ": " << problems.front();
        const auto images = uitest::ScreenHarness::saveScreenshots(*view, name);
        ASSERT_EQ(images.size(), 2u);
        EXPECT_NE(images[0], images[1]);
    }
}

TEST_F(SettingsScreenTest, aManagedDiagnosticsChoiceShowsItsValueAndCannotBeChanged) {
    struct Case {
        std::optional<std::string> managed;
        bool checked;
        bool enabled;
    };
    for (const auto& [managed, checked, enabled] :
         {Case{R"({"Quarnel.ReportDiagnostics": true})", true, false},
          Case{R"({"Quarnel.ReportDiagnostics": false})", false, false}, Case{std::nullopt, false, true}}) {
        // A home for this case alone. Otherwise the preferences written for the managed cases
        // would still be there for the last one, which writes none and expects an unmanaged box.
        testsupport::PrivateXdgHome home;
        const auto view = shown({.managed = managed});
        auto& box = control<QCheckBox>(*view, QStringLiteral("DiagnosticsCheckBox"));
        const auto where = managed.value_or("unmanaged");
        EXPECT_EQ(box.isChecked(), checked) << where;
        EXPECT_EQ(box.isEnabled(), enabled) << where;
        // Clicks in the square at the left end, where the indicator is: a box 20 high is clicked
        // at (10, 10). The default would be the middle of the widget, which may lie beyond the
        // text of a wide box.
        QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(box.height() / 2, box.height() / 2));
        EXPECT_EQ(box.isChecked(), enabled ? !checked : checked) << where;
        // The storage is new for each case. The unmanaged box goes from unchecked to checked and
        // stores one true; a managed box stores nothing.
        EXPECT_EQ(storage_->toggles, enabled ? std::vector{!checked} : std::vector<bool>{}) << where;
    }
}

TEST_F(SettingsScreenTest, theHealthButtonShowsANewHealthScreenInPlaceAndBackReturnsToTheSameSettings) {
    const auto view = shown({});
    auto* settings = view->settingsView();
    // The second round shows that going back leaves the settings able to open the health screen
    // again, with another model but the same settings view.
    for (std::size_t showing = 1; showing <= 2; ++showing) {
        control(*view, QStringLiteral("ViewDeviceHealthButton")).click();
        auto* health = view->deviceHealthView();
        ASSERT_NE(health, nullptr);
        EXPECT_TRUE(health->isVisible());
        EXPECT_FALSE(settings->isVisible());
        EXPECT_EQ(health->settingsViewModel(), model_);
        EXPECT_EQ(healthModels_->made.size(), showing) << "a new model for every showing";
        // Lets the screen finish its loading before Back is clicked.
        ASSERT_TRUE(uitest::runUntil([&] { return !health->showsProgress(); }));

        // The view forgets the health screen at once, while the widget itself is deleted later;
        // the health pointer is not used after this click.
        control(*view, QStringLiteral("HealthBackButton")).click();
        EXPECT_EQ(view->deviceHealthView(), nullptr);
        EXPECT_TRUE(settings->isVisible());
        EXPECT_EQ(view->settingsView(), settings);
        EXPECT_FALSE(model_->showDeviceHealth());
        EXPECT_TRUE(window_->contentView.pops.empty()) << "back inside the settings pops nothing";
    }
    // The screen goes once its Back click has been handled (a later turn of the event loop).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // front() is the model of the first showing. The factory holds its models weakly, so an
    // expired entry means that no owner is left.
    ASSERT_TRUE(uitest::runUntil([&] { return healthModels_->made.front().expired(); }))
        << "a health screen that gave way lets its model go";

    control(*view, QStringLiteral("SettingsBackButton")).click();
    EXPECT_EQ(window_->contentView.pops, std::vector{false}) << "the header's Back leaves the settings";
}

TEST_F(SettingsScreenTest, pickingDarkTurnsTheApplicationDarkAtOnceAndStoresOnce) {
    // Fixes what the system theme resolves to, so the result does not depend on the desktop the
    // test runs on.
    AppearanceManager::shared().setDesktopScheme(ColorScheme::light);
    const auto view = shown({});
    EXPECT_TRUE(control(*view, QStringLiteral("themeSystemMode")).isChecked());
    auto& dark = control(*view, QStringLiteral("themeDarkMode"));
    // The picture takes the click as well as the indicator.
    auto* picture = dark.findChild<QLabel*>(QStringLiteral("DarkModeIcon"));
    ASSERT_NE(picture, nullptr);
    // The event is sent to the radio button, at the place where its picture lies, and not to the
    // label.
    QTest::mouseClick(&dark, Qt::LeftButton, {}, picture->geometry().center());
    EXPECT_TRUE(dark.isChecked());
    // Asked for the view, so it shows that the choice reaches the open screen without a restart or
    // a reopening.
    EXPECT_EQ(AppearanceManager::schemeFor(view.get()), ColorScheme::dark);
    EXPECT_EQ(storage_->appearances, std::vector{Appearance::DARK});
    const auto images = uitest::ScreenHarness::saveScreenshots(*view, QStringLiteral("SettingsExView-darkPicked"));

    dark.click();
    EXPECT_EQ(storage_->appearances, std::vector{Appearance::DARK}) << "picking it again stores nothing";
    // Going back to the system theme lifts the forced scheme instead of forcing light; the view
    // turns light because the desktop was set to light above.
    control(*view, QStringLiteral("themeSystemMode")).click();
    EXPECT_EQ(AppearanceManager::shared().forcedScheme(), std::nullopt);
    EXPECT_EQ(AppearanceManager::schemeFor(view.get()), ColorScheme::light);
    EXPECT_EQ(storage_->appearances, (std::vector{Appearance::DARK, Appearance::SYSTEM}));
}

// Everything the settings offer, with the keyboard alone: Tab reaches each control with its focus shown, the
// arrows pick a theme, Space and Return act, and Escape goes back from the health screen and then the settings.
TEST_F(SettingsScreenTest, everySettingIsReachedAndChangedByKeysAndEscapeGoesBack) {
    const auto view = shown({});
    // Keyboard focus belongs to the active window, so the window is activated before any key is
    // sent.
    uitest::activateWindowOf(*view);
    uitest::expectShownFocus(*view);

    // The themes are one group that Tab enters at the chosen theme; an arrow chooses the next one.
    ASSERT_TRUE(uitest::tabTo(QStringLiteral("themeSystemMode")));
    uitest::expectShownFocus(*view);
    // The themes stand in the order light, dark, system, so Left from system chooses dark.
    uitest::pressKey(Qt::Key_Left);
    EXPECT_EQ(uitest::focusedName(), QStringLiteral("themeDarkMode"));
    EXPECT_TRUE(control(*view, QStringLiteral("themeDarkMode")).isChecked());
    EXPECT_EQ(storage_->appearances, std::vector{Appearance::DARK});
    uitest::saveFocusedScreenshots(*view, QStringLiteral("SettingsExView"));

    ASSERT_TRUE(uitest::tabTo(QStringLiteral("DiagnosticsCheckBox")));
    uitest::expectShownFocus(*view);
    uitest::pressKey(Qt::Key_Space);
    // The box starts unchecked, so one Space stores a single true.
    EXPECT_EQ(storage_->toggles, std::vector{true});

    ASSERT_TRUE(uitest::tabTo(QStringLiteral("ViewDeviceHealthButton")));
    uitest::expectShownFocus(*view);
    uitest::pressKey(Qt::Key_Return);
    auto* health = view->deviceHealthView();
    ASSERT_NE(health, nullptr);
    ASSERT_TRUE(uitest::runUntil([&] { return !health->showsProgress(); }));
    uitest::expectShownFocus(*health);
    uitest::pressKey(Qt::Key_Escape);
    EXPECT_EQ(view->deviceHealthView(), nullptr);
    EXPECT_TRUE(window_->contentView.pops.empty()) << "Escape on the health screen goes back to the settings";

    // The focus must be shown on the settings again, or a keyboard user would have lost their
    // place when the health screen went.
    uitest::expectShownFocus(*view);
    uitest::pressKey(Qt::Key_Escape);
    // Escape leaves the settings with the same recorded pop as a click on the header's Back
    // button.
    EXPECT_EQ(window_->contentView.pops, std::vector{false});
}

// The theme choice is a radio group as the desktop's are: Tab enters it at the chosen theme, from either side, and
// leaves it on the next Tab; an arrow chooses the theme it moves to, applied and stored as a click is.
TEST_F(SettingsScreenTest, tabEntersTheThemesAtTheChosenOneAndTheArrowsChoose) {
    const auto buttonName = [](Appearance theme) {
        switch (theme) {
            case Appearance::LIGHT:
                return std::string("themeLightMode");
            case Appearance::DARK:
                return std::string("themeDarkMode");
            case Appearance::SYSTEM:
                return std::string("themeSystemMode");
        }
        // Reached only by a value outside the three enumerators; without it such a value would run
        // off the end of the function.
        return std::string();
    };
    // Converted to std::string so that a failed comparison prints readable text.
    const auto focused = [] { return uitest::focusedName().toStdString(); };
    struct Case {
        Appearance chosen;
        Qt::Key arrow;
        Appearance then;
        std::optional<ColorScheme> applied;  // the scheme forced on the application, none when it follows the desktop
    };
    // The first case starts at light, moves right to dark and expects dark to be forced. In the
    // last two nothing is picked, so no scheme is forced even where light is the stored theme:
    // opening the settings does not apply it.
    const Case cases[] = {
        {Appearance::LIGHT, Qt::Key_Right, Appearance::DARK, ColorScheme::dark},
        {Appearance::DARK, Qt::Key_Right, Appearance::SYSTEM, std::nullopt},
        {Appearance::DARK, Qt::Key_Left, Appearance::LIGHT, ColorScheme::light},
        {Appearance::SYSTEM, Qt::Key_Left, Appearance::DARK, ColorScheme::dark},
        // At either end the arrow leads nowhere: nothing is chosen or stored.
        {Appearance::LIGHT, Qt::Key_Left, Appearance::LIGHT, std::nullopt},
        {Appearance::SYSTEM, Qt::Key_Right, Appearance::SYSTEM, std::nullopt},
    };
    for (const auto& [chosen, arrow, then, applied] : cases) {
        testsupport::PrivateXdgHome home;
        // Clears what the case before left behind. The fourth case ends with dark forced, and the
        // fifth picks nothing and expects no forced scheme, so it would fail without this.
        QtApplication().setAppearance(std::nullopt);
        const auto view = shown({.theme = chosen});
        uitest::activateWindowOf(*view);
        const auto where = buttonName(chosen) + (arrow == Qt::Key_Left ? " Left" : " Right");

        // Back comes just before the themes in the Tab order, so the next Tab enters the group
        // from its near side.
        control(*view, QStringLiteral("SettingsBackButton")).setFocus(Qt::TabFocusReason);
        uitest::pressKey(Qt::Key_Tab);
        EXPECT_EQ(focused(), buttonName(chosen)) << where;
        uitest::pressKey(arrow);
        EXPECT_EQ(focused(), buttonName(then)) << where;
        EXPECT_TRUE(control(*view, QString::fromStdString(buttonName(then))).isChecked()) << where;
        EXPECT_EQ(model_->selectedTheme(), then) << where;
        EXPECT_EQ(AppearanceManager::shared().forcedScheme(), applied) << where;
        // A move stores exactly the theme it lands on; at either end the list stays empty.
        EXPECT_EQ(storage_->appearances, then == chosen ? std::vector<Appearance>{} : std::vector{then}) << where;

        uitest::pressKey(Qt::Key_Tab);
        EXPECT_EQ(focused(), "ViewDeviceHealthButton") << where << ": Tab leaves the group";
        // Qt reports Shift+Tab as a key of its own, Backtab, with the Shift modifier. Coming from
        // the far side it must land on the chosen theme, not simply on the last one: after light
        // and Right that is dark, not system.
        uitest::pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(focused(), buttonName(then)) << where << ": Shift+Tab enters it at the chosen theme";
    }
}

}  // namespace
}  // namespace quarnel
