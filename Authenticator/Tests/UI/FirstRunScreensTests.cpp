// The first screen's decision and report, the welcome and explanation screens, and what they share with the
// browser wait: noticing a return into the window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMainWindow>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTranslator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Config/RemoteConfigManager.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/View/AddAccount/CheckYourBrowserView.h"
#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Welcome/FirstScreenView.h"
#include "Authenticator/View/Welcome/NewEnrollmentWelcomeView.h"
#include "Authenticator/View/Welcome/SignInUsingQuarnelView.h"
#include "Authenticator/View/WindowContentView.h"
#include "ConfigStore/VelkConfigCollection.h"
#include "ConfigStore/VelkVolatileConfig.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "Platform/Encoding.h"
#include "Platform/KeychainStatus.h"
#include "Platform/Paths.h"
#include "ScreenHarness.h"
#include "TextTestSupport.h"
#include "UITestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using uitest::boldFragments;
using uitest::RewordingTranslator;
using uitest::runUntil;
using uitest::ScreenHarness;

// How one half of the key pair answers.
enum class KeyAnswer { present, absent, failing, locked };

// A key store whose halves answer as scripted and that records which halves were asked for. A failure is thrown
// the way the keychain manager throws it: its keychain status as the underlying error.
class FakeKeychain : public AppKeyLookupProtocol {
public:
    // The map is keyed by isPublic, so false selects the private half's answer and true the public
    // half's.
    FakeKeychain(KeyAnswer privateHalf, KeyAnswer publicHalf) : answers_{{false, privateHalf}, {true, publicHalf}} {}

    // Answers from the script alone: a key, nothing, or an exception. The two failing answers
    // differ only in the status they carry, which is what lets the model tell a broken key from a
    // locked keychain.
    std::optional<platform::KeyRef> retrieveExistingKey(bool isPublic) override {
        // Recorded before the answer is chosen, so a lookup that throws is counted too.
        lookups.push_back(isPublic);
        switch (answers_.at(isPublic)) {
            case KeyAnswer::present:
                return key();
            case KeyAnswer::absent:
                return std::nullopt;
            case KeyAnswer::failing:
                throw failure(platform::errSecDecode);
            case KeyAnswer::locked:
                throw failure(platform::errSecInteractionNotAllowed);
        }
        // Each enumerator above returns or throws, so this is reached only by a value outside the
        // enumeration.
        return std::nullopt;
    }

    // The first-screen tests compare this list whole, so both the order and the number of lookups
    // matter.
    std::vector<bool> lookups;  // isPublic of each lookup, in order

private:
    // The status goes in twice: as text in the message and as the underlying error object, from
    // which code can read it without parsing the message.
    static VelkEncryptionError failure(platform::OSStatus status) {
        return VelkEncryptionError::keyGenerationFailed(
            "Failed to find the key in keychain. OSStatus " + std::to_string(status), -1,
            std::make_shared<platform::Error>(platform::keychainStatusError(status)));
    }
    // The P-256 base point as a public key: the value is never looked at, only that a key came back.
    static platform::KeyRef key() {
        // Both halves hand out this same public key, so a test must not use it to tell the private
        // half from the public one.
        const auto point = platform::encoding::hexDecode(
            "046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
            "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5");
        return platform::KeyRef::createWithData(*point, platform::kSecAttrKeyTypeECSECPrimeRandom,
                                                platform::kSecAttrKeyClassPublic)
            .value();
    }

    std::map<bool, KeyAnswer> answers_;
};

// Settings in which only the corrupted-keys switch varies; the other answers are fixed. The
// explanation screen takes it too, with the switch off.
class RemediationConfig : public VelkConfigManagerProtocol {
public:
    explicit RemediationConfig(bool remediation) : remediation_(remediation) {}
    bool isLoopbackEnabled() override { return true; }
    std::vector<platform::Bytes> readEdrConfig() override { return {}; }
    bool isInlineEnrollmentEnabled(velk::sdk::UserVerificationChallengeRequirement) override { return false; }
    bool isDeviceHealthEnabled() override { return false; }
    bool isCorruptedKeysRemediationEnabled() override { return remediation_; }

private:
    bool remediation_;
};

// Lists a number of accounts; the first screen only counts them.
class FakeAccountList : public AccountListProtocol {
public:
    explicit FakeAccountList(std::size_t count) : count_(count) {}
    AccountListItems accounts() const override { return AccountListItems(count_); }
    void reloadAccounts() override {}

private:
    std::size_t count_;
};

// A first-screen model over scripted keys, switch and account count, with each reported screen
// collected in order. The handler keeps a pointer to the fixture, so the fixture must not be
// copied or moved, and must outlive any use of the model that can report.
struct FirstScreenFixture {
    FirstScreenFixture(KeyAnswer privateHalf, KeyAnswer publicHalf, bool remediation, std::size_t accounts)
        : keys(std::make_shared<FakeKeychain>(privateHalf, publicHalf)),
          model(std::make_shared<FirstScreenViewModel>(keys, std::make_shared<RemediationConfig>(remediation),
                                                       std::make_shared<FakeAccountList>(accounts))) {
        model->handler = [this](FirstScreenViewModel::Action action) { reports.push_back(action.present); };
    }

    // Declared before the model because members are initialized in declaration order and the model
    // is built from it.
    std::shared_ptr<FakeKeychain> keys;
    std::shared_ptr<FirstScreenViewModel> model;
    std::vector<FirstScreenContent> reports;
};

// Runs 36 cases: six pairs of key answers, for both positions of the switch and for zero, one and
// two accounts. Each case checks the decision, the lookups made for it and what is reported.
TEST(FirstScreen, theStoredKeysTheRemediationSwitchAndTheAccountsDecide) {
    using C = FirstScreenContent;
    struct Case {
        KeyAnswer privateHalf;
        KeyAnswer publicHalf;
        bool remediation;
        std::size_t accounts;
        // Empty means that no decision can be made, and then nothing may be reported either.
        std::optional<C> expected;
        std::vector<bool> lookups;
    };
    // The private half is asked for first; the public half follows only if the first lookup did
    // not throw.
    const std::vector<bool> both{false, true};
    const std::vector<bool> privateOnly{false};
    std::vector<Case> cases;
    for (const bool remediation : {false, true}) {
        for (const std::size_t accounts : {0u, 1u, 2u}) {
            // The screen when the keys give no cause for concern: with 0 accounts welcome, with 1
            // or 2 the list.
            const C regular = accounts == 0 ? C::welcome : C::list;
            // A failing key leads to the corruption screen only with the switch on, and then the
            // account count no longer matters. With two accounts, for example, the result is
            // corruption with the switch on and list with it off.
            const C onFailure = remediation ? C::corruption : regular;
            cases.push_back({KeyAnswer::present, KeyAnswer::present, remediation, accounts, regular, both});
            // Missing keys are not corrupted keys: the result is the same as with both present,
            // and the public half is still looked up after an empty private answer.
            cases.push_back({KeyAnswer::absent, KeyAnswer::absent, remediation, accounts, regular, both});
            // No public-key read after a failed private one.
            cases.push_back({KeyAnswer::failing, KeyAnswer::present, remediation, accounts, onFailure, privateOnly});
            cases.push_back({KeyAnswer::present, KeyAnswer::failing, remediation, accounts, onFailure, both});
            // A locked keychain says nothing about the keys: no decision, whatever the switch.
            cases.push_back({KeyAnswer::locked, KeyAnswer::present, remediation, accounts, std::nullopt, privateOnly});
            // Here the private key was read and only the public lookup found the keychain locked.
            // That alone is enough to withhold the decision, so one good half does not count.
            cases.push_back({KeyAnswer::present, KeyAnswer::locked, remediation, accounts, std::nullopt, both});
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "keys " << int(c.privateHalf) << "/" << int(c.publicHalf)
                                          << " remediation " << c.remediation << " accounts " << c.accounts);
        // A new fixture for each case, because lookups and reports accumulate.
        FirstScreenFixture fixture(c.privateHalf, c.publicHalf, c.remediation, c.accounts);
        EXPECT_EQ(fixture.model->content(), c.expected);
        EXPECT_EQ(fixture.keys->lookups, c.lookups);
        fixture.model->present();
        // present() reports exactly once when there is a decision. Without one the list stays
        // empty, rather than holding some default screen.
        EXPECT_EQ(fixture.reports, c.expected ? std::vector<C>{*c.expected} : std::vector<C>{});
        // Never cached: every read asks the keychain again.
        EXPECT_EQ(fixture.keys->lookups.size(), 2 * c.lookups.size());
    }
}

// The view decides when it is given a parent, which is why the test only moves views in and out of
// a window that it never shows.
TEST(FirstScreen, reportsInALaterTurnOfTheMainQueueAndNotAfterLeaving) {
    QWidget window;
    {
        FirstScreenFixture fixture(KeyAnswer::present, KeyAnswer::present, false, 1);
        auto* view = new FirstScreenView(fixture.model);
        view->setParent(&window);
        EXPECT_TRUE(fixture.reports.empty());  // never inside the move itself
        // Waiting here gives the main queue its turn; the report cannot be expected before that.
        ASSERT_TRUE(runUntil([&] { return !fixture.reports.empty(); }));
        EXPECT_EQ(fixture.reports, std::vector{FirstScreenContent::list});

        // Back into the window: decided again.
        view->setParent(nullptr);
        // The second entry adds a second report to the first, so the count goes from 1 to 2.
        view->setParent(&window);
        ASSERT_TRUE(runUntil([&] { return fixture.reports.size() == 2; }));
        // The window outlives this block. Left in place, the view would stay its child after the
        // fixture is gone, and the model's handler points into that fixture.
        delete view;
    }
    {
        // With both keys present and no accounts there is a decision to report, welcome. The empty
        // list at the end therefore comes from the views having left, not from an undecided model.
        FirstScreenFixture fixture(KeyAnswer::present, KeyAnswer::present, false, 0);
        auto view = std::make_unique<FirstScreenView>(fixture.model);
        view->setParent(&window);
        view->setParent(nullptr);  // removed before the main queue turned
        QWidget other;
        auto second = std::make_unique<FirstScreenView>(fixture.model);
        second->setParent(&window);
        // Parent and unique_ptr both refer to this view. Destroying it here also takes it out of
        // the window's children, so the window does not delete it again.
        second.reset();  // gone before the main queue turned
        bool turned = false;
        // Queued after anything the two views have put on the main queue. Once this has run, their
        // turn has passed as well, and an empty report list means something; checking straight
        // away would pass even if a report were still waiting.
        platform::DispatchQueue::main()->async([&] { turned = true; });
        ASSERT_TRUE(runUntil([&] { return turned; }));
        EXPECT_TRUE(fixture.reports.empty());
    }
}

// A content container in a window of its own, as the main window holds it.
struct Window {
    Window() {
        // The main window takes ownership of its central widget, so the raw pointer is not deleted
        // here and is valid only as long as the window.
        window.setCentralWidget(content);
        window.resize(ScreenHarness::kMainWindowSize);
    }
    QMainWindow window;
    WindowContentView* content = new WindowContentView();
};

// Both screens must report when a view covering them is popped, and must stay silent when only the
// window's visibility changes. One loop covers both, since the rule is shared.
TEST(ScreenTests, welcomeAndBrowserWaitReportEachReturnButNotAHiddenWindow) {
    struct Screen {
        const char* name;
        // Builds the screen and wires its own way of signalling a return to the common counter: an
        // action for the welcome screen, a callback for the browser wait.
        std::function<QWidget*(int& reports)> make;
    };
    const Screen screens[] = {
        {"welcome",
         [](int& reports) -> QWidget* {
             auto model = std::make_shared<NewEnrollmentWelcomeViewModel>();
             model->handler = [&reports](NewEnrollmentWelcomeViewModel::Action action) {
                 // The handler receives the screen's other actions as well, so only reappear is
                 // counted.
                 if (action == NewEnrollmentWelcomeViewModel::Action::reappear) ++reports;
             };
             return loadFromNib<NewEnrollmentWelcomeView>(model).release();
         }},
        {"browser wait",
         [](int& reports) -> QWidget* {
             auto model = std::make_shared<CheckYourBrowserViewModel>();
             model->onReappear = [&reports] { ++reports; };
             return loadFromNib<CheckYourBrowserView>(model).release();
         }},
    };
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.name);
        Window window;
        int reports = 0;
        auto* view = screen.make(reports);
        ASSERT_NE(view, nullptr);
        window.content->push(view, false);
        window.window.show();
        // The window must really be on screen first, or hiding it would be no change to react to.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.window));
        window.window.hide();
        window.window.show();
        // Closing a Qt window only hides it unless it is set to be deleted on close, so it can be
        // shown again afterwards.
        window.window.close();
        window.window.show();
        EXPECT_EQ(reports, 0);  // hiding or closing the window moves no view

        // Covering must not count, uncovering must. In the first round the count is 0 after the
        // push and 1 after the pop; in the second it stays 1 after the push and becomes 2 after
        // the pop. The second round shows that the report is not given only once.
        for (int cover = 1; cover <= 2; ++cover) {
            window.content->push(new QWidget(), false);
            EXPECT_EQ(reports, cover - 1);
            window.content->pop(false);
            EXPECT_EQ(reports, cover);
        }
    }
}

// The stored settings live in a collection of their own; the stores are recorded.
class RecordingSettingsStorage : public SettingsStorageProtocol {
public:
    // The given values form the collection's only config, under the name RemoteConfigManager uses
    // for the user defaults.
    explicit RecordingSettingsStorage(platform::ValueDictionary stored)
        : collection_(velk::config::VelkConfigCollection::createWithConfigsInPriorityOrder(
              {std::make_shared<velk::config::VelkVolatileConfig>(RemoteConfigManager::kUserDefaultsConfigName,
                                                                  std::move(stored))})) {}
    const std::shared_ptr<velk::config::VelkConfigCollection>& configCollection() const override { return collection_; }
    void storeAppearance(Appearance) override {}
    // Only recorded, not written back to the collection: a click leaves the stored value as the
    // case set it.
    void storeReportingToggle(bool toggle) override { toggles.push_back(toggle); }
    void migrateIfNeeded() override {}

    std::vector<bool> toggles;

private:
    std::shared_ptr<velk::config::VelkConfigCollection> collection_;
};

// The explanation screen over recorded settings, in a private home whose managed folder a case may fill.
struct ExplanationScreen {
    std::unique_ptr<SignInUsingQuarnelView> load(std::optional<std::string> managed, platform::ValueDictionary stored) {
        // Written before the admin config manager is created, so the managed values are in place
        // whenever it reads them.
        if (managed) testing::writeManagedPreferences(platform::managedPreferencesDirectory(), *managed);
        storage = std::make_shared<RecordingSettingsStorage>(std::move(stored));
        auto admin = std::make_shared<AdminConfigManager>(platform::UserDefaults::standardDomainName(),
                                                          platform::UserDefaults::standard(),
                                                          std::make_shared<velk::logger::testing::RecordingLogger>());
        model =
            std::make_shared<SignInUsingQuarnelViewModel>(storage, std::make_shared<RemediationConfig>(false), admin);
        // The handler points to this struct, so it must stay where it is while the view or model
        // is in use.
        model->handler = [this](SignInUsingQuarnelViewModel::Action action) { actions.push_back(action); };
        return loadFromNib<SignInUsingQuarnelView>(model);
    }

    // Declared first, so the private home exists before load() asks for the managed folder, and is
    // torn down only after the storage and the model.
    testsupport::PrivateXdgHome home;
    std::shared_ptr<RecordingSettingsStorage> storage;
    std::shared_ptr<SignInUsingQuarnelViewModel> model;
    std::vector<SignInUsingQuarnelViewModel::Action> actions;
};

// What counts is that an administrator has set a value, not which value: true and false both hide
// the box, leave it unticked and keep a click from being stored.
TEST(Explanation, anAdministratorsValueHidesTheBoxAndStoresNothing) {
    struct Case {
        std::optional<std::string> managed;
        std::optional<bool> stored;
        bool boxShown;
        bool ticked;
        std::vector<bool> storedOnClick;
    };
    // Unmanaged, the box shows the stored value, and a click stores the opposite: stored true
    // gives a ticked box, and the click stores false. No stored value behaves like false. In the
    // managed rows even a stored true does not tick the box.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true, false, {true}},
        {std::nullopt, true, true, true, {false}},
        {std::nullopt, false, true, false, {true}},
        {R"({"Quarnel.ReportDiagnostics": false})", std::nullopt, false, false, {}},
        {R"({"Quarnel.ReportDiagnostics": false})", true, false, false, {}},
        {R"({"Quarnel.ReportDiagnostics": true})", std::nullopt, false, false, {}},
        {R"({"Quarnel.ReportDiagnostics": true})", true, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.managed.value_or("unmanaged") + " / stored " + (c.stored ? std::to_string(*c.stored) : "none"));
        // A new screen for each case brings a private home of its own, so a managed value from one
        // case cannot reach the next.
        ExplanationScreen screen;
        platform::ValueDictionary stored;
        // The key is left out altogether when nothing is stored, which keeps that case distinct
        // from a stored false.
        if (c.stored) stored[SettingsStorageManager::kReportingEnabledKey] = platform::Value(*c.stored);
        auto view = screen.load(c.managed, stored);
        ASSERT_NE(view, nullptr);
        // The view is never shown in this test, so isVisible() would be false in every case.
        // isVisibleTo() tells whether the box would appear if the view did.
        EXPECT_EQ(view->diagnosticsBox->isVisibleTo(view.get()), c.boxShown);
        EXPECT_EQ(view->diagnosticsCheckBox->isChecked(), c.ticked);
        // Being hidden does not stop click(), so the managed cases also check that a click on the
        // hidden box stores nothing.
        view->diagnosticsCheckBox->click();
        EXPECT_EQ(screen.storage->toggles, c.storedOnClick);
    }
}

TEST(Explanation, theProductPhraseIsBoldOnceOrTheTextIsPlain) {
    ExplanationScreen screen;
    auto view = screen.load(std::nullopt, {});
    ASSERT_NE(view, nullptr);
    const auto phrase = localized("signInWithVelkTidelock");
    // Comparing with a list of one element demands that the phrase is bold exactly once and that
    // nothing else is.
    EXPECT_EQ(boldFragments(*view->signInTextField), std::vector{phrase});
    EXPECT_TRUE(view->signInTextField->text().contains(QStringLiteral("font-size:17px")));

    // A translation that words the sentence without the phrase: plain text.
    RewordingTranslator reworded("whenYouClickTheButtonOnYourBrowser", QStringLiteral("Click <b>the</b> button."));
    QCoreApplication::installTranslator(&reworded);
    // The model is asked for a new text while the translator is installed; the label of the view
    // already loaded is not examined for this.
    const auto plain = screen.model->explanation();
    // Removed before the checks, so the localized texts compared further down are not looked up
    // through it.
    QCoreApplication::removeTranslator(&reworded);
    // An assertion that stops the test, because the next line reads the first run.
    ASSERT_EQ(plain.runs().size(), 1u);
    EXPECT_FALSE(plain.runs()[0].bold);
    EXPECT_EQ(plain.plainText(), QStringLiteral("Click <b>the</b> button."));  // outside markup stays text

    EXPECT_EQ(view->backButton->text(), localized("back"));
    view->backButton->click();
    view->addAccountButton->click();
    // Compares the whole list, so each button must give exactly one action, in the order of the
    // clicks.
    EXPECT_EQ(screen.actions,
              (std::vector{SignInUsingQuarnelViewModel::Action::back, SignInUsingQuarnelViewModel::Action::next}));
}

// Takes the screen in both schemes and compares single pixels: one inside the diagnostics box,
// which must be light in both images, and one near the screen's corner, which must not be light in
// the dark one.
TEST(ScreenTests, theExplanationsDiagnosticsBoxStaysLightInTheDarkScheme) {
    ExplanationScreen screen;
    auto view = screen.load(std::nullopt, {});
    ASSERT_NE(view, nullptr);
    view->resize(ScreenHarness::kMainWindowSize);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const auto problems = ScreenHarness::structuralProblems(*view, {"howItWorks", "next", "back"});
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    const auto images = ScreenHarness::saveScreenshots(*view, QStringLiteral("SignInUsingQuarnelView"));
    // Must stop the test on a wrong count, because the second image is read by index below.
    ASSERT_EQ(images.size(), 2u);
    // In device pixels: the screenshots have the screen's scale.
    const auto inBox = (view->diagnosticsBox->geometry().topLeft() + QPoint(3, 3)) * view->devicePixelRatio();
    // Resolved for the light scheme by name, so the expected color does not depend on the scheme
    // in force at this moment.
    const auto lightBackground = Palette::backgroundColor().resolved(ColorScheme::light);
    for (const auto& image : images) EXPECT_EQ(QColor(image.pixel(inBox)), lightBackground);
    EXPECT_NE(QColor(images[1].pixel(5, 5)), lightBackground);  // the screen itself is dark
}

TEST(ScreenTests, theWelcomeScreenIsSoundInBothSchemes) {
    auto model = std::make_shared<NewEnrollmentWelcomeViewModel>();
    // Declared before the view, so it outlives the view whose clicks end up in it.
    std::vector<NewEnrollmentWelcomeViewModel::Action> actions;
    model->handler = [&](NewEnrollmentWelcomeViewModel::Action action) { actions.push_back(action); };
    auto view = loadFromNib<NewEnrollmentWelcomeView>(model);
    ASSERT_NE(view, nullptr);
    view->resize(ScreenHarness::kMainWindowSize);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const auto problems = ScreenHarness::structuralProblems(
        *view, {"welcomeToQuarnel", "securelySignInToYourOrganizationsApps", "getStarted"});
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(ScreenHarness::saveScreenshots(*view, QStringLiteral("NewEnrollmentWelcomeView")).size(), 2u);
    view->getStartedButton->click();
    // The list holds this one action alone, so showing the screen for the first time and taking
    // the screenshots must not have reported a reappear.
    EXPECT_EQ(actions, std::vector{NewEnrollmentWelcomeViewModel::Action::getStarted});
}

}  // namespace
}  // namespace quarnel
