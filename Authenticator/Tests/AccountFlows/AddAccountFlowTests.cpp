#include "AccountFlowsTestSupport.h"

#include <QLabel>
#include <QTextDocument>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/Coordinators/AddAccountFlowCoordinator.h"
#include "Authenticator/Coordinators/AddAccountFlowError.h"
#include "Authenticator/View/AddAccount/AccountAddedView.h"
#include "Authenticator/View/AddAccount/CheckYourBrowserViewModel.h"
#include "Authenticator/View/AddAccount/EnableTouchIDViewModel.h"
#include "Authenticator/View/AddAccount/EnterOrgURLViewModel.h"
#include "Authenticator/View/AddAccount/SetAsDefaultAccountViewModel.h"
#include "Authenticator/View/AddAccount/SetupTouchIDViewModel.h"
#include "Authenticator/View/AddAccount/TouchIDNotDetectedViewModel.h"
#include "Authenticator/View/AddAccount/UVPrimingViewModel.h"
#include "Authenticator/View/Kit/EphemeralMessageOverlay.h"
#include "Authenticator/View/Kit/SystemPreferencePane.h"
#include "Authenticator/View/Kit/Texts.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"

namespace quarnel::flowtest {

namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using Kind = EnrollmentError::Kind;
using Case = TouchIDState::Case;

// These ids link the sign-in's user info to the org and user records that the helpers store. They
// must agree, because the tests look the new account's org and default user up under them.
constexpr const char* kOrgId = "00o-org";
constexpr const char* kUserId = "00u-new";

// The last URL keeps capitals and a trailing slash, unlike the org URL, so a test can tell which
// of the two reached the enrolment and whether its spelling was changed.
AccountInfo accountInfo() {
    const auto org = *platform::Url::parse("https://org.example.com");
    return AccountInfo{org, org, false, "access-token", testing::tinyPng(), platform::Url::parse("https://Org.Example.com/"),
                       UserInfo{"New User", "new@example.com", kOrgId, kUserId}};
}

// A cancelled browser session is all this client is asked for.
class CancellableOidcClient : public velk::oidc::VelkOidcBrowserProtocolMAC {
public:
    void signInWithBrowser(const std::optional<velk::oidc::VelkRedirectServerConfiguration>&, SignInCallback) override {}
    void signOutOfVelk(const std::shared_ptr<velk::oidc::VelkOidcStateManager>&,
                       const std::optional<velk::oidc::VelkRedirectServerConfiguration>&, SignOutCallback) override {}
    // Runs the completion before returning, so no queue has to be drained for the cancellation to
    // finish. An empty completion is allowed.
    void cancelBrowserSession(std::function<void()> completion) override {
        ++cancels;
        if (completion) completion();
    }
    int cancels = 0;
};

class AddAccountFlowTest : public MainQueueFixture {
protected:
    // The root screen is pushed before any flow exists, which is why the expected stacks start
    // with AccountsListView and why a return to the root has somewhere to land.
    AddAccountFlowTest() {
        window->pushScreen("AccountsListView", std::any{}, {});
        // Requests are kept rather than answered, so an enrolment stays pending until
        // enrolmentSucceeds or enrolmentFails calls one of its callbacks.
        enrollments->enrollScript = [this](testing::ScriptedEnrollmentManager::EnrollRequest request) {
            enrollRequests.push_back(std::move(request));
        };
    }

    // Replaces the flow held by the fixture, so a second call drops the fixture's reference to the
    // earlier one. The services are shared objects: changing biometrics or storage after this call
    // still reaches the flow.
    std::shared_ptr<AddAccountFlowCoordinator> makeFlow(std::optional<std::string> prefilled = std::nullopt,
                                                        bool completing = false) {
        flow = std::make_shared<AddAccountFlowCoordinator>(
            AddAccountFlowCoordinator::Services{window, window, enrollments, nullptr, biometrics, orgs, users,
                                                accountList, log, metrics, AdminConfigManager::shared(), oidcClients},
            context, fetcher, EnrollmentOptions::NONE, std::move(prefilled));
        // Without this call the flow has no one to hand its result to, and several tests rely on
        // that difference.
        if (completing) flow->setCompletion(completions.callback());
        return flow;
    }

    // Reads the model of the top screen only, so a test has to be on the right screen before it
    // asks. Model is the protocol type the screen was given; a concrete class needs a cast
    // afterwards.
    template <class Model>
    std::shared_ptr<Model> presented() {
        return window->presented()->model<std::shared_ptr<Model>>();
    }

    // Types the text into the sign-in URL screen.
    void type(const std::string& text) { presented<EnterOrgURLViewModelProtocol>()->next(text); }

    // The last sign-in: the browser opens (when asked), then it ends with the result.
    void answerSignIn(AccountInfoFetcher::InfoResult result, bool browserOpened = true) {
        // A fatal assertion leaves only this helper, not the test that called it, so the calling
        // test goes on after a failure here.
        ASSERT_FALSE(fetcher->requests.empty());
        // A copy, so the callbacks stay valid even if running them changes the fetcher's request
        // list.
        const auto request = fetcher->requests.back();
        // Draining between the two callbacks lets the browser wait screen appear before the result
        // arrives. With browserOpened false the result meets the sign-in URL screen instead, and a
        // failure then takes a different way back.
        if (browserOpened) {
            request.inProgress();
            drain();
        }
        request.completion(std::move(result));
        drain();
    }

    // From the sign-in URL screen to the priming screen.
    void reachPriming() {
        // Builds a new flow on each call and reads withCompletion now, so a test must change that
        // field first. From the root, the stack afterwards is AccountsListView, EnterOrgURLView,
        // CheckYourBrowserView, UVPrimingView.
        makeFlow(std::nullopt, withCompletion);
        flow->showEnterOrgURL();
        type("org.example.com");
        answerSignIn(AccountInfoFetcher::InfoResult::success(accountInfo()));
        ASSERT_EQ(window->presentedName(), "UVPrimingView");
    }

    // The enrolment the flow asked for ends; the records are stored first, as the enrollment manager does.
    std::shared_ptr<VelkAccount> enrolmentSucceeds() {
        // An org record that is already there is left alone, so a setting or default account
        // stored earlier in the test survives the enrolment.
        if (!orgs->getOrg(kOrgId)) orgs->storeOrg(kOrgId, testing::makeOrg(kOrgId, "org.example.com"), nullptr);
        users->storeUser(kUserId, testing::makeUser(kUserId), nullptr);
        const auto account = std::make_shared<VelkAccount>(*orgs->getOrg(kOrgId), *users->getUser(kUserId), decoder);
        // The account joins the list before onSuccess runs, so the flow already finds the new
        // account there when it looks for others of the same org.
        enrollments->accounts.push_back(account);
        // Fatal assertions need a function that returns void, so this one can only be an
        // expectation. Call the helper only after the flow has asked for an enrolment.
        EXPECT_FALSE(enrollRequests.empty());
        enrollRequests.back().onSuccess(account);
        drain();
        return account;
    }
    void enrolmentFails(Kind kind) {
        ASSERT_FALSE(enrollRequests.empty());
        enrollRequests.back().onFailure(kind);
        drain();
    }

    // Another account of the org is already on the device.
    void addAccountOfOrg(const std::string& userId) {
        // Stores the org record as well, so a later enrolmentSucceeds finds it and does not store
        // it again.
        orgs->storeOrg(kOrgId, testing::makeOrg(kOrgId, "org.example.com"), nullptr);
        users->storeUser(userId, testing::makeUser(userId), nullptr);
        enrollments->accounts.push_back(
            std::make_shared<VelkAccount>(*orgs->getOrg(kOrgId), *users->getUser(userId), decoder));
    }

    // The messages of the error banners shown so far, as the user reads them.
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& overlay : window->overlays) {
            // An overlay of another type yields a marker text instead of being skipped, so a
            // comparison with the expected messages fails rather than passing over it.
            const auto* banner = qobject_cast<const EphemeralMessageOverlay*>(overlay.get());
            if (!banner) {
                texts.emplace_back("(not a banner)");
                continue;
            }
            // The label holds rich text. Going through a document drops the markup and resolves
            // entities, which lets the tests compare plain strings.
            QTextDocument shown;
            shown.setHtml(banner->label()->text());
            texts.push_back(shown.toPlainText().toStdString());
        }
        return texts;
    }

    // Declared first and so destroyed after the fields below, among them the enrollment manager
    // whose accounts were built with it.
    testing::PngHeaderDecoder decoder;
    std::shared_ptr<testing::ScriptedEnrollmentManager> enrollments = std::make_shared<testing::ScriptedEnrollmentManager>();
    std::vector<testing::ScriptedEnrollmentManager::EnrollRequest> enrollRequests;
    std::shared_ptr<uitest::FixedBiometrics> biometrics = std::make_shared<uitest::FixedBiometrics>();
    std::shared_ptr<RecordingOrgStorage> orgs = std::make_shared<RecordingOrgStorage>();
    std::shared_ptr<testing::InMemoryUserStorage> users = std::make_shared<testing::InMemoryUserStorage>();
    std::shared_ptr<HoldableAccountList> accountList = std::make_shared<HoldableAccountList>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> log =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<testing::RecordingMetrics> metrics = std::make_shared<testing::RecordingMetrics>();
    std::shared_ptr<OidcClientHolder> oidcClients = std::make_shared<OidcClientHolder>();
    // The enroll scenario set here is what the failure events are expected to carry in their
    // context properties.
    std::shared_ptr<Context> context = std::make_shared<Context>(ScenarioName::enroll, nullptr);
    // Takes the log, so it must stay below it: members are initialised in the order of their
    // declaration.
    std::shared_ptr<ScriptedFetcher> fetcher = std::make_shared<ScriptedFetcher>(log);
    // The fixture's own reference to the flow. One test resets it to see what late callbacks do
    // once the flow is let go.
    std::shared_ptr<AddAccountFlowCoordinator> flow;
    CompletionRecorder completions;
    // Read by reachPriming only; tests that call makeFlow themselves pass the choice as an
    // argument.
    bool withCompletion = true;
};

// The sign-in URL screen and the fetch.

TEST_F(AddAccountFlowTest, blankTextDoesNothingAndOtherTextReachesTheFetcherWithItsBlanks) {
    makeFlow()->showEnterOrgURL();
    type(" \t  ");
    EXPECT_TRUE(fetcher->requests.empty());
    EXPECT_EQ(window->names(), (Names{"AccountsListView", "EnterOrgURLView"}));

    // The fetcher gets the text untouched, with its blanks and capitals. The single request also
    // shows that the blank entry before it sent nothing, even later.
    type("  Org.Example.com\t");
    ASSERT_EQ(fetcher->requests.size(), 1u);
    EXPECT_EQ(fetcher->requests[0].org, "  Org.Example.com\t");
}

TEST_F(AddAccountFlowTest, backLeavesTheSignInURLScreenAndCancelsOnlyAFlowWithACompletion) {
    // Both rounds share one window. That works because going back ends at the root, which is where
    // the next round starts.
    for (const bool completion : {false, true}) {
        SCOPED_TRACE(completion);
        completions.results.clear();
        makeFlow(std::nullopt, completion)->showEnterOrgURL();
        presented<EnterOrgURLViewModelProtocol>()->back();
        EXPECT_EQ(window->names(), (Names{"AccountsListView"}));
        if (!completion) {
            EXPECT_TRUE(completions.results.empty());
            continue;
        }
        ASSERT_EQ(completions.results.size(), 1u);
        const auto* error = dynamic_cast<const AddAccountFlowError*>(completions.results[0].ifError()->get());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), AddAccountFlowError::Kind::cancelled);
        EXPECT_EQ(error->presentableMessageKey(), "Cancelled");
    }
}

TEST_F(AddAccountFlowTest, goingBackFromTheBrowserWaitCancelsTheBrowserSession) {
    const auto client = std::make_shared<CancellableOidcClient>();
    // The flow receives the holder, not the client, so the client is put there before the browser
    // session that will be cancelled.
    oidcClients->setClient(client);
    makeFlow(std::nullopt, true)->showEnterOrgURL();
    type("org.example.com");
    // Only the start is reported and no result follows, so the sign-in is still pending when the
    // user goes back.
    fetcher->requests.back().inProgress();
    drain();
    ASSERT_EQ(window->presentedName(), "CheckYourBrowserView");

    presented<CheckYourBrowserViewModelProtocol>()->onDismiss();
    EXPECT_EQ(window->names(), (Names{"AccountsListView", "EnterOrgURLView"}));
    EXPECT_EQ(client->cancels, 1);
    // Leaving the browser wait does not end the flow: the sign-in URL screen is showing again, so
    // the completion must stay silent.
    EXPECT_TRUE(completions.results.empty());
}

struct FetchFailure {
    const char* name;
    // The failure the fetcher reports. Together with browserOpened it decides which screen is on
    // top when it arrives.
    Kind error;
    bool browserOpened;
    Names screens;
    // A localisation key, not the text itself; none means that no banner may appear.
    std::optional<const char*> messageKey;
};

class FetchFailures : public AddAccountFlowTest, public ::testing::WithParamInterface<FetchFailure> {};

TEST_P(FetchFailures, goOneScreenBackWithTheirMessageAndNoCompletion) {
    const auto& failure = GetParam();
    // The flow is given a completion on purpose. Without one, the check that no result was
    // delivered would prove nothing.
    makeFlow(std::nullopt, true)->showEnterOrgURL();
    type("org.example.com");
    answerSignIn(AccountInfoFetcher::InfoResult::failure(failure.error), failure.browserOpened);

    EXPECT_EQ(window->names(), failure.screens);
    if (failure.messageKey) {
        EXPECT_EQ(messages(), std::vector<std::string>{localized(*failure.messageKey).toStdString()});
    } else {
        EXPECT_TRUE(messages().empty());
    }
    EXPECT_TRUE(completions.results.empty());
    EXPECT_TRUE(enrollRequests.empty());
}

// The name of each row becomes part of the test's name, so it must be unique within the table and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, FetchFailures,
    ::testing::Values(
        // Before the browser opens the sign-in URL screen itself goes.
        FetchFailure{"anOrgURLThatDoesNotParse", Kind::BAD_URL, false, {"AccountsListView"},
                     "weCouldntFindYourSignInURL"},
        FetchFailure{"aRefusedPipeline", Kind::KPZ_PIPELINE_NOT_ENABLED, false, {"AccountsListView"},
                     "yourOrganizationDoesntSupportQuarnelForMacOSContactYourITAdministrator"},
        // After it the browser wait goes and the sign-in URL screen shows again.
        FetchFailure{"aCancelledSignInShowsNoMessage", Kind::OIDC_USER_CANCELLED, true,
                     {"AccountsListView", "EnterOrgURLView"}, std::nullopt},
        FetchFailure{"anAccountAlreadyHere", Kind::DUPLICATE_USER, true, {"AccountsListView", "EnterOrgURLView"},
                     "youveAlreadyAddedThatAccount"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The fingerprint screens.

struct Routing {
    const char* name;
    Case state;
    const char* screen;
};

class TouchIDRouting : public AddAccountFlowTest, public ::testing::WithParamInterface<Routing> {};

// The new screen goes on top of the priming screen, so the user can step back to it. The reader's
// state is set before the flow is built, but it is the press on next that leads to the choice.
TEST_P(TouchIDRouting, primingNextShowsTheScreenForTheReadersStateOverThePrimingScreen) {
    biometrics->set(GetParam().state);
    reachPriming();
    presented<UVPrimingViewModelProtocol>()->next();
    EXPECT_EQ(window->names(), (Names{"AccountsListView", "EnterOrgURLView", "CheckYourBrowserView", "UVPrimingView",
                                      GetParam().screen}));
}

// Only a missing reader or a missing finger leads elsewhere. The other four states, locked out and
// unknown included, go on to the enable screen.
INSTANTIATE_TEST_SUITE_P(
    Table, TouchIDRouting,
    ::testing::Values(Routing{"noReader", Case::touchIDNotSupported, "TouchIDNotDetectedView"},
                      Routing{"noReaderOnTheKeyboard", Case::touchIDNotAccessibleKeyboard, "TouchIDNotDetectedView"},
                      Routing{"noFinger", Case::touchIDNotAdded, "SetupTouchIDView"},
                      Routing{"lockedOut", Case::touchIDLockedOut, "EnableTouchIDView"},
                      Routing{"lidClosed", Case::touchIDNotAccessibleClamshell, "EnableTouchIDView"},
                      Routing{"accessible", Case::touchIDAccessible, "EnableTouchIDView"},
                      Routing{"unknown", Case::touchIDStateUnknown, "EnableTouchIDView"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(AddAccountFlowTest, theNoReaderScreensRecheckLeavesNeitherItNorThePrimingScreenBehind) {
    biometrics->set(Case::touchIDNotSupported);
    reachPriming();
    presented<UVPrimingViewModelProtocol>()->next();
    presented<TouchIDNotDetectedViewModelProtocol>()->back();
    EXPECT_EQ(window->presentedName(), "UVPrimingView");

    presented<UVPrimingViewModelProtocol>()->next();
    // The stack shrinks from five screens to four: the priming screen and the old no-reader screen
    // go, and a no-reader screen is shown on top of the browser wait.
    presented<TouchIDNotDetectedViewModelProtocol>()->recheck();  // still no reader
    EXPECT_EQ(window->names(),
              (Names{"AccountsListView", "EnterOrgURLView", "CheckYourBrowserView", "TouchIDNotDetectedView"}));

    biometrics->set(Case::touchIDAccessible);
    // Now four screens become three. The no-reader screen and the browser wait below it are gone,
    // and the enable screen sits directly on the sign-in URL screen.
    presented<TouchIDNotDetectedViewModelProtocol>()->recheck();
    EXPECT_EQ(window->names(), (Names{"AccountsListView", "EnterOrgURLView", "EnableTouchIDView"}));
}

// reachPriming gives the flow a completion by default, so the empty results show that this cancel
// is not reported, unlike going back from the sign-in URL screen.
TEST_F(AddAccountFlowTest, theNoReaderScreensCancelReturnsToTheRootWithoutTheCompletion) {
    biometrics->set(Case::touchIDNotSupported);
    reachPriming();
    presented<UVPrimingViewModelProtocol>()->next();
    presented<TouchIDNotDetectedViewModelProtocol>()->cancel();
    EXPECT_EQ(window->names(), (Names{"AccountsListView"}));
    EXPECT_TRUE(completions.results.empty());
    EXPECT_TRUE(enrollRequests.empty());
}

TEST_F(AddAccountFlowTest, theFingerprintCheckWaitsForAFingerAndAddingOneOpensTheDesktopsSettings) {
    // Fixes the desktop for this test, so the settings command does not depend on the machine that
    // runs it.
    testsupport::ScopedEnvironment desktop("XDG_CURRENT_DESKTOP", "GNOME");
    std::vector<SettingsCommand> started;
    // Records the command instead of starting a settings program, and returns true to report a
    // successful start. The launcher it replaces is kept for restoring.
    const auto previous = SystemPreferencePane::setLauncher([&](const SettingsCommand& command) {
        started.push_back(command);
        return true;
    });
    biometrics->set(Case::touchIDNotAdded);
    reachPriming();
    presented<UVPrimingViewModelProtocol>()->next();

    presented<SetupTouchIDViewModelProtocol>()->addFingerprintPressed();
    // Restored straight after the press, because the launcher is shared beyond this test and the
    // lambda refers to a local vector that ends with it.
    SystemPreferencePane::setLauncher(previous);
    EXPECT_EQ(started, (std::vector<SettingsCommand>{
                           *SystemPreferencePane::command(SystemPreferenceType::touchID, QStringLiteral("GNOME"))}));
    EXPECT_EQ(window->presentedName(), "SetupTouchIDView");

    // Still no finger, so the screen stays and a banner says so.
    presented<SetupTouchIDViewModelProtocol>()->checkFingerprintPressed();
    EXPECT_EQ(window->presentedName(), "SetupTouchIDView");
    EXPECT_EQ(messages(), std::vector<std::string>{localized("touchIdFingerprintNotFoundTryAddingAFingerprint").toStdString()});

    // With a finger present the same button moves on. The enable screen takes the place of the
    // setup screen, while the priming screen remains below.
    biometrics->set(Case::touchIDAccessible);
    presented<SetupTouchIDViewModelProtocol>()->checkFingerprintPressed();
    EXPECT_EQ(window->names(), (Names{"AccountsListView", "EnterOrgURLView", "CheckYourBrowserView", "UVPrimingView",
                                      "EnableTouchIDView"}));
    EXPECT_EQ(presented<EnableTouchIDViewModelProtocol>()->email(), "new@example.com");
}

// The org's setting.

struct SettingCase {
    const char* name;
    std::optional<Setting> policy;  // none: the metadata cannot be downloaded
    bool orgRecord;
    // Used only when orgRecord is true, since otherwise there is no record to hold it.
    std::optional<Setting> stored;
    // Expected:
    Setting shown;
    // None means that the flow must not write to the org storage at all, which is different from
    // writing an empty setting.
    std::optional<Setting> written;
    // May differ from shown: the priming screen always has a setting to display, while the
    // enrolment can be sent without one.
    std::optional<Setting> enrolledWith;
};

class OrgSettings : public AddAccountFlowTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(OrgSettings, reachThePrimingScreenTheOrgRecordAndTheEnrolment) {
    const auto& setting = GetParam();
    // A null policy makes the fetcher act out the failed download.
    fetcher->policy = setting.policy ? std::make_shared<FixedPolicy>(*setting.policy) : nullptr;
    if (setting.orgRecord) {
        auto org = testing::makeOrg(kOrgId, "org.example.com");
        org.uvSetting = setting.stored;
        orgs->storeOrg(kOrgId, org, nullptr);
    }
    reachPriming();
    // The protocol pointer is cast down to the concrete view model in order to read the setting it
    // was given.
    const auto priming = std::dynamic_pointer_cast<UVPrimingViewModel>(presented<UVPrimingViewModelProtocol>());
    ASSERT_NE(priming, nullptr);
    EXPECT_EQ(priming->setting(), setting.shown);

    if (setting.written) {
        ASSERT_EQ(orgs->settingWrites.size(), 1u);
        EXPECT_EQ(orgs->settingWrites[0].second, setting.written);
    } else {
        EXPECT_TRUE(orgs->settingWrites.empty());
    }
    // One row expects a write although the org has no record yet, so the record is read back only
    // where one was stored at the start. A written setting replaces the stored one; without a
    // write the stored one stays.
    if (setting.orgRecord) {
        EXPECT_EQ(orgs->getOrg(kOrgId)->uvSetting, setting.written ? setting.written : setting.stored);
    }

    presented<UVPrimingViewModelProtocol>()->next();
    presented<EnableTouchIDViewModelProtocol>()->enable();
    ASSERT_EQ(enrollRequests.size(), 1u);
    EXPECT_EQ(enrollRequests[0].parameters.uvSetting, setting.enrolledWith);
}

// In the last two rows the download fails and nothing is stored: the screen falls back to
// preferred, but nothing is written and the enrolment carries no setting, so the fallback is not
// taken for the org's own choice.
INSTANTIATE_TEST_SUITE_P(
    Table, OrgSettings,
    ::testing::Values(
        SettingCase{"theFetchedPolicyIsStoredAndUsed", Setting::Kind::required, true, Setting::Kind::preferred,
                    Setting::Kind::required, Setting::Kind::required, Setting::Kind::required},
        SettingCase{"aFirstAccountsPolicyGoesToTheEnrolment", Setting::Kind::preferred, false, std::nullopt,
                    Setting::Kind::preferred, Setting::Kind::preferred, Setting::Kind::preferred},
        // A failed download must not weaken what the org asked for.
        SettingCase{"aFailedDownloadKeepsAStoredRequired", std::nullopt, true, Setting::Kind::required,
                    Setting::Kind::required, std::nullopt, Setting::Kind::required},
        SettingCase{"aFailedDownloadWithoutARecordShowsPreferredAndStoresNone", std::nullopt, false, std::nullopt,
                    Setting::Kind::preferred, std::nullopt, std::nullopt},
        SettingCase{"aFailedDownloadWithARecordWithoutSettingStoresNone", std::nullopt, true, std::nullopt,
                    Setting::Kind::preferred, std::nullopt, std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(AddAccountFlowTest, theEnrolmentCarriesTheSignInAndTheFingerprintChoice) {
    for (const bool uvEnabled : {false, true}) {
        SCOPED_TRACE(uvEnabled);
        // The request count is checked in each round, so the request of the round before must go
        // first.
        enrollRequests.clear();
        reachPriming();
        if (uvEnabled) {
            presented<UVPrimingViewModelProtocol>()->next();
            presented<EnableTouchIDViewModelProtocol>()->enable();
        } else {
            // Skipping still enrols the account, only with user verification off; both ways lead
            // to the same waiting screen.
            presented<UVPrimingViewModelProtocol>()->skip();
        }
        EXPECT_EQ(window->presentedName(), "AddingAccountView");
        ASSERT_EQ(enrollRequests.size(), 1u);
        const auto& parameters = enrollRequests[0].parameters;
        const auto info = accountInfo();
        EXPECT_EQ(parameters.orgURL.string(), info.orgURL.string());
        EXPECT_EQ(parameters.accessToken, info.accessToken);
        EXPECT_EQ(parameters.orgLogo, info.logoData);
        EXPECT_EQ(parameters.userInfo, info.userInfo);
        EXPECT_EQ(parameters.userId, kUserId);
        EXPECT_EQ(parameters.enableUserVerification, uvEnabled);
        ASSERT_TRUE(parameters.enrollmentURL);
        // The spelling from the sign-in is kept, capitals and trailing slash included.
        EXPECT_EQ(parameters.enrollmentURL->string(), "https://Org.Example.com/");
        // Clears this round's screens, so the next flow starts from the root again.
        window->stack.popToRoot();
    }
}

// The enrolment's outcome.

struct EnrolFailure {
    const char* name;
    Kind error;
    bool prefilled;
    Names screens;
    // The banner's literal text, unlike the localisation key in the fetch failure table.
    std::optional<const char*> message;
    bool completes;
};

class EnrolFailures : public AddAccountFlowTest, public ::testing::WithParamInterface<EnrolFailure> {};

TEST_P(EnrolFailures, endWhereTheTableSaysWithTheirEvent) {
    const auto& failure = GetParam();
    // The failure event is expected to say that the org is not multi-account even with this
    // account on the device. Only the success event, checked further down, reports true.
    addAccountOfOrg("00u-other");
    if (failure.prefilled) {
        // The call on the left of the arguments is evaluated first, as C++17 guarantees, so flow
        // already points to the new coordinator when its prefilled URL is read.
        makeFlow("https://org.example.com", true)->submitOrgURL(*flow->prefilledOrgURL());
    } else {
        makeFlow(std::nullopt, true)->showEnterOrgURL();
        type("org.example.com");
    }
    answerSignIn(AccountInfoFetcher::InfoResult::success(accountInfo()));
    presented<UVPrimingViewModelProtocol>()->skip();
    enrolmentFails(failure.error);

    EXPECT_EQ(window->names(), failure.screens);
    if (failure.message) {
        EXPECT_EQ(messages(), std::vector<std::string>{*failure.message});
    } else {
        EXPECT_TRUE(messages().empty());
    }
    // When the flow completes, the caller gets an enrollment error of the same kind that the
    // enrolment reported, not a flow error such as the one for cancelling.
    if (failure.completes) {
        ASSERT_EQ(completions.results.size(), 1u);
        const auto* error = dynamic_cast<const EnrollmentError*>(completions.results[0].ifError()->get());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), failure.error);
    } else {
        EXPECT_TRUE(completions.results.empty());
    }
    const auto events = metrics->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "accountEnrollmentFailure");
    EXPECT_EQ(events[0].type, "error");
    EXPECT_EQ(events[0].properties, (EventProperties{{"updateUVFailureReason", toString(failure.error)},
                                                     {"orgURL", "https://org.example.com"},
                                                     {"isOrgMultiAccount", "false"}}));
    EXPECT_EQ(events[0].contextProperties.at("scenario"), "enroll");
    EXPECT_TRUE(log->contains(velk::logger::VelkLoggerLogLevel::error, "Enrollment", toString(failure.error)));
}

// A prefilled URL skips the sign-in URL screen, so the stack has none to return to and the flow
// stays on the waiting screen with a banner. The wrong-user row is the only one that completes,
// and it shows no banner because the caller receives the error.
INSTANTIATE_TEST_SUITE_P(
    Table, EnrolFailures,
    ::testing::Values(
        EnrolFailure{"aRefusedEnrolmentReturnsToTheSignInURLScreen", Kind::ORG_DOES_NOT_SUPPORT_ENROLLABLE_FACTORS,
                     false, {"AccountsListView", "EnterOrgURLView"}, "org does not support enrollable factors", false},
        EnrolFailure{"withAPrefilledURLNothingChanges", Kind::ILLEGAL_DEVICE_STATE, true,
                     {"AccountsListView", "CheckYourBrowserView", "UVPrimingView", "AddingAccountView"},
                     "illegal device state", false},
        EnrolFailure{"anotherUserReturnsToTheRootAndCompletes", Kind::UV_UPDATE_WITH_WRONG_USER, false,
                     {"AccountsListView"}, std::nullopt, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(AddAccountFlowTest, aFailedEnrolmentReturnsToTheFirstSignInURLScreenOfTheHistory) {
    // The stack grows to seven screens with two sign-in URL screens. Going back to the nearer one
    // would leave four; the expected two show that the search starts at the root.
    window->pushScreen("EnterOrgURLView", std::any{}, {});  // an earlier flow's, below this one
    window->pushScreen("SignInUsingQuarnelView", std::any{}, {});
    reachPriming();
    presented<UVPrimingViewModelProtocol>()->skip();
    enrolmentFails(Kind::GENERIC_ENROLLMENT_ERROR);
    EXPECT_EQ(window->names(), (Names{"AccountsListView", "EnterOrgURLView"}));
}

struct SecondAccount {
    const char* name;
    bool otherAccountOfTheOrg;
    // None means that the question must not appear. In this table that goes together with
    // otherAccountOfTheOrg being false, so the test also derives the multi-account property from
    // it.
    std::optional<SetAsDefaultAccountResult> answer;
    std::optional<std::string> defaultAccount;
};

class DefaultAccountQuestion : public AddAccountFlowTest, public ::testing::WithParamInterface<SecondAccount> {};

TEST_P(DefaultAccountQuestion, isAskedOnlyForASecondAccountOfTheOrg) {
    const auto& second = GetParam();
    if (second.otherAccountOfTheOrg) addAccountOfOrg("00u-first");
    // Accounts of another org do not count.
    orgs->storeOrg("00o-elsewhere", testing::makeOrg("00o-elsewhere", "elsewhere.example.com"), nullptr);
    // This account makes the list non-empty in every row. A flow that counted accounts without
    // comparing their org would ask the question for a first account too.
    users->storeUser("00u-elsewhere", testing::makeUser("00u-elsewhere"), nullptr);
    enrollments->accounts.push_back(std::make_shared<VelkAccount>(*orgs->getOrg("00o-elsewhere"),
                                                                  *users->getUser("00u-elsewhere"), decoder));
    reachPriming();
    presented<UVPrimingViewModelProtocol>()->next();
    presented<EnableTouchIDViewModelProtocol>()->enable();
    // The new account is in the list by now, so asking correctly depends on finding an account of
    // the org besides this one.
    enrolmentSucceeds();

    const auto events = metrics->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "accountEnrollmentSuccess");
    EXPECT_EQ(events[0].type, "info");
    EXPECT_EQ(events[0].properties, (EventProperties{{"orgURL", "https://org.example.com"},
                                                     {"isOrgMultiAccount", second.answer ? "true" : "false"}}));
    // The context names the new account's org and user.
    EXPECT_EQ(events[0].contextProperties.at("orgId"), kOrgId);
    EXPECT_EQ(events[0].contextProperties.at("userId"), kUserId);

    if (second.answer) {
        ASSERT_EQ(window->presentedName(), "SetAsDefaultAccountView");
        const auto question = presented<SetAsDefaultAccountViewModelProtocol>();
        EXPECT_EQ(question->email(), "new@example.com");
        EXPECT_EQ(question->orgName(), "org.example.com");
        *second.answer == SetAsDefaultAccountResult::accept ? question->accept() : question->reject();
    }
    ASSERT_EQ(window->presentedName(), "AccountAddedView");
    const auto added = window->presented()->model<AccountAddedViewModel>();
    EXPECT_EQ(added.email, "new@example.com");
    EXPECT_TRUE(added.touchIDEnabled.has_value());
    // The added screen speaks of a default account only after the user accepted. Rejecting looks
    // the same here as never having been asked.
    EXPECT_EQ(added.isDefaultAccount.has_value(), second.defaultAccount.has_value());
    EXPECT_EQ(orgs->getOrg(kOrgId)->defaultAccountUserId, second.defaultAccount);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DefaultAccountQuestion,
    ::testing::Values(SecondAccount{"aFirstAccountGoesStraightToAccountAdded", false, std::nullopt, std::nullopt},
                      SecondAccount{"acceptingMakesTheNewUserTheDefault", true, SetAsDefaultAccountResult::accept,
                                    kUserId},
                      SecondAccount{"rejectingLeavesTheOrgAsItWas", true, SetAsDefaultAccountResult::reject,
                                    std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The hand-back.

TEST_F(AddAccountFlowTest, withACompletionTheAccountComesBackAfterTwoSeconds) {
    // Two conditions hold the hand-back: the account list's reload and a two-second delay. This
    // test lets the reload finish first, so that only the delay is left.
    reachPriming();
    presented<UVPrimingViewModelProtocol>()->skip();
    const auto account = enrolmentSucceeds();
    ASSERT_TRUE(accountList->waitForReloads(1));
    advance(1999ms);
    EXPECT_TRUE(completions.results.empty());
    EXPECT_EQ(window->presentedName(), "AccountAddedView");

    // 1999 ms plus 1 ms reaches exactly two seconds. The clock is moved by hand; the ten seconds
    // below are only the limit for the queued work to arrive.
    advance(1ms);
    ASSERT_TRUE(runLoop->runUntil([&] { return !completions.results.empty(); }, 10s));
    ASSERT_EQ(completions.results.size(), 1u);
    ASSERT_TRUE(completions.results[0].isSuccess());
    EXPECT_EQ(completions.results[0].value(), account);
    EXPECT_EQ(window->presentedName(), "AccountAddedView");  // the owner moves on
    EXPECT_TRUE(log->contains(velk::logger::VelkLoggerLogLevel::info, "Enrollment",
                              "Finished reloading account list after enrollment"));
}

TEST_F(AddAccountFlowTest, withoutACompletionTheWindowReturnsToItsRootAfterFourSeconds) {
    // Must come before reachPriming, which builds the flow from it.
    withCompletion = false;
    reachPriming();
    presented<UVPrimingViewModelProtocol>()->skip();
    enrolmentSucceeds();
    ASSERT_TRUE(accountList->waitForReloads(1));
    advance(3999ms);
    EXPECT_EQ(window->presentedName(), "AccountAddedView");

    // The last millisecond of four seconds. With no owner to move on, the flow itself clears the
    // stack down to the root.
    advance(1ms);
    ASSERT_TRUE(runLoop->runUntil([&] { return window->names() == Names{"AccountsListView"}; }, 10s));
}

TEST_F(AddAccountFlowTest, aReloadSlowerThanTheDelayHoldsTheHandBack) {
    accountList->hold();
    reachPriming();
    presented<UVPrimingViewModelProtocol>()->skip();
    enrolmentSucceeds();
    // Well past the two-second delay, so from here on only the held reload keeps the completion
    // waiting.
    advance(5000ms);
    EXPECT_TRUE(completions.results.empty());

    // The clock is not moved again: the delay has already run out, so the end of the reload alone
    // must bring the result.
    accountList->release();
    ASSERT_TRUE(runLoop->runUntil([&] { return !completions.results.empty(); }, 10s));
    EXPECT_TRUE(completions.results[0].isSuccess());
}

TEST_F(AddAccountFlowTest, aReleasedFlowIgnoresLateAnswers) {
    reachPriming();
    presented<UVPrimingViewModelProtocol>()->skip();
    // Keeps the callbacks usable after the fixture's list of requests is emptied.
    const auto request = enrollRequests.back();
    const auto names = window->names();
    // This and the clearing of the requests drop the fixture's hold on the flow, leaving only the
    // copied callbacks. If they kept the flow alive, the failure would change the stack and record
    // an event, as it does for a living flow.
    flow.reset();
    enrollRequests.clear();
    request.onFailure(Kind::ILLEGAL_DEVICE_STATE);
    drain();
    EXPECT_EQ(window->names(), names);
    EXPECT_TRUE(metrics->events().empty());
}

}  // namespace

}  // namespace quarnel::flowtest
