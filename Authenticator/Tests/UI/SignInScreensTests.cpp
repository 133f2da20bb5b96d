/*
 * Loads the sign-in screens from their nib files and checks what they show, how they present
 * untrusted-looking names and which answers their buttons send. A test builds a view model, passes
 * it to loadFromNib and compares the view's fields with localized() texts, so most expectations
 * follow the translations instead of fixed wording. Clicks travel the other way, from button
 * through view to the model's handler, where the tests record them in order. Some handlers are
 * passed to the constructor and others are set after loading, so those views must cope with a
 * missing handler and look it up at click time.
 */
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Authenticator/View/Kit/AppearanceManager.h"
#include "Authenticator/View/Kit/BadgeText.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/SpinnerImageView.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/SignIn/AccountVerifiedView.h"
#include "Authenticator/View/SignIn/InlineEnrollmentViews.h"
#include "Authenticator/View/SignIn/OpenLaptopLidViews.h"
#include "Authenticator/View/SignIn/SignInConfirmationView.h"
#include "Authenticator/View/SignIn/SigningInView.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "ScreenChecks.h"
#include "ScreenHarness.h"
#include "TestViews.h"
#include "UITestSupport.h"

namespace quarnel::uitest {

namespace {

// The e-mail address is fixed and the lid prompt test compares against it, so changing it here
// means changing it there. The name and host are parameters because some tests put markup in them.
std::shared_ptr<const VelkAccount> account(std::string userName = "Ada Lovelace", std::string orgHost = "acme.example.com") {
    return std::make_shared<const VelkAccount>("u1", std::move(userName), "ada@acme.example.com", true, "o1",
                                               std::move(orgHost), Image(), platform::Bytes(), std::nullopt, false);
}

class SignInScreensTests : public ::testing::Test {};

// The badge's character against Python: str.upper() of the first \X of the regex module.
TEST_F(SignInScreensTests, theBadgeShowsTheFirstCharacterAsTheUserSeesItUpperCased) {
    // The expected badge is not always one letter: the third case grows to "SS" when upper-cased,
    // and the fourth keeps the mark that follows its "e". The markup case yields just "<", and an
    // empty name yields an empty badge.
    const std::vector<std::pair<QString, QString>> cases = {
        {QString(), QString()},
        {QStringLiteral("mail"), QStringLiteral("M")},
        {QString::fromUtf8("\xC3\x9Fx"), QStringLiteral("SS")},
        {QString::fromUtf8("e\xCC\x81tude"), QString::fromUtf8("E\xCC\x81")},
        {QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 family"),
         QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7")},
        {QStringLiteral("<b>x</b>"), QStringLiteral("<")},
    };
    // Answers are printed as hex, so neither the output encoding nor a space in a character can
    // upset the reading: "mail" comes back as 4d. An empty answer is printed as "-", since a blank
    // line would be skipped by the stream and shift all later answers.
    std::string script =
        "import regex, sys\n"
        "for name in sys.argv[1:]:\n"
        "    first = regex.match(r'\\X', name)\n"
        "    print((first.group(0).upper() if first else '').encode('utf-8').hex() or '-')\n";
    // With -c, Python puts "-c" itself in sys.argv[0], so the names appended below start at
    // sys.argv[1], where the script begins.
    std::vector<std::string> arguments = {"/usr/bin/python3", "-c", script};
    for (const auto& [name, expected] : cases) arguments.push_back(name.toStdString());
    // Error output is merged so that a failure, such as a missing regex module, appears in the
    // assertion's message.
    const auto result = testsupport::runCommand(arguments, testsupport::ErrorOutput::merge);
    ASSERT_TRUE(result.succeeded()) << result.output;
    std::istringstream answers(result.output);
    // Must walk the cases in the order in which they were added as arguments, because the answers
    // are matched by position alone.
    for (const auto& [name, expected] : cases) {
        std::string hex;
        answers >> hex;
        const auto python = hex == "-" ? QString() : QString::fromUtf8(QByteArray::fromHex(QByteArray::fromStdString(hex)));
        // The badge is compared with Python as well as with the table, so a wrong table entry
        // cannot pass by agreeing with a wrong implementation.
        EXPECT_EQ(badgeText(name), python) << name.toStdString();
        EXPECT_EQ(badgeText(name), expected) << name.toStdString();
    }
}

TEST_F(SignInScreensTests, theConfirmationShowsTheAccountAndTheAskingApplicationAsPlainText) {
    struct Case {
        std::optional<std::string> appName;
        bool appShown;
        QString badge;
    };
    // An absent name and an empty one must behave alike: the model reports no application, and
    // both the name and its badge are hidden.
    const std::vector<Case> cases = {
        {std::nullopt, false, {}},
        {std::string(), false, {}},
        {std::string("mail"), true, QStringLiteral("M")},
        {std::string("<b>x</b>"), true, QStringLiteral("<")},
    };
    for (const auto& c : cases) {
        // Markup in the user name and host makes the plain text checks below meaningful.
        auto model = std::make_shared<SignInConfirmationViewModel>(account("<i>Ada</i>", "<b>acme</b>.example.com"),
                                                                   c.appName, false, false);
        EXPECT_EQ(model->appName().has_value(), c.appShown);
        auto view = loadFromNib<SignInConfirmationView>(model);
        ASSERT_NE(view, nullptr);
        // isHidden() rather than isVisible(): the view has not been shown, and isVisible() would
        // be false for all its children.
        EXPECT_EQ(view->appNameLabel->isHidden(), !c.appShown);
        EXPECT_EQ(view->appFirstCharLogo->isHidden(), !c.appShown);
        if (c.appShown) {
            EXPECT_EQ(view->appNameLabel->text(), QString::fromStdString(*c.appName));
            // The format has to be set explicitly. QLabel's default, AutoText, would take
            // "<b>x</b>" for rich text and show a bold x instead of the name as it was given.
            EXPECT_EQ(view->appNameLabel->textFormat(), Qt::PlainText);
            EXPECT_EQ(view->appFirstCharLogo->text(), c.badge);
        }
        EXPECT_EQ(view->userNameLabel->text(), QStringLiteral("<i>Ada</i>"));
        EXPECT_EQ(view->userNameLabel->textFormat(), Qt::PlainText);
        EXPECT_EQ(view->orgURLLabel->text(), QStringLiteral("<b>acme</b>.example.com"));
        EXPECT_EQ(view->orgURLLabel->textFormat(), Qt::PlainText);
        EXPECT_EQ(view->signInTextField->text(), localized("areYouTryingToSignIn"));
    }
}

TEST_F(SignInScreensTests, theTitleFollowsTheVerificationAndReadOnlyHidesBothButtons) {
    // The two flags are independent: uvFlow changes the title alone and readOnly hides the buttons
    // alone, so all four combinations are tried.
    for (const bool readOnly : {false, true}) {
        for (const bool uvFlow : {false, true}) {
            auto model = std::make_shared<SignInConfirmationViewModel>(account(), "mail", readOnly, uvFlow);
            auto view = loadFromNib<SignInConfirmationView>(model);
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->signInTextField->text(),
                      localized(uvFlow ? "useTouchIDToVerifyItsYou" : "areYouTryingToSignIn"));
            EXPECT_EQ(view->confirmButton->isHidden(), readOnly);
            EXPECT_EQ(view->denyButton->isHidden(), readOnly);
            // The titles are expected in the read-only cases too, where the buttons are hidden.
            EXPECT_EQ(view->confirmButton->text(), localized("yesItsMe"));
            EXPECT_EQ(view->denyButton->text(), localized("noItsNotMe"));
        }
    }
}

TEST_F(SignInScreensTests, eachClickSendsItsAnswerOnceAndWithoutAHandlerNothing) {
    auto model = std::make_shared<SignInConfirmationViewModel>(account(), "mail", false, false);
    auto view = loadFromNib<SignInConfirmationView>(model);
    ASSERT_NE(view, nullptr);
    // The pointer events further down need a window that is really shown and laid out.
    view->resize(ScreenHarness::kMainWindowSize);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->confirmButton->click();
    view->denyButton->click();  // no handler yet: nothing, and nothing breaks

    std::vector<SignInConfirmationViewModel::Action> answers;
    // Set after the view was loaded, so the view has to ask the model for its handler at each
    // click. A copy taken while loading would still be empty.
    model->handler = [&](SignInConfirmationViewModel::Action action) { answers.push_back(action); };
    // As the pointer does it: into the button, press, release.
    const auto clickWithPointer = [](QWidget& button) {
        enter(button);
        press(button);
        release(button);
        leave(button);
    };
    clickWithPointer(*view->confirmButton);
    clickWithPointer(*view->denyButton);
    // A second yes after a no shows that the view does not lock itself after the first answer.
    // Closing the screen or ignoring repeats is left to whoever handles the action.
    clickWithPointer(*view->confirmButton);
    EXPECT_EQ(answers, (std::vector{SignInConfirmationViewModel::Action::yes, SignInConfirmationViewModel::Action::no,
                                    SignInConfirmationViewModel::Action::yes}));
}

// The confirmation follows the scheme as the screens around it do, and its texts read in both; its icons that
// only decorate say nothing to a screen reader (the application's badge is not a label "M").
TEST_F(SignInScreensTests, theConfirmationFollowsTheSchemeAndReadsInBoth) {
    QWidget window;
    auto model = std::make_shared<SignInConfirmationViewModel>(account(), "mail", false, false);
    auto loaded = loadFromNib<SignInConfirmationView>(model);
    ASSERT_NE(loaded, nullptr);
    // Ownership moves from the unique_ptr to the window: once setParent() has run, the window
    // deletes the view, so it must not be deleted here as well.
    auto* view = loaded.release();
    view->setParent(&window);
    window.resize(ScreenHarness::kMainWindowSize);
    // The window has no layout that would size its child, so the view is given the same size by
    // hand.
    view->resize(ScreenHarness::kMainWindowSize);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QImage image;
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        // The scheme is forced on the window, not on the view, so the view must pick it up from
        // its surroundings.
        AppearanceManager::forceScheme(&window, scheme);
        const auto background = Palette::backgroundColor().resolved(scheme);
        for (auto* label : {view->signInTextField.data(), view->userNameLabel.data(), view->orgURLLabel.data(),
                            view->appNameLabel.data()}) {
            // 4.5 to 1 is the contrast that WCAG asks for text of normal size. It is measured
            // against the palette's background for the forced scheme.
            EXPECT_GE(contrastRatio(label->palette().color(QPalette::WindowText), background), 4.5)
                << label->objectName().toStdString();
        }
        image = window.grab().toImage();
        // A point near the corner lies clear of the texts and icons, so it must have exactly the
        // background colour. This also shows that the new scheme was painted and not just set in
        // the palettes.
        EXPECT_EQ(image.pixelColor(4, 4), background);
    }
    for (auto* icon : {view->personIcon.data(), view->appFirstCharLogo.data()}) {
        // Asked through Qt's accessibility interface, the way a screen reader learns of a widget.
        // It can be null, hence the assertion before it is used.
        auto* accessible = QAccessible::queryAccessibleInterface(icon);
        ASSERT_NE(accessible, nullptr);
        // All three are needed to keep the badge silent: no name to read out, a state that tells
        // readers to pass over it, and a role other than that of a text label.
        EXPECT_TRUE(accessible->text(QAccessible::Name).isEmpty()) << icon->objectName().toStdString();
        EXPECT_TRUE(accessible->state().invisible) << icon->objectName().toStdString();
        EXPECT_NE(accessible->role(), QAccessible::StaticText) << icon->objectName().toStdString();
    }
    const auto problems = ScreenHarness::structuralProblems(*view, {"areYouTryingToSignIn", "yesItsMe", "noItsNotMe"});
    // front() on an empty list is no danger here, because GoogleTest evaluates the streamed
    // message only when the expectation fails.
    EXPECT_TRUE(problems.empty()) << problems.front();
    // The image left over from the loop is the dark one, since dark is the last scheme. Reordering
    // the schemes would make the file name wrong.
    image.save(ScreenHarness::screenshotDirectory() + QStringLiteral("/SignInConfirmationView-in-dark.png"));
}

TEST_F(SignInScreensTests, everySignInScreenLoadsSoundly) {
    {
        // Each screen gets a block of its own, so its view is destroyed before the next one is
        // loaded.
        auto view = loadFromNib<SignInConfirmationView>(
            std::make_shared<SignInConfirmationViewModel>(account(), "Mail", false, false));
        ASSERT_NE(view, nullptr);
        checkScreen(*view, QStringLiteral("SignInConfirmationView"), {"areYouTryingToSignIn", "yesItsMe", "noItsNotMe"});
        EXPECT_EQ(ScreenHarness::tabOrder(*view), (QStringList{"confirmButton", "denyButton"}));
    }
    {
        auto view = loadFromNib<SignInConfirmationView>(
            std::make_shared<SignInConfirmationViewModel>(account(), "Mail", true, true));
        ASSERT_NE(view, nullptr);
        // Read-only hides both buttons, so their texts are not among the expected keys and no tab
        // order is checked.
        checkScreen(*view, QStringLiteral("SignInConfirmationView-readOnly"), {"useTouchIDToVerifyItsYou"});
    }
    {
        // This view takes its model by value, unlike the others here, which share theirs through a
        // pointer.
        auto view = loadFromNib<SigningInView>(SigningInViewModel{});
        ASSERT_NE(view, nullptr);
        // Only the progress text is set, whatever else the file holds.
        EXPECT_EQ(view->signingInTextField->text(), localized("verifyingYourIdentity"));
        checkScreen(*view, QStringLiteral("SigningInView"), {"verifyingYourIdentity"});
    }
    {
        // A null handler is enough for loading: the screen must come up before anything listens to
        // it.
        auto view = loadFromNib<InlineEnrollmentWelcomeView>(
            std::make_shared<InlineEnrollmentWelcomeViewModel>("acme.example.com", nullptr));
        ASSERT_NE(view, nullptr);
        checkScreen(*view, QStringLiteral("InlineEnrollmentWelcomeView"),
                    {"welcomeToQuarnel", "anAccountWillBeSetUpForOrg", "getStarted", "notNow"});
        EXPECT_EQ(ScreenHarness::tabOrder(*view), (QStringList{"getStartedButton", "notNowButton"}));
    }
    {
        auto view = loadFromNib<InlineEnrollmentAddAccountView>(
            std::make_shared<InlineEnrollmentAddAccountViewModel>("acme.example.com", "Mail"));
        ASSERT_NE(view, nullptr);
        checkScreen(*view, QStringLiteral("InlineEnrollmentAddAccountView"),
                    {"addAnAccountToAccess", "anAccountWillBeSetUpForOrg", "addAccount", "notNow"});
    }
    {
        auto view = loadFromNib<OpenLaptopLidView>(std::make_shared<OpenLaptopLidViewModel>());
        ASSERT_NE(view, nullptr);
        checkScreen(*view, QStringLiteral("OpenLaptopLidView"),
                    {"verifyWithTouchId",
                     "openYourLaptopLidToUseTouchIdIfYouUseAMagicKeyboardWithTouchIdMakeSureItIsConnected",
                     "verifyInBrowserInstead"});
    }
    {
        auto view = loadFromNib<OpenLaptopLidForAuthView>(std::make_shared<OpenLaptopLidForAuthViewModel>(account(), "Mail"));
        ASSERT_NE(view, nullptr);
        checkScreen(*view, QStringLiteral("OpenLaptopLidForAuthView"), {"verifyWithTouchId", "cancel"});
        // The verifying button comes before cancel, so the keyboard reaches the main action first,
        // as on the confirmation and welcome screens.
        EXPECT_EQ(ScreenHarness::tabOrder(*view), (QStringList{"verifyButton", "cancelButton"}));
    }
}

TEST_F(SignInScreensTests, theVerifiedTextReplacesEveryPlaceholderAndNothingElse) {
    struct Case {
        QString text;
        QString appName;
        QString shown;
    };
    // Replacement is case sensitive, so <AppName> stays as it stands. The name is inserted
    // literally: "%1 <b>" is neither a format marker nor markup. An empty name simply leaves a
    // gap, giving "Return to .".
    const std::vector<Case> cases = {
        {QStringLiteral("Return to <appname>, then <appname>."), QStringLiteral("Mail"),
         QStringLiteral("Return to Mail, then Mail.")},
        {QStringLiteral("Return to <appname>."), QString(), QStringLiteral("Return to .")},
        {QStringLiteral("Return to your app."), QStringLiteral("Mail"), QStringLiteral("Return to your app.")},
        {QStringLiteral("Return to <AppName> or <appname>."), QStringLiteral("%1 <b>"),
         QStringLiteral("Return to <AppName> or %1 <b>.")},
    };
    for (const auto& c : cases) EXPECT_EQ(replacingAppName(c.text, c.appName), c.shown) << c.text.toStdString();

    auto view = loadFromNib<AccountVerifiedView>(std::make_shared<const AccountVerifiedViewModel>("ada@acme.example.com", "Mail"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->returnToAppTextField->text(), replacingAppName(localized("returnTo<appname>ToContinue"), "Mail"));
    // The comparison above would also hold if the translation had lost its placeholder, since both
    // sides would then lack the name. This line rules that out.
    EXPECT_TRUE(view->returnToAppTextField->text().contains(QStringLiteral("Mail")));
    EXPECT_EQ(view->returnToAppTextField->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->emailAddress->text(), QStringLiteral("ada@acme.example.com"));
    EXPECT_EQ(view->identityVerifiedTextField->text(), localized("yourIdentityHasBeenVerified"));
    EXPECT_EQ(view->accountVerifiedButton->text(), localized("done"));
    std::vector<AccountVerifiedViewModel::Action> actions;
    // The model is const, so its handler has to be given on construction; it cannot be set later
    // as on the confirmation.
    auto answering = std::make_shared<const AccountVerifiedViewModel>(
        "ada@acme.example.com", "", [&](AccountVerifiedViewModel::Action action) { actions.push_back(action); });
    auto answeringView = loadFromNib<AccountVerifiedView>(answering);
    ASSERT_NE(answeringView, nullptr);
    answeringView->accountVerifiedButton->click();
    EXPECT_EQ(actions, std::vector{AccountVerifiedViewModel::Action::done});
    checkScreen(*view, QStringLiteral("AccountVerifiedView"), {"yourIdentityHasBeenVerified", "done"});
}

TEST_F(SignInScreensTests, theOrgHostIsBoldAtItsFirstOccurrenceAndCentredOnlyWhenFound) {
    const auto sentence = localized("anAccountWillBeSetUpForOrg", QStringLiteral("acme.example.com"));
    // If the translation did not contain the host, the run checks below would have nothing to
    // find.
    ASSERT_TRUE(sentence.contains(QStringLiteral("acme.example.com")));

    const auto found = OrgHostSentence::make("acme.example.com");
    EXPECT_TRUE(found.centred);
    // The runs are the text before the host, the host itself and the text after it. Put together
    // they must give the localized sentence unchanged, which is checked below.
    ASSERT_EQ(found.text.runs().size(), 3u);
    EXPECT_TRUE(found.text.runs()[1].bold);
    EXPECT_EQ(found.text.runs()[1].text, QStringLiteral("acme.example.com"));
    EXPECT_EQ(found.text.runs()[1].pixelSize, 17);
    EXPECT_EQ(found.text.plainText(), sentence);

    // A host that is also one of the sentence's own words occurs twice: only the first is bold.
    const auto twice = OrgHostSentence::make("account");
    EXPECT_TRUE(twice.centred);
    std::size_t boldRuns = 0;
    // Counting over all runs also catches a second bold run further along, which a look at one
    // index would miss.
    for (const auto& run : twice.text.runs()) boldRuns += run.bold ? 1 : 0;
    EXPECT_EQ(boldRuns, 1u);
    const auto twiceText = localized("anAccountWillBeSetUpForOrg", QStringLiteral("account"));
    // A precondition on the translation: the word must really occur twice, or the check for a
    // single bold run would prove nothing.
    ASSERT_NE(twiceText.indexOf(QStringLiteral("account")), twiceText.lastIndexOf(QStringLiteral("account")));
    // The length of the first run gives the position of the bold one: a first occurrence at index
    // 3 leaves 3 characters before it. Bolding the later occurrence would make this run longer.
    EXPECT_EQ(twice.text.runs()[0].text.size(), twiceText.indexOf(QStringLiteral("account")));

    // Markup in the host is shown literally.
    QLabel label;
    showOrgHostSentence(label, OrgHostSentence::make("<img src=x>.example.com"));
    // The bold run calls for rich text, so here the host must be escaped, where the other screens
    // can rely on the plain text format.
    EXPECT_EQ(label.textFormat(), Qt::RichText);
    EXPECT_TRUE(label.text().contains(QStringLiteral("&lt;img src=x&gt;.example.com")));
    EXPECT_FALSE(label.text().contains(QStringLiteral("<img")));
    EXPECT_TRUE(label.alignment() & Qt::AlignHCenter);
}

TEST_F(SignInScreensTests, aSentenceWithoutTheHostIsPlainAndNotCentred) {
    // An empty host is found nowhere: the sentence stands as translated.
    const auto absent = OrgHostSentence::make("");
    // A plain search would not do for an empty host: QString::indexOf finds an empty string at
    // position 0. It has to count as not found, which leaves one run that is not bold.
    EXPECT_FALSE(absent.centred);
    ASSERT_EQ(absent.text.runs().size(), 1u);
    EXPECT_FALSE(absent.text.runs()[0].bold);
    QLabel label;
    // The label starts out centred, so the last check shows that the centring is taken away and
    // not merely never set.
    label.setAlignment(Qt::AlignCenter);
    showOrgHostSentence(label, absent);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_FALSE(label.alignment() & Qt::AlignHCenter);
}

TEST_F(SignInScreensTests, theInlineScreensSendTheirActionsAndTitleTheApplication) {
    std::vector<InlineEnrollmentWelcomeViewModel::Action> welcomeActions;
    auto welcome = std::make_shared<InlineEnrollmentWelcomeViewModel>(
        "acme.example.com", [&](InlineEnrollmentWelcomeViewModel::Action action) { welcomeActions.push_back(action); });
    auto welcomeView = loadFromNib<InlineEnrollmentWelcomeView>(welcome);
    ASSERT_NE(welcomeView, nullptr);
    EXPECT_EQ(welcomeView->welcomeTitle->text(), localized("welcomeToQuarnel"));
    welcomeView->getStartedButton->click();
    welcomeView->notNowButton->click();
    EXPECT_EQ(welcomeActions, (std::vector{InlineEnrollmentWelcomeViewModel::Action::getStarted,
                                           InlineEnrollmentWelcomeViewModel::Action::notNow}));

    // With an empty application name the title is still the localized sentence, with nothing in
    // the name's place; the screen does not switch to another text.
    for (const std::string appName : {"Mail", ""}) {
        auto offer = std::make_shared<InlineEnrollmentAddAccountViewModel>("acme.example.com", appName);
        auto offerView = loadFromNib<InlineEnrollmentAddAccountView>(offer);
        ASSERT_NE(offerView, nullptr);
        EXPECT_EQ(offerView->addAccountTextField->text(),
                  localized("addAnAccountToAccess", QString::fromStdString(appName)));
        offerView->addAccountButton->click();  // no handler yet
        std::vector<InlineEnrollmentAddAccountViewModel::Action> actions;
        // The handler refers to this round's list, so both the list and the handler are renewed
        // for each name. The click above it must leave no trace, as the list is expected to hold
        // just the two later ones.
        offer->handler = [&](InlineEnrollmentAddAccountViewModel::Action action) { actions.push_back(action); };
        offerView->addAccountButton->click();
        offerView->notNowButton->click();
        EXPECT_EQ(actions, (std::vector{InlineEnrollmentAddAccountViewModel::Action::addAccount,
                                        InlineEnrollmentAddAccountViewModel::Action::notNow}));
    }
}

TEST_F(SignInScreensTests, theLidPromptsFillTheirFieldsAndAnswerOnlyOnceTheFlowListens) {
    auto model = std::make_shared<OpenLaptopLidViewModel>();
    auto view = loadFromNib<OpenLaptopLidView>(model);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->openLidTextField->text(), localized("verifyWithTouchId"));
    EXPECT_EQ(view->verifyButton->text(), localized("verifyInBrowserInstead"));
    view->verifyButton->click();  // before the flow set its callback: nothing
    int verified = 0;
    // The callback is set on a model the view already holds, and the count of one shows that the
    // earlier click was dropped and not saved up for later.
    model->onVerifyWithoutTouchID = [&] { ++verified; };
    view->verifyButton->click();
    EXPECT_EQ(verified, 1);

    // The name is shown as given, markup included, and an empty one gives an empty field.
    for (const std::string appName : {"<b>Mail</b>", ""}) {
        std::vector<OpenLaptopLidForAuthViewModel::Action> actions;
        // This model takes its handler on construction, so there is no click before it listens,
        // unlike the prompt above.
        auto authModel = std::make_shared<OpenLaptopLidForAuthViewModel>(
            account(), appName, [&](OpenLaptopLidForAuthViewModel::Action action) { actions.push_back(action); });
        auto authView = loadFromNib<OpenLaptopLidForAuthView>(authModel);
        ASSERT_NE(authView, nullptr);
        EXPECT_EQ(authView->appNameTextField->text(), QString::fromStdString(appName));
        EXPECT_EQ(authView->appNameTextField->textFormat(), Qt::PlainText);
        EXPECT_EQ(authView->emailTextField->text(), QStringLiteral("ada@acme.example.com"));
        EXPECT_EQ(authView->openLaptopTextMessage->text(),
                  localized("openYourLaptopLidToUseTouchIdIfYouUseAMagicKeyboardWithTouchIdMakeSureItIsConnected"));
        EXPECT_EQ(authView->cancelButton->text(), localized("cancel"));
        authView->verifyButton->click();
        authView->cancelButton->click();
        EXPECT_EQ(actions, (std::vector{OpenLaptopLidForAuthViewModel::Action::verify,
                                        OpenLaptopLidForAuthViewModel::Action::cancel}));
    }
}

TEST_F(SignInScreensTests, theLidTextsSpeakOfTheLidAndAFingerprintReaderNeverOfAKeyboard) {
    // Some of these keys mention Touch ID or a keyboard themselves, but they are mere identifiers:
    // the rule is about the translated text.
    for (const char* key : {"verifyWithTouchId",
                            "openYourLaptopLidToUseTouchIdIfYouUseAMagicKeyboardWithTouchIdMakeSureItIsConnected",
                            "openYourLaptopLidToUseTouchID", "useTouchIDToVerifyItsYou"}) {
        const auto text = localized(key);
        // Rules out a lookup that hands back the key itself instead of a translation.
        EXPECT_NE(text, QString::fromLatin1(key));
        EXPECT_FALSE(text.contains(QStringLiteral("keyboard"), Qt::CaseInsensitive)) << key;
        EXPECT_FALSE(text.contains(QStringLiteral("Touch ID"), Qt::CaseInsensitive)) << key;
        EXPECT_TRUE(text.contains(QStringLiteral("fingerprint"), Qt::CaseInsensitive)) << key;
    }
}

TEST_F(SignInScreensTests, theExtensionLidPromptFillsItsHeadingAndTitlesWhenAwokenAndLeavesTheRest) {
    auto holder = loadFromNib<ExtensionLidHolder>(0);
    ASSERT_NE(holder, nullptr);
    // Found by type and object name together, so renaming the object in the nib file makes this
    // null and stops the test here.
    auto* lid = holder->findChild<ExtensionOpenLaptopLidForAuthView*>(QStringLiteral("openLaptopLidView"));
    ASSERT_NE(lid, nullptr);
    EXPECT_EQ(lid->openLaptopTextField->text(), localized("openYourLaptopLidToUseTouchID"));
    EXPECT_EQ(lid->verifyButton->text(), localized("continueSigningInOnBrowser"));
    EXPECT_EQ(lid->cancelButton->text(), localized("cancel"));
    // These three values must come through loading untouched. The prompt sets its heading and the
    // titles of its two buttons, and whatever else it shows is left to others to fill.
    EXPECT_EQ(lid->emailTextField->text(), QStringLiteral("file@example.com"));
    EXPECT_EQ(lid->appNameTextField->text(), QStringLiteral("File app"));
    EXPECT_EQ(lid->orgImage->text(), QStringLiteral("logo"));
    checkScreen(*holder, QStringLiteral("ExtensionOpenLaptopLidForAuthView"),
                {"openYourLaptopLidToUseTouchID", "continueSigningInOnBrowser", "cancel"});
}

}  // namespace
}  // namespace quarnel::uitest

