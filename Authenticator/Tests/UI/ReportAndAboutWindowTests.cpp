#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IntegrationTests/Support/Subprocess.h"
#include "Platform/Workspace.h"
#include "VelkLogger/Testing/RecordingLogger.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/ViewController/AboutWindowController.h"
#include "Authenticator/ViewController/TermsAndConditionsWindowController.h"
#include "Authenticator/ViewController/UserReportingWindowController.h"
#include "ScreenHarness.h"
#include "UITestSupport.h"

namespace quarnel::uitest {
namespace {

// A crash-report manager that answers as told and notes what the window showed when it was asked.
class FixedAnswerReportManager final : public CrashReportingProtocol {
public:
    explicit FixedAnswerReportManager(bool succeeds) : succeeds_(succeeds) {}

    bool userConfirmationHandler() override { return true; }
    // The call is recorded first, then the hook runs, then exactly one of the two callbacks fires
    // before this method returns. The hook therefore sees the window while it is still waiting for
    // its answer.
    void sendUserReport(const std::string& title, const std::string& description, const platform::Error& error,
                        const std::function<void()>& onSuccess, const std::function<void()>& onFailure) override {
        calls.push_back({title, description, error.domain()});
        if (beforeAnswering) beforeAnswering();
        if (succeeds_) {
            onSuccess();
        } else {
            onFailure();
        }
    }

    // Holds copies of both texts and only the domain of the error, so a test can read them after
    // the arguments have gone out of scope.
    struct Call {
        std::string title;
        std::string description;
        std::string errorDomain;
    };
    std::vector<Call> calls;
    // May stay empty, since sendUserReport tests it before calling it. The lambdas stored here
    // capture test locals by reference, so those locals must live until the answer has come.
    std::function<void()> beforeAnswering;

private:
    bool succeeds_;
};

// A face counts as shown when it is a direct child of the background view and not hidden relative
// to it. Because isVisibleTo looks no higher than that ancestor, the answer still means something
// after the window itself has closed. A null face gives false.
bool isInBackground(const UserReportingWindowController& window, const QWidget* face) {
    return face && face->parentWidget() == window.backGroundView && face->isVisibleTo(window.backGroundView);
}

class ReportWindowTests : public ::testing::Test {
protected:
    // Exposure alone is not enough: a widget gets keyboard focus only in the active window, so
    // activation is requested and awaited too. A fatal failure here makes GoogleTest skip the test
    // body, so the tests may use the window without a null check.
    void SetUp() override {
        window = loadWindowController<UserReportingWindowController>();
        ASSERT_NE(window, nullptr);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    DescriptionTextView& description() { return *window->descriptionInputTextField; }
    const Layer& border() { return *window->issueDescriptionScrollView->layer(); }
    // Asks isHidden, not isVisible, so the result depends on the tip's own state and not on
    // whether its window is on screen.
    bool tipShown() { return !window->limitTipTextField->isHidden(); }

    // The focus change may need a few turns of the event loop, hence the wait. A failed ASSERT
    // returns only from this helper; the calling test records the failure but runs on.
    void focusDescription() {
        description().setFocus();
        ASSERT_TRUE(runUntil([&] { return description().hasFocus(); }));
    }

    std::unique_ptr<UserReportingWindowController> window;
};

// Starts at 799 characters and steps over the limit and back: B makes 800 and is accepted, C is
// refused, Backspace gives 799. D then makes 800 again and E is refused, which sets up the check
// of the border after the focus has left.
TEST_F(ReportWindowTests, theDescriptionStopsAtEightHundredCharactersAndShowsWhy) {
    description().setPlainText(QString(799, QLatin1Char('a')));
    focusDescription();
    // setPlainText leaves the cursor at the start; the keys below are meant to type at the end of
    // the text.
    description().moveCursor(QTextCursor::End);

    QTest::keyClick(&description(), Qt::Key_B, Qt::NoModifier);
    EXPECT_EQ(description().toPlainText().size(), 800) << "the 800th character is accepted";
    EXPECT_FALSE(tipShown());
    // Colours are compared by address, not by value: the layer must point at the very object the
    // palette hands out. Two palette entries with equal shades would still be told apart.
    EXPECT_EQ(border().borderColor, &Palette::selectRingColor());
    EXPECT_EQ(border().borderWidth, 3);

    QTest::keyClick(&description(), Qt::Key_C, Qt::NoModifier);
    EXPECT_EQ(description().toPlainText().size(), 800) << "the 801st is refused";
    EXPECT_TRUE(tipShown());
    EXPECT_EQ(border().borderColor, &Palette::textInputLimitsRed());
    EXPECT_EQ(border().borderWidth, 3);
    EXPECT_TRUE(border().showsShadow()) << "the red glow while editing";
    EXPECT_FALSE(window->issueDescriptionScrollView->drawsFocusRing());

    QTest::keyClick(&description(), Qt::Key_Backspace);
    EXPECT_EQ(description().toPlainText().size(), 799);
    EXPECT_FALSE(tipShown()) << "deleting restores the normal look";
    EXPECT_EQ(border().borderColor, &Palette::selectRingColor());
    EXPECT_FALSE(border().showsShadow());

    QTest::keyClick(&description(), Qt::Key_D);
    QTest::keyClick(&description(), Qt::Key_E);  // refused: over the limit again
    EXPECT_TRUE(tipShown());
    // Focus goes to another field of the same window, so the description loses it while the window
    // stays active. The border must keep its red but shrink from 3 to 1.
    window->titleInputTextField->setFocus();
    ASSERT_TRUE(runUntil([&] { return !description().hasFocus(); }));
    EXPECT_EQ(border().borderColor, &Palette::textInputLimitsRed());
    EXPECT_EQ(border().borderWidth, 1) << "leaving the field over the limit: a thin red border";
    EXPECT_FALSE(border().showsShadow()) << "and no glow";
}

// Checks both sides of the limit with a paste. From 790 characters, 11 more would make 801 and
// nothing goes in; 10 more make exactly 800, go in whole and clear the tip that the refused paste
// had raised.
TEST_F(ReportWindowTests, aPastePastTheLimitInsertsNothing) {
    description().setPlainText(QString(790, QLatin1Char('a')));
    focusDescription();
    description().moveCursor(QTextCursor::End);
    // The clipboard is shared by the whole process and beyond it, so each paste sets its own text
    // just before and relies on nothing left there earlier.
    QApplication::clipboard()->setText(QString(11, QLatin1Char('p')));
    QTest::keySequence(&description(), QKeySequence::Paste);
    EXPECT_EQ(description().toPlainText(), QString(790, QLatin1Char('a'))) << "refused whole, not cut to fit";
    EXPECT_TRUE(tipShown());

    QApplication::clipboard()->setText(QString(10, QLatin1Char('p')));
    QTest::keySequence(&description(), QKeySequence::Paste);
    EXPECT_EQ(description().toPlainText().size(), 800);
    EXPECT_FALSE(tipShown());
}

// Characters as the user sees them, against Python's `regex` module (its \X is the extended grapheme cluster).
TEST_F(ReportWindowTests, charactersAreCountedAsTheUserSeesThem) {
    // The expected counts, in order, are 5, 1, 1, 2, 3, 2 and 3. In the fifth sample the e and its
    // accent make one character; in the last, the carriage return and line feed make one together.
    const std::vector<QString> samples = {
        QStringLiteral("plain"),
        QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"),  // ZWJ family
        QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"),                                          // skin tone
        QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"),          // two flags
        QString::fromUtf8("e\xCC\x81t\xC3\xA9"),                                                        // combining mark
        QString::fromUtf8("\xED\x95\x9C\xEA\xB8\x80"),                                                  // Hangul
        QStringLiteral("a\r\nb"),
    };
    std::string script = "import regex, sys\nfor line in sys.argv[1:]:\n    print(len(regex.findall(r'\\X', line)))\n";
    // With -c, Python puts "-c" itself in sys.argv[0], so the samples begin at index 1 and the
    // script prints one count per sample in the same order.
    std::vector<std::string> arguments = {"/usr/bin/python3", "-c", script};
    for (const auto& sample : samples) arguments.push_back(sample.toStdString());
    const auto result = testsupport::runCommand(arguments, testsupport::ErrorOutput::merge);
    ASSERT_TRUE(result.succeeded()) << result.output;
    std::istringstream counts(result.output);
    for (const auto& sample : samples) {
        // If the output runs out of numbers, the extraction fails and leaves the -1 in place, so a
        // missing line shows up as a mismatch and not as a stale count from the sample before.
        qsizetype expected = -1;
        counts >> expected;
        EXPECT_EQ(DescriptionTextView::graphemeCount(sample), expected) << sample.toStdString();
    }

    // A family of seven code points is one character: it still fits as the 800th.
    description().setPlainText(QString(799, QLatin1Char('a')));
    focusDescription();
    description().moveCursor(QTextCursor::End);
    // This sample takes 8 UTF-16 units, so the text ends up 807 units long by QString::size() and
    // yet counts as 800 characters. A limit measured in units would refuse the paste.
    QApplication::clipboard()->setText(samples[1]);
    QTest::keySequence(&description(), QKeySequence::Paste);
    EXPECT_EQ(description().toPlainText(), QString(799, QLatin1Char('a')) + samples[1]);
    EXPECT_FALSE(tipShown());
}

// Follows a successful report from start to end: the submitting face appears at once, the manager
// is asked later, the confirmation replaces the face, and closing resets the form. The hook
// samples the window in the middle of the call, a moment that checks made after the wait could no
// longer see.
TEST_F(ReportWindowTests, aKeptReportIsConfirmedAndClosingEmptiesTheForm) {
    auto manager = std::make_shared<FixedAnswerReportManager>(true);
    window->crashReportingManager = manager;
    bool submittingShownWhenAsked = false;
    manager->beforeAnswering = [&] {
        submittingShownWhenAsked = isInBackground(*window, window->loadingView) && window->titleInputTextField->isHidden();
    };
    window->titleInputTextField->setText(QStringLiteral("Sign-in hangs"));
    description().setPlainText(QStringLiteral("Nothing happens after \"Yes, it's me\"."));

    // No event has been processed between this call and the next two checks, so they see only what
    // submitReport does synchronously.
    window->submitReport();
    EXPECT_TRUE(isInBackground(*window, window->loadingView)) << "the submitting face comes first";
    EXPECT_TRUE(manager->calls.empty()) << "the manager is asked on a later turn of the main queue";
    ASSERT_TRUE(runUntil([&] { return isInBackground(*window, window->storedConfirmationView); }));
    ASSERT_EQ(manager->calls.size(), 1u);
    EXPECT_TRUE(submittingShownWhenAsked);
    EXPECT_EQ(manager->calls[0].title, "Sign-in hangs");
    EXPECT_EQ(manager->calls[0].description, "Nothing happens after \"Yes, it's me\".");
    EXPECT_EQ(manager->calls[0].errorDomain, kUserReportingErrorDomain);
    EXPECT_FALSE(isInBackground(*window, window->loadingView));

    QTest::mouseClick(window->closeWindowButton, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->titleInputTextField->text().isEmpty());
    EXPECT_TRUE(description().toPlainText().isEmpty());
    // The window is already closed here, but the helper compares against the background view and
    // can still tell which face the next opening would show.
    EXPECT_FALSE(isInBackground(*window, window->storedConfirmationView));
    EXPECT_FALSE(window->titleInputTextField->isHidden()) << "the next opening shows the form";
}

// The counterpart of the successful case: the user returns from the error face to the form, the
// window stays open and both texts are still there, so the report can be sent again without
// retyping.
TEST_F(ReportWindowTests, aFailedReportShowsTheErrorAndGoingBackKeepsBothTexts) {
    window->crashReportingManager = std::make_shared<FixedAnswerReportManager>(false);
    window->titleInputTextField->setText(QStringLiteral("Title"));
    description().setPlainText(QStringLiteral("Description"));
    window->submitReport();
    ASSERT_TRUE(runUntil([&] { return isInBackground(*window, window->errorView); }));
    EXPECT_EQ(window->errorView->textFieldTwo->text(), localized("thereWasAProblemUploadingSystemLogs"));

    QTest::mouseClick(window->reportFailCloseWindowButton, Qt::LeftButton);
    EXPECT_FALSE(isInBackground(*window, window->errorView));
    EXPECT_FALSE(window->titleInputTextField->isHidden());
    EXPECT_EQ(window->titleInputTextField->text(), QStringLiteral("Title"));
    EXPECT_EQ(description().toPlainText(), QStringLiteral("Description"));
    EXPECT_TRUE(window->isVisible());
}

// The fixture sets no manager, so submitting must still lead to the error face and not leave the
// window on the submitting one.
TEST_F(ReportWindowTests, withoutAManagerTheReportFails) {
    window->submitReport();
    EXPECT_TRUE(runUntil([&] { return isInBackground(*window, window->errorView); }));
}

// The three cells share one hover state: entering one button must colour all of them, and leaving
// it must restore all of them before the next button is tried.
TEST_F(ReportWindowTests, hoveringAnyOfTheThreeButtonsColoursAllThreeCells) {
    const std::vector<CustomBlueButtonCell*> cells = {window->submitButtonCell(), window->reportFailCloseWindowButtonCell(),
                                                      window->closeWindowButtonCell()};
    for (auto* cell : cells) {
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->buttonColor, &Palette::primaryButtonColor()) << "set when the file was read";
    }
    // The casts give the braced list a single element type, which the range-based loop needs to
    // deduce it.
    for (QWidget* button : {static_cast<QWidget*>(window->submitButton),
                            static_cast<QWidget*>(window->reportFailCloseWindowButton),
                            static_cast<QWidget*>(window->closeWindowButton)}) {
        enter(*button);
        for (auto* cell : cells) EXPECT_EQ(cell->buttonColor, &Palette::hoverButtonColor()) << button->objectName().toStdString();
        leave(*button);
        for (auto* cell : cells) EXPECT_EQ(cell->buttonColor, &Palette::primaryButtonColor());
    }
}

// Brings up the form, its over-the-limit look, and the submitting, error and confirmation faces in
// turn, and checks and photographs each. They have to be checked one at a time because the harness
// passes over hidden widgets.
TEST_F(ReportWindowTests, theFourFacesAreSoundInBothSchemes) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quarnel"));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QStringList keys = {"reportAnIssue", "provideATitleForThisIssue", "describeTheIssue", "logsAttached",
                              "use800orfewercharacters", "submitReport", "closeWindow", "reportSubmitted",
                              "thankYouForReportingAnIssue", "submitting...", "somethingWentWrong",
                              "thereWasAProblemUploadingSystemLogs"};
    const auto check = [&](const QString& face) {
        // The face on show is in the background view; the others wait hidden outside it.
        const auto problems = ScreenHarness::structuralProblems(*window->backGroundView, keys);
        // GoogleTest evaluates the streamed message only when the expectation fails, so front() is
        // never called on an empty list.
        EXPECT_TRUE(problems.empty()) << face.toStdString() << ": " << problems.front();
        ScreenHarness::saveScreenshots(*window, QStringLiteral("UserReportingWindow-") + face);
    };
    check(QStringLiteral("form"));
    description().setPlainText(QString(800, QLatin1Char('a')));
    focusDescription();
    QTest::keyClick(&description(), Qt::Key_A);
    ASSERT_TRUE(tipShown());
    check(QStringLiteral("over-the-limit"));
    description().clear();

    auto manager = std::make_shared<FixedAnswerReportManager>(false);
    window->crashReportingManager = manager;
    // The submitting face lasts only until the manager answers, so its check runs inside the
    // manager's call, before the failure callback replaces the face.
    manager->beforeAnswering = [&] { check(QStringLiteral("submitting")); };
    window->submitReport();
    ASSERT_TRUE(runUntil([&] { return isInBackground(*window, window->errorView); }));
    check(QStringLiteral("error"));
    // Returns from the error face to the form, so that the second submission starts from there,
    // this time with a manager that succeeds.
    window->goBack();

    window->crashReportingManager = std::make_shared<FixedAnswerReportManager>(true);
    window->submitReport();
    ASSERT_TRUE(runUntil([&] { return isInBackground(*window, window->storedConfirmationView); }));
    check(QStringLiteral("confirmation"));
}

// Records the URLs handed to the desktop, from whichever thread.
class RecordingOpener {
public:
    // The opener reports success without opening anything. Its lambda captures this, so the object
    // must stay at one address; the mutex member already rules out copying.
    RecordingOpener() {
        previous_ = platform::Workspace::setOpener([this](const platform::Url& url) {
            std::lock_guard lock(mutex_);
            opened_.push_back(url.string());
            return true;
        });
    }
    ~RecordingOpener() { platform::Workspace::setOpener(previous_); }
    // Returns a copy made under the lock, so a caller can sort or compare the list while a worker
    // may still be adding to it.
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    platform::Workspace::Opener previous_;
};

// The callback moves the logger into the controller, so it can serve one load only; a second run
// of it would hand over an empty pointer.
std::unique_ptr<AboutWindowController> loadAboutWindow(const AboutWindowContent& content,
                                                       std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) {
    return loadWindowController<AboutWindowController>([&](AboutWindowController& controller) {
        controller.content = content;
        controller.log = std::move(logger);
    });
}

// The version and build strings differ from each other so that the version line, "4.2.0 (123)"
// after its label, shows which went where. The .example domain is reserved and belongs to no real
// site.
const AboutWindowContent kFakeBundle{"Quarnel",
                                     "4.2.0",
                                     "123",
                                     "https://legal.example/terms",
                                     "https://legal.example/privacy",
                                     "https://legal.example/notices"};

TEST(AboutWindowTests, showsTheVersionOfItsBundleCentredInThePrimaryTextColour) {
    auto window = loadAboutWindow(kFakeBundle, std::make_shared<velk::logger::testing::RecordingLogger>());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->versionTextView->toPlainText(), localized("version") + QStringLiteral(" 4.2.0 (123)"));
    QTextCursor cursor(window->versionTextView->document());
    // charFormat() describes the character before the cursor, so the cursor first steps over one
    // character to read the format of the text itself.
    cursor.movePosition(QTextCursor::NextCharacter);
    EXPECT_EQ(cursor.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(cursor.charFormat().foreground().color(),
              Palette::primaryTextColor().resolvedFor(window->versionTextView));
    EXPECT_EQ(window->appNameTextField->text(), QStringLiteral("Quarnel"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quarnel"));
    EXPECT_TRUE(window->privacyButton->font().underline());
    EXPECT_EQ(window->termsAndConditionsWindowController, nullptr);
}

TEST(AboutWindowTests, eachLinkOpensItsPageOnceAndTheWindowStays) {
    RecordingOpener opener;
    auto window = loadAboutWindow(kFakeBundle, std::make_shared<velk::logger::testing::RecordingLogger>());
    ASSERT_NE(window, nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::mouseClick(window->termsAndConditionsButton, Qt::LeftButton);
    QTest::mouseClick(window->privacyButton, Qt::LeftButton);
    QTest::mouseClick(window->thirdPartyButton, Qt::LeftButton);
    // Waits for three or more, not exactly three, so an extra URL that has already arrived ends
    // the wait and then fails the comparison below.
    ASSERT_TRUE(runUntil([&] { return opener.opened().size() >= 3; }));
    auto opened = opener.opened();
    std::sort(opened.begin(), opened.end());  // each opens on a worker
    std::vector<std::string> expected = {kFakeBundle.termsURL, kFakeBundle.privacyURL, kFakeBundle.thirdPartyURL};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened, expected);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->termsAndConditionsWindowController, nullptr);

    const auto problems = ScreenHarness::structuralProblems(
        *window, {"termsAndConditions", "privacyPolicy", "thirdPartyNotices", "version"});
    EXPECT_TRUE(problems.empty()) << problems.front();
    ScreenHarness::saveScreenshots(*window, QStringLiteral("AboutWindow"));
}

// Covers an empty string and a text that is no URL. Each must give one error entry, in the order
// of the calls, and leave the opener untouched.
TEST(AboutWindowTests, aLinkWithoutAURLLogsAndOpensNothing) {
    RecordingOpener opener;
    auto logger = std::make_shared<velk::logger::testing::RecordingLogger>();
    auto content = kFakeBundle;
    content.privacyURL = "";
    content.thirdPartyURL = "not a url";
    auto window = loadAboutWindow(content, logger);
    ASSERT_NE(window, nullptr);
    window->openPrivacyLink();
    window->openThirdPartyLink();
    const auto errors = logger->entries(velk::logger::VelkLoggerLogLevel::error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].eventName, "URL");
    EXPECT_EQ(errors[0].message, "failed to create URL for privacy policy");
    EXPECT_EQ(errors[1].eventName, "URL");
    EXPECT_EQ(errors[1].message, "failed to create URL for third party files");
    // Lets events already queued run first, so an opening posted to the main thread would be
    // recorded before the list is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(opener.opened().empty());
}

TEST(TermsWindowTests, showsItsTextAndCloses) {
    auto window = loadWindowController<TermsAndConditionsWindowController>();
    ASSERT_NE(window, nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->closeButton->text(), localized("close"));
    EXPECT_EQ(window->textView->document()->documentMargin(), 10);
    const auto problems = ScreenHarness::structuralProblems(*window, {"close"});
    EXPECT_TRUE(problems.empty()) << problems.front();
    ScreenHarness::saveScreenshots(*window, QStringLiteral("TermsAndConditionsWindow"));
    // Plays the click as its separate steps, with the pointer entering first, and the window must
    // be closed once the button is released.
    enter(*window->closeButton);
    press(*window->closeButton);
    release(*window->closeButton);
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace quarnel::uitest
