/*
 * Checks how the settings model combines an administrator's preferences, stored values, the device
 * health configuration and the accounts, and what it stores when the user changes something.
 * Models come from make(), which replaces the storage, config, enrollments and window fakes, so
 * those members describe the latest model. The application fake lives as long as the fixture, and
 * its counters run on across the models of one test. Managed preferences are written out before
 * the manager that reads them is built, so a case that must be unmanaged needs a home without
 * them.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Config/RemoteConfigManager.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/View/Settings/SettingsViewModel.h"
#include "ConfigStore/VelkConfigCollection.h"
#include "ConfigStore/VelkVolatileConfig.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "Platform/Paths.h"
#include "MainWindowFakes.h"
#include "SettingsFakes.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using uitest::FakeSettingsStorage;
using uitest::FakeConfig;
using uitest::FakeEnrollmentManager;
using uitest::FakeApplication;
using uitest::FakeMainWindow;

class SettingsViewModelTest : public ::testing::Test {
protected:
    // The defaults describe an unmanaged user with nothing stored, device health off and a window
    // with content. Tests name only what differs, and designated initializers must keep this
    // declaration order.
    struct Setup {
        std::optional<std::string> managed = std::nullopt;  // the administrator's preferences, JSON (see write_plist.py)
        platform::ValueDictionary stored = {};
        bool deviceHealth = false;
        std::size_t accounts = 0;
        // False gives the model a null window, which is not the same case as a window without
        // content.
        bool window = true;
        // True holds the account listing open until the test calls enrollments->answer().
        bool accountsAnswerLater = false;
    };

    // Can be called repeatedly in one test. Each call puts new fakes in the members, so their
    // counts and recorded lists start afresh, while a model made earlier keeps the fakes it was
    // given.
    std::unique_ptr<SettingsViewModel> make(const Setup& setup) {
        if (setup.managed) testing::writeManagedPreferences(platform::managedPreferencesDirectory(), *setup.managed);
        storage = std::make_shared<FakeSettingsStorage>(setup.stored);
        config = std::make_shared<FakeConfig>(setup.deviceHealth);
        enrollments = std::make_shared<FakeEnrollmentManager>(setup.accounts);
        // Must be set before the model is built, because the model already asks for the accounts
        // during construction.
        enrollments->answersLater = setup.accountsAnswerLater;
        window = setup.window ? std::make_shared<FakeMainWindow>(true) : nullptr;
        auto admin = std::make_shared<AdminConfigManager>(platform::UserDefaults::standardDomainName(),
                                                          platform::UserDefaults::standard(),
                                                          std::make_shared<velk::logger::testing::RecordingLogger>());
        return std::make_unique<SettingsViewModel>(window, application, storage, config, enrollments, admin);
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    testsupport::PrivateXdgHome home_;
    std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>();
    // This and the three members below are null until make() runs.
    std::shared_ptr<FakeSettingsStorage> storage;
    std::shared_ptr<FakeConfig> config;
    std::shared_ptr<FakeEnrollmentManager> enrollments;
    std::shared_ptr<FakeMainWindow> window;
};

TEST_F(SettingsViewModelTest, anAdministratorsDiagnosticsChoiceWinsAndLocksTheBox) {
    struct Case {
        std::optional<std::string> managed;
        std::optional<bool> stored;
        bool report;
        bool canChange;
    };
    // A managed value beats the stored one in both directions and locks the box: managed false
    // over stored true reports false. Unmanaged, the stored value counts, and an absent one reads
    // as false but stays changeable.
    const Case cases[] = {
        {R"({"Quarnel.ReportDiagnostics": false})", true, false, false},
        {R"({"Quarnel.ReportDiagnostics": false})", false, false, false},
        {R"({"Quarnel.ReportDiagnostics": true})", false, true, false},
        {R"({"Quarnel.ReportDiagnostics": true})", std::nullopt, true, false},
        {std::nullopt, true, true, true},
        {std::nullopt, false, false, true},
        {std::nullopt, std::nullopt, false, true},
    };
    for (const auto& [managed, stored, report, canChange] : cases) {
        // A fresh home per case keeps the managed preferences of the first four cases away from
        // the three unmanaged ones that follow.
        testsupport::PrivateXdgHome home;
        platform::ValueDictionary values;
        // Without a stored value the key is left out altogether, which is a different input from
        // storing false.
        if (stored) values[SettingsStorageManager::kReportingEnabledKey] = platform::Value(*stored);
        const auto model = make({.managed = managed, .stored = values});
        const auto where = managed.value_or("unmanaged") + " / " + (stored ? std::to_string(*stored) : "none");
        EXPECT_EQ(model->reportDiagnostics(), report) << where;
        EXPECT_EQ(model->canChangeDiagnostics(), canChange) << where;
        // The administrator's choice is applied on reading and must not be written over the user's
        // own stored one.
        EXPECT_TRUE(storage->toggles.empty()) << where;
    }
}

TEST_F(SettingsViewModelTest, theStoredThemeIsReadExactlyAndAnythingElseIsSystem) {
    struct Case {
        std::optional<std::string> stored;
        Appearance selected;
    };
    // Matching is case sensitive: "dark" is as unknown as "Foo", and both fall back to SYSTEM just
    // as an absent value does.
    for (const auto& [stored, selected] : {Case{"DARK", Appearance::DARK}, Case{"LIGHT", Appearance::LIGHT},
                                           Case{"SYSTEM", Appearance::SYSTEM}, Case{"dark", Appearance::SYSTEM},
                                           Case{"Foo", Appearance::SYSTEM}, Case{std::nullopt, Appearance::SYSTEM}}) {
        platform::ValueDictionary values;
        if (stored) values[SettingsStorageManager::kAppearanceKey] = platform::Value(*stored);
        const auto model = make({.stored = values});
        EXPECT_EQ(model->selectedTheme(), selected) << stored.value_or("absent");
        EXPECT_EQ(application->appearanceChanges, 0) << "reading the theme does not apply it";
    }
}

TEST_F(SettingsViewModelTest, deviceHealthIsOfferedWhenEnabledAndAnAccountExists) {
    struct Case {
        bool enabled;
        std::size_t accounts;
        bool offered;
        int listings;
    };
    // The third case separates the two conditions: the feature is on, so the accounts are listed
    // once, but with none found nothing is offered.
    for (const auto& [enabled, accounts, offered, listings] :
         {Case{false, 0, false, 0}, Case{false, 1, false, 0}, Case{true, 0, false, 1}, Case{true, 1, true, 1}}) {
        const auto model = make({.deviceHealth = enabled, .accounts = accounts});
        EXPECT_EQ(model->deviceHealthEnabled(), offered) << enabled << "/" << accounts;
        EXPECT_EQ(enrollments->listings, listings) << "accounts are not asked for while device health is off";
        // The config fake is new for each case, so building the model and reading the property
        // together may ask once.
        EXPECT_EQ(config->deviceHealthQuestions, 1) << "one configuration answer (and usage event) per model";
        EXPECT_FALSE(model->showDeviceHealth());
    }
}


TEST_F(SettingsViewModelTest, deviceHealthIsOfferedOnceTheAccountsAnswerAndNotAfterTheModelHasGone) {
    auto model = make({.deviceHealth = true, .accounts = 1, .accountsAnswerLater = true});
    std::vector<bool> changes;
    QObject::connect(model.get(), &SettingsViewModel::deviceHealthEnabledChanged,
                     [&](bool enabled) { changes.push_back(enabled); });
    EXPECT_FALSE(model->deviceHealthEnabled()) << "off while the accounts are being read";
    enrollments->answer();
    EXPECT_TRUE(model->deviceHealthEnabled());
    // One signal, carrying true. The initial off state is not announced as a change.
    EXPECT_EQ(changes, std::vector<bool>{true});

    model = make({.deviceHealth = true, .accounts = 1, .accountsAnswerLater = true});
    const auto late = enrollments;
    // The listing is still open here, so its answer arrives with no model left to receive it.
    model.reset();
    late->answer();  // nothing to update: the model has gone
    EXPECT_EQ(late->listings, 1);
}

TEST_F(SettingsViewModelTest, choosingAThemeAppliesAndStoresItOnlyWhenItChanges) {
    const auto model = make({.stored = {{SettingsStorageManager::kAppearanceKey, platform::Value("SYSTEM")}}});
    QSignalSpy changes(model.get(), &SettingsViewModel::selectedThemeChanged);

    // Choosing the theme already selected neither applies nor stores it, and the later count of
    // four signals shows that it emits none either.
    model->selectTheme(Appearance::SYSTEM);
    EXPECT_EQ(application->appearanceChanges, 0);
    EXPECT_TRUE(storage->appearances.empty());

    model->selectTheme(Appearance::DARK);
    EXPECT_EQ(application->appearance(), ColorScheme::dark);
    model->selectTheme(Appearance::LIGHT);
    EXPECT_EQ(application->appearance(), ColorScheme::light);
    model->selectTheme(Appearance::DARK);
    model->selectTheme(Appearance::SYSTEM);
    EXPECT_EQ(application->appearance(), std::nullopt) << "SYSTEM follows the desktop again";
    EXPECT_EQ(application->appearanceChanges, 4);
    EXPECT_EQ(storage->appearances,
              (std::vector{Appearance::DARK, Appearance::LIGHT, Appearance::DARK, Appearance::SYSTEM}));
    EXPECT_EQ(changes.count(), 4);

    // The picker writes through the property as well.
    EXPECT_TRUE(model->setProperty("selectedTheme", QVariant::fromValue(Appearance::LIGHT)));
    // The write through the property must have the same effects as selectTheme(): the new value is
    // both readable and stored.
    EXPECT_EQ(model->selectedTheme(), Appearance::LIGHT);
    EXPECT_EQ(storage->appearances.back(), Appearance::LIGHT);
}

TEST_F(SettingsViewModelTest, theDiagnosticsBoxStoresEachChangeAndNothingElse) {
    const auto model = make({});
    QSignalSpy changes(model.get(), &SettingsViewModel::reportDiagnosticsChanged);
    model->setReportDiagnostics(false);
    EXPECT_TRUE(storage->toggles.empty()) << "the present value stores nothing";
    model->setReportDiagnostics(true);
    model->setReportDiagnostics(true);
    model->setReportDiagnostics(false);
    // Four calls leave two entries: the first false equals the initial value and the second true
    // repeats the one before.
    EXPECT_EQ(storage->toggles, (std::vector{true, false}));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_FALSE(model->reportDiagnostics());
}

TEST_F(SettingsViewModelTest, backLeavesDeviceHealthShownInsideTheSettingsWithoutAPop) {
    const auto model = make({.deviceHealth = true, .accounts = 1});
    model->openDeviceHealth();
    ASSERT_TRUE(model->showDeviceHealth());
    model->back();
    EXPECT_FALSE(model->showDeviceHealth());
    // The first back() is used up by closing device health, so the screen underneath stays.
    EXPECT_TRUE(window->contentView.pops.empty());

    // Shown on its own, device health goes back one screen, without animation.
    model->back();
    // The recorded value is the animation flag: one entry, false, means a single pop without
    // animation.
    EXPECT_EQ(window->contentView.pops, std::vector{false});
}

TEST_F(SettingsViewModelTest, theDeviceHealthLinkDoesNothingWhileDeviceHealthIsNotOffered) {
    const auto model = make({.deviceHealth = true, .accounts = 0});
    // The model itself refuses to open device health, so the guard does not depend on the link
    // being hidden.
    model->openDeviceHealth();
    EXPECT_FALSE(model->showDeviceHealth());
}

TEST_F(SettingsViewModelTest, withoutAWindowOrItsContentBackPopsNothing) {
    auto model = make({.window = false});
    model->back();
    EXPECT_FALSE(model->showDeviceHealth());

    // Here the window exists but has no content, so checking the window pointer for null is not
    // enough in back().
    auto emptyWindow = std::make_shared<FakeMainWindow>(false);
    SettingsViewModel withEmptyWindow(emptyWindow, application, storage, config, enrollments,
                                      AdminConfigManager::shared());
    withEmptyWindow.back();
    EXPECT_TRUE(emptyWindow->contentView.pops.empty());
}

}  // namespace
}  // namespace quarnel
