/*
 * Drives the recovery screens and their view models through real button clicks, with test doubles
 * in place of crash reporting, the application, metrics and logging. A click goes from the view to
 * its model, which calls the double; the answer changes the model's state, the view follows it,
 * and the handler passes an action to the surrounding flow. The doubles record what they receive
 * and let a test choose the answer or delay it, so the states in between can be checked. Handlers
 * are plain callbacks set on the model, and a screen must also work before one is set.
 */
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/Recovery/RecoveryViews.h"
#include "ScreenChecks.h"
#include "ScreenHarness.h"
#include "UITestSupport.h"

namespace quarnel::uitest {
namespace {

// Keeps every report it is given and answers when the test says so: at once with the scripted outcome, or later
// through answer().
class ScriptedReportManager final : public CrashReportingProtocol {
public:
    // With succeed or fail the callback runs inside sendUserReport, before the click that caused
    // it returns. With later nothing is called until the test does so, which holds the model in
    // its submitting state.
    enum class Outcome { succeed, fail, later };

    bool userConfirmationHandler() override { return true; }
    void sendUserReport(const std::string& title, const std::string& description, const platform::Error& error,
                        const std::function<void()>& onSuccess, const std::function<void()>& onFailure) override {
        // Recorded before any callback runs, so a callback can already find its own report in the
        // list.
        reports.push_back({title, description, error.domain()});
        if (outcome == Outcome::succeed) onSuccess();
        if (outcome == Outcome::fail) onFailure();
        if (outcome == Outcome::later) answers.push_back({onSuccess, onFailure});
    }

    // Keeps only the domain of the error, the one part of it the tests compare.
    struct Report {
        std::string title;
        std::string description;
        std::string errorDomain;
    };
    Outcome outcome = Outcome::succeed;
    std::vector<Report> reports;
    // One pair for each report sent under later, in sending order: first is the success callback,
    // second the failure callback. These are copies, so they can be called after sendUserReport
    // has returned and even after the model is gone.
    std::vector<std::pair<std::function<void()>, std::function<void()>>> answers;
};

// An application that notes when it was asked to quit, after which events it had seen.
class QuitRecordingApplication final : public ApplicationProtocol {
public:
    explicit QuitRecordingApplication(std::function<void()> onTerminate) : onTerminate_(std::move(onTerminate)) {}
    std::optional<ColorScheme> appearance() const override { return std::nullopt; }
    void setAppearance(std::optional<ColorScheme>) override {}
    void activate(bool) override {}
    // Records the sender and runs the callback but does not quit, so the test goes on and can look
    // at what had happened by then.
    void terminate(const void* sender) override {
        senders.push_back(sender);
        onTerminate_();
    }
    // Pointers kept only to compare identity; they are not dereferenced and own nothing.
    std::vector<const void*> senders;

private:
    std::function<void()> onTerminate_;
};

using AccountAction = AccountRecoveryViewModel::Action;
using AdminAction = AdminSupportNeededViewModel::Action;

// GoogleTest builds a new fixture for each test, so each one starts with an empty report list and
// the succeed outcome.
class RecoveryScreensTests : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedReportManager> reports = std::make_shared<ScriptedReportManager>();
};

TEST_F(RecoveryScreensTests, aKeptReportShowsItsSuccessForGoodAndTellsTheFlow) {
    auto model = std::make_shared<AccountRecoveryViewModel>(reports);
    std::vector<AccountAction> actions;
    model->handler = [&](AccountAction action) { actions.push_back(action); };
    auto view = loadFromNib<AccountRecoveryView>(model);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->reportIssueButton->isHidden());
    EXPECT_TRUE(view->reportedSuccessWrapper->isHidden());
    EXPECT_TRUE(view->reportingSpinner->isHidden());

    std::vector<AccountRecoveryViewState> seenWhileSending;
    // Delays the answer so that the submitting state stays long enough to be inspected; with
    // succeed it would be over before click() returned.
    reports->outcome = ScriptedReportManager::Outcome::later;
    view->reportIssueButton->click();
    EXPECT_EQ(model->state(), AccountRecoveryViewState::submitting);
    EXPECT_TRUE(view->reportIssueButton->isHidden());
    EXPECT_FALSE(view->reportingSpinner->isHidden());
    EXPECT_TRUE(view->reportingSpinner->isAnimating());
    // An ASSERT, since the lines below index the first report.
    ASSERT_EQ(reports->reports.size(), 1u);
    EXPECT_EQ(reports->reports[0].title, "Quarnel Data Corruption");
    EXPECT_EQ(reports->reports[0].description, "Quarnel\u2019s data may be corrupted due to a keychain issue.");
    EXPECT_EQ(reports->reports[0].errorDomain, kUserReportingErrorDomain);

    // Delivers the success by hand. The state, the action, the spinner and the success text must
    // all have followed by the time this call returns.
    reports->answers[0].first();
    EXPECT_EQ(model->state(), AccountRecoveryViewState::submitted);
    EXPECT_EQ(actions, std::vector{AccountAction::reportedIssue});
    EXPECT_TRUE(view->reportIssueButton->isHidden());
    EXPECT_TRUE(view->reportingSpinner->isHidden());
    EXPECT_FALSE(view->reportingSpinner->isAnimating());
    EXPECT_FALSE(view->reportedSuccessWrapper->isHidden());
    EXPECT_EQ(view->reportedSuccessTextField->text(), localized("reportSubmitted"));

    // Final: the button stays away and a further report is not sent.
    model->reportIssue();
    // Still the one report from the click: once submitted, the model ignores a further request,
    // even one made directly and not through the hidden button.
    EXPECT_EQ(reports->reports.size(), 1u);
    EXPECT_TRUE(view->reportIssueButton->isHidden());
    checkScreen(*view, QStringLiteral("AccountRecoveryView-submitted"), {"reportSubmitted"});
}

TEST_F(RecoveryScreensTests, aFailedReportBringsTheButtonBackAndCanBeSentAgain) {
    auto model = std::make_shared<AdminSupportNeededViewModel>(reports);
    std::vector<AdminAction> actions;
    model->handler = [&](AdminAction action) { actions.push_back(action); };
    auto view = loadFromNib<AdminSupportNeededView>(model);
    ASSERT_NE(view, nullptr);

    // The failure arrives during the click, so by the next line the model has gone through the
    // whole attempt and is back at pending, ready for another.
    reports->outcome = ScriptedReportManager::Outcome::fail;
    view->reportIssueButton->click();
    EXPECT_EQ(model->state(), AdminSupportNeededViewState::pending);
    EXPECT_EQ(actions, std::vector{AdminAction::reportIssueFailed});
    EXPECT_FALSE(view->reportIssueButton->isHidden());
    EXPECT_TRUE(view->spinnerImageView->isHidden());
    EXPECT_FALSE(view->spinnerImageView->isAnimating());
    EXPECT_TRUE(view->successStackView->isHidden());

    reports->outcome = ScriptedReportManager::Outcome::succeed;
    view->reportIssueButton->click();
    EXPECT_EQ(reports->reports.size(), 2u);
    // The list was not cleared between the attempts, so it shows both outcomes in order: the
    // failure, then the success.
    EXPECT_EQ(actions, (std::vector{AdminAction::reportIssueFailed, AdminAction::reportedIssue}));
    EXPECT_FALSE(view->successStackView->isHidden());
    EXPECT_EQ(view->submittedLabel->text(), localized("reportSubmitted"));
}

TEST_F(RecoveryScreensTests, onlyAChangeOfStateIsAnnounced) {
    AccountRecoveryViewModel model(reports);
    std::vector<AccountRecoveryViewState> announced;
    model.onStateChange = [&](AccountRecoveryViewState state) { announced.push_back(state); };
    // A new model is already pending, so setting pending again is no change and must not be
    // announced.
    model.setState(AccountRecoveryViewState::pending);
    EXPECT_TRUE(announced.empty());
    model.setState(AccountRecoveryViewState::submitting);
    // The repeated submitting is dropped too: three calls to setState, one announcement.
    model.setState(AccountRecoveryViewState::submitting);
    EXPECT_EQ(announced, std::vector{AccountRecoveryViewState::submitting});
}

TEST_F(RecoveryScreensTests, anAnswerAfterTheModelHasGoneIsIgnored) {
    reports->outcome = ScriptedReportManager::Outcome::later;
    // Lives outside the inner block because the handler holds a reference to it and the answers
    // come after that block has ended.
    int handled = 0;
    {
        auto model = std::make_shared<AdminSupportNeededViewModel>(reports);
        model->handler = [&](AdminAction) { ++handled; };
        auto view = loadFromNib<AdminSupportNeededView>(model);
        ASSERT_NE(view, nullptr);
        // The report is sent while the model lives. The closing brace then releases the model and
        // its view, with the answer still outstanding.
        model->reportIssue();
    }
    ASSERT_EQ(reports->answers.size(), 1u);
    // Both callbacks are tried on the dead model. They must neither touch it nor keep it alive: a
    // callback that owned the model would still reach the handler and raise the count above zero.
    reports->answers[0].first();
    reports->answers[0].second();
    EXPECT_EQ(handled, 0);
}

TEST_F(RecoveryScreensTests, theScreensSendTheirActionsAndNothingWithoutAHandler) {
    auto recovery = std::make_shared<AccountRecoveryViewModel>(reports);
    auto recoveryView = loadFromNib<AccountRecoveryView>(recovery);
    ASSERT_NE(recoveryView, nullptr);
    // Pressed before a handler exists: this must do no harm, and the action must not be saved up.
    // The list checked below therefore holds one back, not two.
    recoveryView->backButton->click();
    std::vector<AccountAction> recoveryActions;
    recovery->handler = [&](AccountAction action) { recoveryActions.push_back(action); };
    recoveryView->backButton->click();
    recoveryView->addAccountButton->click();
    EXPECT_EQ(recoveryActions, (std::vector{AccountAction::back, AccountAction::addAccount}));
    EXPECT_EQ(recoveryView->addAccountButton->text(), localized("addAccount")) << "the title is the file's";

    auto admin = std::make_shared<AdminSupportNeededViewModel>(reports);
    std::vector<AdminAction> adminActions;
    admin->handler = [&](AdminAction action) { adminActions.push_back(action); };
    auto adminView = loadFromNib<AdminSupportNeededView>(admin);
    ASSERT_NE(adminView, nullptr);
    adminView->backButton->click();
    EXPECT_EQ(adminActions, std::vector{AdminAction::back});
    // The number is put in front by the screen and is not part of the localized text, so a
    // translation has to leave it out.
    EXPECT_EQ(adminView->firstInstructionTextField->text(),
              QStringLiteral("1. ") + localized("contactYourAdministratorForHelp"));
    EXPECT_EQ(adminView->secondInstructionTextField->text(),
              QStringLiteral("2. ") + localized("optionalReportThisIssueToTheQuarnelSupportTeam"));

    auto corruption = std::make_shared<PotentialKeyCorruptionViewModel>();
    auto corruptionView = loadFromNib<PotentialKeyCorruptionView>(corruption);
    ASSERT_NE(corruptionView, nullptr);
    // The same check as for the back button: a quit without a handler is lost, and only the second
    // click shows up in the actions.
    corruptionView->quitButton->click();
    std::vector<PotentialKeyCorruptionViewModel::Action> corruptionActions;
    corruption->handler = [&](PotentialKeyCorruptionViewModel::Action action) { corruptionActions.push_back(action); };
    corruptionView->quitButton->click();
    corruptionView->alreadyRestartedButton->click();
    EXPECT_EQ(corruptionActions, (std::vector{PotentialKeyCorruptionViewModel::Action::quit,
                                              PotentialKeyCorruptionViewModel::Action::alreadyRestarted}));
}

TEST_F(RecoveryScreensTests, quitSendsOneEventAndThenTerminates) {
    auto metrics = std::make_shared<testing::RecordingMetrics>();
    // Filled in from inside terminate() with the number of events recorded so far. A value of 1
    // proves the event came before the request to quit; 0 would mean the order was reversed, and a
    // real application might then exit without recording it.
    std::size_t eventsWhenTerminated = 0;
    auto application =
        std::make_shared<QuitRecordingApplication>([&] { eventsWhenTerminated = metrics->events().size(); });
    // The logger is null here, so quitting must work without one. The link opener is a stub, as no
    // link is pressed in this test.
    auto model = std::make_shared<RestartQuarnelViewModel>(application, [](const platform::Url&) { return true; },
                                                           nullptr, metrics);
    auto view = loadFromNib<RestartQuarnelView>(model);
    ASSERT_NE(view, nullptr);
    view->quitButton->click();
    ASSERT_EQ(metrics->events().size(), 1u);
    EXPECT_EQ(eventsWhenTerminated, 1u);
    EXPECT_EQ(metrics->events()[0].name, "quitQNOnRestartScreen");
    EXPECT_EQ(metrics->events()[0].type, "info");
    EXPECT_EQ(metrics->events()[0].properties, (EventProperties{{"value", "Quit App by clicking Quit QN button"}}));
    // One entry, so terminate was called exactly once, and the model names itself as the sender.
    EXPECT_EQ(application->senders, std::vector<const void*>{model.get()});
}

TEST_F(RecoveryScreensTests, aHelpPageThatCannotBeOpenedIsLoggedOnceAndChangesNothing) {
    // Pairs a press method with the message expected in the log, so both help links go through the
    // same checks.
    struct Case {
        void (RestartQuarnelView::*press)();
        const char* message;
    };
    for (const auto& c : {Case{&RestartQuarnelView::restartHelpPressed,
                               "Not able to open restart App help link in default browser"},
                          Case{&RestartQuarnelView::updateHelpPressed,
                               "Not able to open update OS version help link in default browser"}}) {
        // A new logger, counter, model and view for each case, so the counts of one below cannot
        // include anything from the case before.
        auto logger = std::make_shared<testing::WaitingLogger>();
        // Atomic so that the count stays valid even if the opener is called away from the test's
        // thread.
        std::atomic<int> opened{0};
        auto model = std::make_shared<RestartQuarnelViewModel>(
            std::make_shared<QuitRecordingApplication>([] {}),
            [&](const platform::Url& url) {
                EXPECT_EQ(url.scheme(), "https");
                ++opened;
                // Returning false plays the part of a browser that could not be opened.
                return false;
            },
            logger, std::make_shared<testing::RecordingMetrics>());
        auto view = loadFromNib<RestartQuarnelView>(model);
        ASSERT_NE(view, nullptr);
        // A picture taken before the press. Comparing it with one taken after the log entry
        // arrives shows that the failure leaves no visible trace on the screen.
        const auto before = view->grab().toImage();
        ((*view).*c.press)();
        // The outcome comes back on the main queue.
        ASSERT_TRUE(uitest::runUntil(
            [&] { return logger->waitFor("Link Clicked", c.message, std::chrono::milliseconds(0)); }));
        EXPECT_EQ(opened.load(), 1);
        // Counted after the expected entry has been found, so a total of one means that nothing
        // else was logged.
        EXPECT_EQ(logger->entries().size(), 1u);
        EXPECT_EQ(view->grab().toImage(), before);
    }
}

TEST_F(RecoveryScreensTests, theRestartTextsSpeakOfQuarnelAndTheOperatingSystem) {
    for (const char* key : {"aMacOSTouchIDErrorOccurred", "restartAppMessage", "howToUpdateYourMacOSVersion"}) {
        const auto text = localized(key);
        // A text equal to its key would count as missing. Without this check "restartAppMessage"
        // could pass the two below unresolved, since the key itself contains neither phrase.
        EXPECT_NE(text, QString::fromLatin1(key));
        EXPECT_FALSE(text.contains(QStringLiteral("macOS"), Qt::CaseInsensitive)) << key;
        EXPECT_FALSE(text.contains(QStringLiteral("Touch ID"), Qt::CaseInsensitive)) << key;
    }
    EXPECT_TRUE(localized("howToUpdateYourMacOSVersion").contains(QStringLiteral("operating system")));
    EXPECT_TRUE(localized("restartAppMessage").contains(QStringLiteral("restart Quarnel")));
    // The second key speaks of uploading, but the text shown to the user must not; the check is on
    // the text alone.
    for (const char* key : {"reportSubmitted", "somethingWentWrongThereWasAProblemUploadingSystemLogs"}) {
        EXPECT_FALSE(localized(key).contains(QStringLiteral("upload"), Qt::CaseInsensitive)) << key;
    }
}

TEST_F(RecoveryScreensTests, everyRecoveryScreenLoadsSoundly) {
    {
        // Each screen is built in its own block, so its view and model are gone before the next
        // one loads.
        auto view = loadFromNib<RestartQuarnelView>(std::make_shared<RestartQuarnelViewModel>(
            std::make_shared<QuitRecordingApplication>([] {}), [](const platform::Url&) { return true; }, nullptr,
            std::make_shared<testing::RecordingMetrics>()));
        ASSERT_NE(view, nullptr);
        // The message is rich text, so the localized string has to be escaped in the same way
        // before it can be found in it.
        EXPECT_TRUE(view->restartMessage->text().contains(localized("restartAppMessage").toHtmlEscaped()));
        checkScreen(*view, QStringLiteral("RestartQuarnelView"),
                    {"aMacOSTouchIDErrorOccurred", "restartAppMessage", "quitQuarnel", "howToQuitAndRestartQuarnel",
                     "howToUpdateYourMacOSVersion"});
        // Lists object names in the order the Tab key visits them. Renaming a button or changing
        // the order breaks this check.
        EXPECT_EQ(ScreenHarness::tabOrder(*view),
                  (QStringList{"quitButton", "restartQNHelpLinkButton", "updateOSVersionHelpLinkButton"}));
    }
    {
        auto view = loadFromNib<PotentialKeyCorruptionView>(std::make_shared<PotentialKeyCorruptionViewModel>());
        ASSERT_NE(view, nullptr);
        checkScreen(*view, QStringLiteral("PotentialKeyCorruptionView"),
                    {"couldntLoadQuarnel", "somethingWentWrongWhileLoadingQuarnelTryQuittingAndRestartingQuarnel",
                     "quitQuarnel", "alreadyRestartedQuarnel"});
    }
    {
        auto view = loadFromNib<AdminSupportNeededView>(std::make_shared<AdminSupportNeededViewModel>(reports));
        ASSERT_NE(view, nullptr);
        checkScreen(*view, QStringLiteral("AdminSupportNeededView"),
                    {"adminSupportNeeded", "dataIsNotAvailableBecauseOfKeychainIssue", "contactYourAdministratorForHelp",
                     "optionalReportThisIssueToTheQuarnelSupportTeam", "reportIssue", "back"});
        // Back comes first, so keyboard users reach the way out before the button that sends a
        // report.
        EXPECT_EQ(ScreenHarness::tabOrder(*view), (QStringList{"backButton", "reportIssueButton"}));
    }
    {
        auto view = loadFromNib<AccountRecoveryView>(std::make_shared<AccountRecoveryViewModel>(reports));
        ASSERT_NE(view, nullptr);
        // The screen is checked here in its pending state; the submitted state is checked under
        // its own name in the test of a kept report.
        checkScreen(*view, QStringLiteral("AccountRecoveryView"),
                    {"accountRecovery", "ifYouDontSeeYourAccountsDataMayBeCorrupted",
                     "recoverYourAccountByAddingThemAgain", "reportIssue", "addAccount",
                     "haveTroubleReportThisIssueToTheQuarnelSupportTeam"});
    }
}

}  // namespace
}  // namespace quarnel::uitest
