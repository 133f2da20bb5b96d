// The add-account screens: the sign-in URL with its help link, the progress line, the fingerprint set-up, the
// default-account question with its badge and the confirmation.
#include <gtest/gtest.h>

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTranslator>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/View/AddAccount/AccountAddedView.h"
#include "Authenticator/View/AddAccount/AddingAccountView.h"
#include "Authenticator/View/AddAccount/CheckYourBrowserView.h"
#include "Authenticator/View/AddAccount/EnableTouchIDView.h"
#include "Authenticator/View/AddAccount/EnterOrgURLView.h"
#include "Authenticator/View/AddAccount/SetAsDefaultAccountView.h"
#include "Authenticator/View/AddAccount/SetupTouchIDView.h"
#include "Authenticator/View/AddAccount/TouchIDNotDetectedView.h"
#include "Authenticator/View/AddAccount/UVPrimingView.h"
#include "Authenticator/View/Kit/BadgeText.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "Platform/Paths.h"
#include "Platform/Workspace.h"
#include "ScreenHarness.h"
#include "ShownMessages.h"
#include "TextTestSupport.h"
#include "UITestSupport.h"

namespace quarnel {
namespace {

using uitest::boldFragments;
using uitest::RewordingTranslator;
using uitest::runUntil;
using uitest::ScreenHarness;
using velk::sdk::UserVerificationPolicySetting;

// Shows the view at the main window's size, checks its structure against the given text keys,
// saves its screenshots and hides it again. An ASSERT in a void helper leaves only the helper, so
// after a view that never gets exposed the calling test still runs on.
void expectSound(QWidget& view, const QString& name, const QStringList& keys) {
    view.resize(ScreenHarness::kMainWindowSize);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto problems = ScreenHarness::structuralProblems(view, keys);
    // Streaming problems.front() is sound here because the message is evaluated only when the
    // expectation fails, that is, when the list has a first element.
    EXPECT_TRUE(problems.empty()) << name.toStdString() << ": " << problems.front();
    // One picture per colour scheme: the progress test below reads index 0 as light and index 1 as
    // dark.
    EXPECT_EQ(ScreenHarness::saveScreenshots(view, name).size(), 2u);
    view.hide();
}

// Builds the sign-in URL screen over a private home directory and collects what the screen
// reports. A test may call load() more than once: the new model replaces the old one in the
// member, while the results, log entries and events keep adding up over the whole test.
class EnterOrgURLTest : public ::testing::Test {
protected:
    std::unique_ptr<EnterOrgURLView> load(std::optional<std::string> managed = std::nullopt) {
        // The preferences are written before the manager is built, so they are already in place
        // whenever it reads them. Without an argument nothing is written, and the screen starts
        // with an empty field.
        if (managed) testing::writeManagedPreferences(platform::managedPreferencesDirectory(), *managed);
        auto admin = std::make_shared<AdminConfigManager>(platform::UserDefaults::standardDomainName(),
                                                          platform::UserDefaults::standard(), logger);
        model = std::make_shared<EnterOrgURLViewModel>(admin, logger, metrics,
                                                       "file:///usr/share/quarnel/help/sign-in-url.html");
        // The handler captures the fixture, so results from whichever view is loaded land in one
        // list in the order they were sent.
        model->handler = [this](EnterOrgURLResult result) { results.push_back(result); };
        return loadFromNib<EnterOrgURLView>(model);
    }

    // Declared first, so it is set up before the logger, metrics and model and torn down after
    // them.
    testsupport::PrivateXdgHome home_;
    std::shared_ptr<testing::WaitingLogger> logger = std::make_shared<testing::WaitingLogger>();
    std::shared_ptr<testing::RecordingMetrics> metrics = std::make_shared<testing::RecordingMetrics>();
    std::shared_ptr<EnterOrgURLViewModel> model;
    std::vector<EnterOrgURLResult> results;
};

// Loads the screen without and then with a managed URL. The first view is never clicked, so the
// results compared at the end come from the second view alone.
TEST_F(EnterOrgURLTest, theManagedURLIsShownUnchangedAndNextAndReturnSendTheTextAsTyped) {
    auto unmanaged = load();
    ASSERT_NE(unmanaged, nullptr);
    EXPECT_EQ(unmanaged->orgURLInputField->text(), QString());

    // The two leading spaces and the trailing one are deliberate: trimming or normalising anywhere
    // between the preferences, the field and the result would make a comparison fail.
    const std::string managed = "  https://acme.example.com/ ";
    auto view = load(R"({"Quarnel.OrgUrl": ")" + managed + R"("})");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->orgURLInputField->text().toStdString(), managed);

    view->nextButton->click();
    QTest::keyClick(view->orgURLInputField, Qt::Key_Return);
    view->orgURLInputField->clear();
    // Key_Return is the main key and Key_Enter the one on the keypad; both have to send the text.
    // The field has just been cleared, so this press also shows that an empty text is passed on as
    // next("") and not held back.
    QTest::keyClick(view->orgURLInputField, Qt::Key_Enter);
    view->backButton->click();
    EXPECT_EQ(results, (std::vector{EnterOrgURLResult::next(managed), EnterOrgURLResult::next(managed),
                                    EnterOrgURLResult::next(""), EnterOrgURLResult::back()}));
    expectSound(*view, QStringLiteral("EnterOrgURLView"),
                {"next", "dontKnowYourSignInURL?", "firstEnterYourSignInURL"});
}

// Clicks the help link twice on the same view, first with an opener that succeeds and then with
// one that fails. Counts are compared with those taken just before the click, because the logger
// and the metrics carry over from the first pass.
TEST_F(EnterOrgURLTest, helpSendsItsEventBeforeOpeningAndLogsAPageThatCannotOpen) {
    auto view = load();
    ASSERT_NE(view, nullptr);
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens);
        // The opener may run on another thread, so the mutex guards the list and the count, and
        // the atomic flag lets the wait below poll without taking the lock.
        std::mutex mutex;
        std::vector<std::string> opened;
        std::size_t eventsWhenOpened = 0;
        std::atomic<bool> done = false;
        const auto previous = platform::Workspace::setOpener([&](const platform::Url& url) {
            std::lock_guard guard(mutex);
            opened.push_back(url.string());
            // The order is proved by counting inside the opener: with n events before the click, n
            // + 1 must already be recorded here. Counting after the click could not tell which of
            // the two came first.
            eventsWhenOpened = metrics->events().size();
            done = true;
            return opens;
        });
        const auto eventsBefore = metrics->events().size();
        const auto errorsBefore = logger->entries().size();
        view->helpLinkButton->click();
        ASSERT_TRUE(runUntil([&] { return done.load(); }));
        platform::Workspace::setOpener(previous);

        // The flag is set while the opener still holds the lock, so taking the lock here waits
        // until the opener has let go of it before its records are read.
        std::lock_guard guard(mutex);
        EXPECT_EQ(opened, std::vector<std::string>{"file:///usr/share/quarnel/help/sign-in-url.html"});
        EXPECT_EQ(eventsWhenOpened, eventsBefore + 1);  // the event went out before the page was opened
        EXPECT_EQ(metrics->events().back().name, "helpLinkClicked");
        EXPECT_EQ(metrics->events().back().type, "info");
        if (opens) {
            EXPECT_EQ(logger->entries().size(), errorsBefore);
        } else {
            // The outcome comes back on the main queue.
            ASSERT_TRUE(runUntil([&] {
                // A wait of zero makes this a plain poll. Blocking here would hold up the main
                // thread, which has to turn its loop for the outcome to arrive.
                return logger->waitFor("Link Clicked", "Not able to open help link in default browser",
                                       std::chrono::milliseconds(0));
            }));
            // Exactly one entry is added for the failure; a second report of the same click would
            // break this count.
            EXPECT_EQ(logger->entries().size(), errorsBefore + 1);
            ASSERT_TRUE(uitest::waitForMessage()) << "the user is told";
            EXPECT_EQ(uitest::closedMessage(),
                      localized("linkCouldntBeOpened", QStringLiteral("file:///usr/share/quarnel/help/sign-in-url.html")));
        }
    }
    EXPECT_TRUE(results.empty());  // the screen stays
}

// Covers two screens that mostly display: the browser wait, whose one action is going back, and
// the progress line, which gets its text and background colour from the caller.
TEST(ScreenTests, browserWaitAndProgressShowWhatTheyAreGiven) {
    auto wait = std::make_shared<CheckYourBrowserViewModel>();
    int dismissals = 0;
    wait->onDismiss = [&] { ++dismissals; };
    auto waitView = loadFromNib<CheckYourBrowserView>(wait);
    ASSERT_NE(waitView, nullptr);
    waitView->goBackButton->click();
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(waitView->spinner->pixmap().isNull());
    expectSound(
        *waitView, QStringLiteral("CheckYourBrowserView"),
        {"checkYourBrowser", "toContinueWellNeedToVerifyYourIdentity", "didntFindTheSignInPageQuestion", "goBack"});

    auto progress = loadFromNib<AddingAccountView>({localized("addingAccount..."), &Palette::greenSuccess()});
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->addingAccountTextField->text(), localized("addingAccount..."));
    expectSound(*progress, QStringLiteral("AddingAccountView"), {"addingAccount..."});
    // expectSound checks only how many pictures there are, so they are produced once more here to
    // look at their pixels.
    const auto images = ScreenHarness::saveScreenshots(*progress, QStringLiteral("AddingAccountView"));
    // The pixel at (2, 2) lies in the top left corner, away from the text, so it shows the
    // background. It must match the given colour as resolved for that picture's scheme.
    EXPECT_EQ(QColor(images[0].pixel(2, 2)), Palette::greenSuccess().resolved(ColorScheme::light));
    EXPECT_EQ(QColor(images[1].pixel(2, 2)), Palette::greenSuccess().resolved(ColorScheme::dark));
}

// Runs the priming and the not-detected screens through four settings, then the enable screen
// once, since that one takes no setting.
TEST(ScreenTests, fingerprintScreensFollowTheOrgsSetting) {
    struct Case {
        UserVerificationPolicySetting setting;
        bool required;
    };
    // Only the known kind "required" makes verification compulsory. An unknown value counts as
    // optional, even "required " with its trailing space, so the text is neither trimmed nor
    // matched loosely.
    const Case cases[] = {{UserVerificationPolicySetting::Kind::required, true},
                          {UserVerificationPolicySetting::Kind::preferred, false},
                          {UserVerificationPolicySetting::unknown("x"), false},
                          {UserVerificationPolicySetting::unknown("required "), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.text());
        auto priming = std::make_shared<UVPrimingViewModel>(c.setting, QStringLiteral("ann@acme.example"));
        std::vector<UVPrimingResult> primed;
        priming->handler = [&](UVPrimingResult result) { primed.push_back(result); };
        auto primingView = loadFromNib<UVPrimingView>(priming);
        ASSERT_NE(primingView, nullptr);
        // isVisibleTo asks whether the widget would show if the view did. The view has not been
        // shown yet, so isVisible() would be false for both settings and prove nothing.
        EXPECT_EQ(primingView->requiredMessage->isVisibleTo(primingView.get()), c.required);
        EXPECT_EQ(primingView->skipButton->isVisibleTo(primingView.get()), !c.required);
        // In the required case the skip button is not just hidden, its text is empty as well.
        EXPECT_EQ(primingView->skipButton->text(), c.required ? QString() : localized("skip"));
        primingView->nextButton->click();
        // click() works on a hidden button as long as it is enabled, so the skip result arrives
        // even where the button is not visible. That is why one expected list serves all four
        // settings; the cancel button below is treated the same way.
        primingView->skipButton->click();
        EXPECT_EQ(primed, (std::vector{UVPrimingResult::next, UVPrimingResult::skip}));

        auto notFound = std::make_shared<TouchIDNotDetectedViewModel>(c.setting);
        std::vector<TouchIDNotDetectedResult> answers;
        notFound->handler = [&](TouchIDNotDetectedResult result) { answers.push_back(result); };
        auto notFoundView = loadFromNib<TouchIDNotDetectedView>(notFound);
        ASSERT_NE(notFoundView, nullptr);
        EXPECT_EQ(notFoundView->cancelButton->isVisibleTo(notFoundView.get()), c.required);
        notFoundView->checkAgainButton->click();
        notFoundView->cancelButton->click();
        notFoundView->backButton->click();
        EXPECT_EQ(answers, (std::vector{TouchIDNotDetectedResult::recheck, TouchIDNotDetectedResult::cancel,
                                        TouchIDNotDetectedResult::back}));
        // The suffix keeps the pictures of the two layouts apart; the three optional settings
        // share the "-preferred" name.
        const auto suffix = c.required ? QStringLiteral("-required") : QStringLiteral("-preferred");
        expectSound(*primingView, QStringLiteral("UVPrimingView") + suffix,
                    {"touchIdWithQuarnel", "next",
                     "whenYouAccessYourOrganizationSResourcesYouCanUseTouchIdWithQuarnelToVerifyYourIdentity"});
        expectSound(*notFoundView, QStringLiteral("TouchIDNotDetectedView") + suffix,
                    {"touchIdNotFound", "checkAgain", "back"});
    }

    auto enable = std::make_shared<EnableTouchIDViewModel>(QStringLiteral("ann@acme.example"));
    std::vector<EnableTouchIDResult> enabled;
    enable->handler = [&](EnableTouchIDResult result) { enabled.push_back(result); };
    auto enableView = loadFromNib<EnableTouchIDView>(enable);
    ASSERT_NE(enableView, nullptr);
    enableView->enableButton->click();
    enableView->backButton->click();
    EXPECT_EQ(enabled, (std::vector{EnableTouchIDResult::enable, EnableTouchIDResult::back}));
    expectSound(*enableView, QStringLiteral("EnableTouchIDView"), {"enableTouchID", "back"});
}

// Checks which parts of the instructions are bold when a translation repeats a title or leaves it
// out, and that the three buttons report their results whatever the wording.
TEST(ScreenTests, theFingerprintInstructionsBoldBothTitlesAtTheirFirstOccurrenceOnly) {
    const char* key =
        "clickAddFingerprintThenFollowTheSystemInstructionsThatAppearWhenYouReDoneReturnHereAndClickIVeAddedAFingerprin"
        "t";
    // No wording means the text of the installed catalogue. The bold list holds the expected
    // fragments in reading order.
    struct Case {
        const char* name;
        std::optional<QString> wording;
        std::vector<QString> bold;
    };
    // Both titles are looked up before any replacement translator is installed, so they are the
    // catalogue's own.
    const auto add = localized("addFingerprint");
    const auto check = localized("iVeAddedAFingerprint");
    // In "titles twice" the placeholders stand for four titles, yet two bold fragments are
    // expected, one for each title. A title missing from the wording simply adds no fragment, and
    // with neither present the list is empty.
    const Case cases[] = {
        {"catalogue", std::nullopt, {add, check}},
        {"titles twice", QStringLiteral("%1, %1 again, then %2 or %2."), {add, check}},
        {"one title left out", QStringLiteral("Click %1, then follow the instructions."), {add}},
        {"neither", QStringLiteral("Follow the instructions."), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the if because Qt keeps only a pointer to an installed translator: the
        // object has to live until it is removed further down.
        std::optional<RewordingTranslator> reworded;
        if (c.wording) {
            reworded.emplace(key, *c.wording);
            QCoreApplication::installTranslator(&*reworded);
        }
        auto model = std::make_shared<SetupTouchIDViewModel>(QStringLiteral("ann@acme.example"));
        // The translator is gone as soon as the model exists, so the wording has to be read while
        // the model is being constructed. Looking it up later, when the view loads, would give the
        // catalogue's text and fail the reworded cases.
        if (reworded) QCoreApplication::removeTranslator(&*reworded);
        std::vector<SetupTouchIDResult> results;
        model->handler = [&](SetupTouchIDResult result) { results.push_back(result); };
        auto view = loadFromNib<SetupTouchIDView>(model);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(boldFragments(*view->secondParagraph), c.bold);
        // testFlag looks at the horizontal centring alone, so a vertical alignment flag may be set
        // beside it.
        EXPECT_TRUE(view->secondParagraph->alignment().testFlag(Qt::AlignHCenter));
        view->addFingerprintButton->click();
        view->checkForFingerprintButton->click();
        view->backButton->click();
        EXPECT_EQ(results, (std::vector{SetupTouchIDResult::addFingerprint, SetupTouchIDResult::checkFingerprint,
                                        SetupTouchIDResult::back}));
        if (!c.wording) {
            expectSound(*view, QStringLiteral("SetupTouchIDView"),
                        {"addATouchIdFingerprint", "addFingerprint", "iVeAddedAFingerprint", "back"});
        }
    }
}

// Badges against Python: the first extended grapheme cluster (the regex module's \X), upper-cased by str.upper().
TEST(BadgeText, matchesPythonsFirstGraphemeUpperCased) {
    // Each word tries a different way to get the first character wrong. "e" with a combining
    // accent, the two emoji joined by U+200D and the pair of regional indicators are single
    // clusters made of several code points; "ß" grows to two letters in upper case; "ǆ" has a
    // title-case form that differs from its upper-case one; the empty string must give an empty
    // badge.
    const std::vector<QString> inputs = {QStringLiteral("a"),
                                         QStringLiteral("acme.example.com"),
                                         QStringLiteral("9lives.example"),
                                         QString(),
                                         QStringLiteral("ßx"),
                                         QStringLiteral("e\u0301cole"),
                                         QStringLiteral("\U0001F469\u200D\U0001F4BBdev"),
                                         QStringLiteral("ǆ"),
                                         QStringLiteral("\U0001F1EB\U0001F1F7x")};
    // The script prints one line per word, as the hex of the UTF-8 bytes. The output therefore
    // stays plain ASCII whatever the locale, and an empty badge is still a line of its own.
    std::vector<std::string> arguments = {
        "/usr/bin/python3", "-c",
        "import regex, sys\nfor word in sys.argv[1:]:\n    found = regex.findall(r'\\X', word)\n"
        "    print((found[0].upper() if found else '').encode('utf-8').hex())\n"};
    // With -c, Python puts what follows the script in sys.argv from index 1 on, so the words
    // arrive in the order of the inputs and line n belongs to input n.
    for (const auto& input : inputs) arguments.push_back(input.toStdString());
    const auto result = testsupport::runCommand(arguments, testsupport::ErrorOutput::merge);
    ASSERT_TRUE(result.succeeded()) << result.output;
    const auto lines = QString::fromStdString(result.output).split(QLatin1Char('\n'));
    // The newline after the last word can leave an extra empty piece, so nine words may split into
    // ten pieces. Fewer than nine would make the indexing below run past the end.
    ASSERT_GE(lines.size(), qsizetype(inputs.size()));
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        // For "acme.example.com" Python finds "a", upper-cases it to "A" and prints 41, which is
        // decoded back to "A" here.
        const auto expected = QString::fromUtf8(QByteArray::fromHex(lines[qsizetype(index)].toLatin1()));
        EXPECT_EQ(badgeText(inputs[index]), expected) << inputs[index].toStdString();
    }
    // Stated outright as well, so that the two-letter badge is fixed without relying on Python's
    // answer.
    EXPECT_EQ(badgeText(QStringLiteral("ßx")), QStringLiteral("SS"));
}

// The badge is derived from the host, not from the e-mail address: the address is the same in all
// three rounds while the badge goes from "A" to "9" to empty.
TEST(ScreenTests, theDefaultAccountQuestionShowsTheOrgsBadge) {
    const std::pair<QString, QString> hosts[] = {{QStringLiteral("acme.example.com"), QStringLiteral("A")},
                                                 {QStringLiteral("9lives.example"), QStringLiteral("9")},
                                                 {QString(), QString()}};
    for (const auto& [host, badge] : hosts) {
        auto model = std::make_shared<SetAsDefaultAccountViewModel>(QStringLiteral("ann@acme.example"), host);
        std::vector<SetAsDefaultAccountResult> results;
        model->handler = [&](SetAsDefaultAccountResult result) { results.push_back(result); };
        auto view = loadFromNib<SetAsDefaultAccountView>(model);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->orgFirstChar->text(), badge);
        // Plain text keeps the label from interpreting a character taken from the host as markup.
        EXPECT_EQ(view->orgFirstChar->textFormat(), Qt::PlainText);
        EXPECT_EQ(view->orgFirstChar->layer.cornerRadius, 3);
        view->setDefaultButton->click();
        view->skipButton->click();
        EXPECT_EQ(results, (std::vector{SetAsDefaultAccountResult::accept, SetAsDefaultAccountResult::reject}));
        // True for the acme host alone, so the structure check and the pictures are done once,
        // with a letter in the badge.
        if (host.startsWith(QLatin1Char('a'))) {
            expectSound(*view, QStringLiteral("SetAsDefaultAccountView"),
                        {"setAsDefaultVelkTidelockAccountQuestion", "setDefault", "skip"});
        }
    }
}

// Checks the confirmation with its default and with given texts, and the two badges independently
// of each other.
TEST(ScreenTests, theConfirmationShowsItsBadgesAndGivenTexts) {
    struct Case {
        std::optional<QString> title;
        std::optional<QString> message;
        bool touchID;
        bool isDefault;
    };
    // The first four cases run through the combinations of the two badges with default texts. The
    // last one passes markup and a "%1" that must reach the labels untouched, neither rendered nor
    // filled in.
    const Case cases[] = {{std::nullopt, std::nullopt, false, false},
                          {std::nullopt, std::nullopt, true, false},
                          {std::nullopt, std::nullopt, false, true},
                          {std::nullopt, std::nullopt, true, true},
                          {localized("touchIDEnabled"), localized("yourAccountNowHasTouchIDEnabled"), true, false},
                          {QStringLiteral("<b>Done</b>"), QStringLiteral("%1 stays"), false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.value_or("default").toStdString() + (c.touchID ? " touchID" : "") +
                     (c.isDefault ? " default" : ""));
        auto view = loadFromNib<AccountAddedView>(
            AccountAddedViewModel(QStringLiteral("ann@acme.example"), c.title, c.message, c.touchID, c.isDefault));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->title->text(), c.title.value_or(localized("accountAdded")));
        EXPECT_EQ(view->message->text(),
                  c.message.value_or(localized("importantKeepQuarnelInstalledOnThisDeviceYoullNeedItToVerifyYourIdentit"
                                               "yToAccessYourOrganizationsApps")));
        // text() returns the raw string whatever the format, so the comparison above would pass
        // even if "<b>Done</b>" were shown in bold; this is the check that rules it out.
        EXPECT_EQ(view->title->textFormat(), Qt::PlainText);
        EXPECT_EQ(view->emailAddress->text(), QStringLiteral("ann@acme.example"));
        EXPECT_EQ(view->touchIDEnabledBox->isVisibleTo(view.get()), c.touchID);
        // A badge that does not apply is hidden and its label stays empty.
        EXPECT_EQ(view->touchIDEnabledLabel->text(), c.touchID ? localized("touchIDEnabled") : QString());
        EXPECT_EQ(view->defaultAccountBox->isVisibleTo(view.get()), c.isDefault);
        EXPECT_EQ(view->defaultAccountLabel->text(), c.isDefault ? localized("defaultForVelkTidelock") : QString());
        // Just the fourth case meets this: default title and both badges, so that all three keys
        // are on the screen for the structure check.
        if (!c.title && c.touchID && c.isDefault) {
            expectSound(*view, QStringLiteral("AccountAddedView"),
                        {"accountAdded", "touchIDEnabled", "defaultForVelkTidelock"});
        }
    }
}

}  // namespace
}  // namespace quarnel
