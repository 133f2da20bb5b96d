/*
 * Drives the sign-in coordinator from an incoming challenge to its reported outcome, with fakes in
 * place of the authentication manager, biometrics, storage, window and neighbouring coordinators.
 * A test prepares accounts and settings, starts a flow, then plays the device SDK by calling the
 * callbacks the flow gave to the fake authentication manager, and finally reads the recorded
 * outcomes, screens, logs and metrics. Work the flow posts to the main queue runs when the test
 * pumps it, so results are checked after a pump. The second fixture adds expiring tokens, a manual
 * clock and a validation queue that can be blocked, to run several flows against one shared line
 * for the consent screen. A sign-in must have started before a step can be asked of it or an
 * outcome given to it.
 */
#include "Authenticator/Tests/SignInFlow/SignInFlowFakes.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Authenticator/Coordinators/AuthenticationFlowCoordinator.h"
#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/JWTValidator.h"
#include "Authenticator/Testing/FakeCoordinatorProvider.h"
#include "Authenticator/Testing/RecordingScreenPresenter.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/View/PageBlocked/PageBlockedViewModel.h"
#include "Authenticator/View/SignIn/AccountVerifiedViewModel.h"
#include "Authenticator/View/SignIn/OpenLaptopLidViewModels.h"
#include "Authenticator/View/SignIn/SignInConfirmationViewModel.h"
#include "Platform/Encoding.h"
#include "Platform/Testing/ManualDispatchClock.h"
#include "Platform/UserDefaults.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepMessage.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"
#include "VelkDeviceSDK/Sources/RemediationStepUserVerification.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {

// Reaches the steps whose state the flow's own order always sets first.
struct AuthenticationFlowCoordinatorTestAccess {
    // Lets a test deliver a message step before validation has come back, when the flow has
    // neither account nor usage context. In the ordinary order the step arrives through the
    // sign-in's callbacks, which exist only once both are set.
    static void handleMessage(AuthenticationFlowCoordinator& flow,
                              std::shared_ptr<velk::sdk::RemediationStepMessage> step) {
        flow.handleMessage(std::move(step));
    }
    // Used while inline enrolment is still running: the flow has a usage context by then but no
    // account, a state in which no sign-in would ask for the confirmation.
    static void presentSignInConfirmation(AuthenticationFlowCoordinator& flow) {
        flow.presentSignInConfirmation(false, false);
    }
};

namespace {

using namespace signintest;
using Kind = AuthenticationError::Kind;
using velk::sdk::DeviceAuthenticatorError;
using velk::sdk::UserConsentResponse;
using Mediation = velk::sdk::_UserMediationType;
using Screen = uitest::RecordingScreenPresenter;

constexpr const char* kOrgId = "00o-org";
// Shares its host with the org record made in SetUp and with the Origin header of a loopback
// input, so the default challenge belongs to the default account.
constexpr const char* kOrgURL = "https://org.example.com";
constexpr const char* kUserId = "00u-user";
// SetUp pushes this screen first, and most tests expect it to be the only one left when a flow has
// ended.
constexpr const char* kRootScreen = "AccountsListView";
// Only a prefix: SetUp appends the process id, so process 4711 uses the suite
// "com.velk.tests.signinflow.4711".
constexpr const char* kDefaultsSuite = "com.velk.tests.signinflow";

// What a flow reported: nothing for success.
using Reported = std::optional<AuthenticationError>;

// A consent or user-verification step and what the flow answered.
struct ConsentStep {
    std::shared_ptr<velk::sdk::RemediationStepUserConsent> step;
    // Shared between the test and the step's response callback, so the answer arrives even when
    // the ConsentStep itself was copied into a vector. It stays empty until the flow answers,
    // which lets a test tell "not answered" from an answer of none.
    std::shared_ptr<std::optional<UserConsentResponse>> answer = std::make_shared<std::optional<UserConsentResponse>>();
};
struct VerificationStep {
    std::shared_ptr<velk::sdk::RemediationStepUserVerification> step;
    // Counts how often the flow handed the step back for processing. It is atomic because the flow
    // may do so on the thread that answered, as when the unlock prompt replies from a worker
    // thread.
    std::shared_ptr<std::atomic<int>> processed = std::make_shared<std::atomic<int>>(0);
};

// The test thread is the main thread, its queue a run loop that each test pumps, so every hop of the flow back to the
// main queue is visible to the test. Validation and the fakes' answers come from real worker threads; the suite also
// runs under ThreadSanitizer.
class SignInFlowTest : public ::testing::Test {
public:
    // The executor has to be installed before any flow is made, since loop() casts whatever is
    // installed to a RunLoopExecutor.
    static void SetUpTestSuite() { platform::MainQueue::setExecutor(std::make_shared<platform::RunLoopExecutor>()); }
    // Work still queued runs while the executor is there; after it is set to null, loop() has
    // nothing to refer to.
    static void TearDownTestSuite() {
        pump();
        platform::MainQueue::setExecutor(nullptr);
    }

    void SetUp() override {
        // A suite of this process's own: the suite's tests run side by side in separate processes.
        defaults = platform::UserDefaults::suite(std::string(kDefaultsSuite) + "." + std::to_string(::getpid()));
        // A failed assertion leaves SetUp here, before the lines below dereference the null
        // pointer. The two keys are then removed so that each test starts with both settings
        // absent, which is a case of its own and differs from false.
        ASSERT_TRUE(defaults);
        (void)defaults->removeObjectForKey(AuthenticationFlowCoordinator::kAsyncResponseModelKey);
        (void)defaults->removeObjectForKey(AuthenticationFlowCoordinator::kPhishingResistanceMessageKey);

        org = testing::makeOrg(kOrgId, "org.example.com");
        user = testing::makeUser(kUserId);
        // With this key a closed lid leads to the open-the-lid prompt; the test of a user without
        // the key clears the flag and gets the confirmation at once.
        user.hasUserVerificationKey = true;
        // The records go into storage as well as into the account, because a flow may look up a
        // user by the id an enrolment names, as in the test where a step switches the account.
        orgs->storeOrg(kOrgId, org, nullptr);
        users->storeUser(kUserId, user, nullptr);
        enrollment = testing::makeEnrollment(kUserId, kOrgId);
        // The same enrolment object is given to the SDK fake and to the steps made below, so a
        // server error set on it by a test is seen through both.
        devicesSDK->enrollments.push_back(enrollment);
        account = makeAccount(user);
        enrollmentManager->accounts = {account};

        (void)screens->pushScreen(kRootScreen, 0, {});
        // The same fake is returned for every request, so a test can finish the enrolment through
        // inlineFlow->completion after the flow has started it. The host and app name are recorded
        // because inlineRequests growing is also one of the signs start() waits for.
        provider->onMakeInlineAddAccountFlow = [this](const std::string& host, const std::optional<std::string>& app) {
            inlineRequests.push_back({host, app});
            return inlineFlow;
        };
        // The coordinator made here belongs to the flow, so the test cannot ask it afterwards; its
        // starts are counted in the fixture's viewAccountStarts instead.
        provider->onMakeViewAccountFlow = [this](const AccountListItem& item) {
            viewAccountItems.push_back(item);
            return std::make_unique<FakeViewAccountFlow>(viewAccountStarts);
        };
        // Records what the flow passed before making the fake, so a test can compare the step,
        // account and context by pointer and the binding by text.
        provider->onMakeRemediationMessageStep = [this](auto step, auto forAccount, auto forContext,
                                                        const std::string& binding) {
            messageRequests.push_back({step, forAccount, forContext, binding});
            return std::make_unique<FakeMessageStep>(handledMessageSteps);
        };
    }

    // The order matters: first the fixture's own references to the flows go, then the screens
    // whose handlers may hold a flow, and then the queue is pumped so that leftover work runs
    // while the fixture's members still exist.
    void TearDown() override {
        // The recorded screens hold their handlers, some of which hold the flow.
        flows.clear();
        screens->stack = {};
        pump();
        (void)defaults->removeObjectForKey(AuthenticationFlowCoordinator::kAsyncResponseModelKey);
        (void)defaults->removeObjectForKey(AuthenticationFlowCoordinator::kPhishingResistanceMessageKey);
    }

    // Uses the fixture's org, so an account made here belongs to kOrgId whichever user it is
    // given. An account of a foreign org has to be built by hand.
    std::shared_ptr<VelkAccount> makeAccount(const User& of) {
        return std::make_shared<VelkAccount>(org, of, testing::PngHeaderDecoder());
    }

    // The cast is unchecked and holds only between SetUpTestSuite and TearDownTestSuite, while the
    // RunLoopExecutor is installed.
    static platform::RunLoopExecutor& loop() {
        return static_cast<platform::RunLoopExecutor&>(*platform::MainQueue::executor());
    }
    // Repeats until a round runs nothing, because a block on the main queue may post another one.
    // It does not wait for worker threads: what they post later needs another pump or pumpUntil.
    static void pump() {
        while (loop().runPending() > 0) {
        }
    }
    // Turns the main queue until the condition holds, for results that come from a worker thread,
    // then drains what the last step posted. The ten seconds bound a hang. A failed assertion
    // returns from this function only, so the calling test goes on and its own checks must catch
    // the missing state.
    static void pumpUntil(const std::function<bool()>& condition) {
        ASSERT_TRUE(loop().runUntil(condition, std::chrono::seconds(10)));
        pump();
    }

    // Builds a challenge in the shape of its flow: a loopback request has a body, decoded
    // parameters and headers, while a link has a login hint instead. The orgURL member is read at
    // the time of the call, so a test changes it before making the input.
    AuthenticationInput input(AuthenticationFlow flow, Mediation mediation = Mediation::required) const {
        Challenge challenge;
        challenge.appInstanceName = "Chat";
        challenge.transactionId = "tx-1";
        challenge.orgID = kOrgId;
        challenge.orgURL = orgURL;
        challenge.userMediation = mediation;
        challenge.userVerification = velk::sdk::UserVerificationChallengeRequirement::preferred;
        AuthenticationInput made{.challenge = challenge,
                                 .postBody = std::nullopt,
                                 .parameters = std::nullopt,
                                 .request = "header.payload.signature",
                                 .headers = std::nullopt,
                                 .loginHint = std::nullopt,
                                 .flow = flow};
        if (flow == AuthenticationFlow::loopbackRequest) {
            made.postBody = R"({"challengeRequest":"header.payload.signature"})";
            // Decoded from the body just set, so that parameters and body cannot disagree.
            // Anything that replaces the body must decode again, as withToken does.
            made.parameters = LoopbackParameters::decode(*made.postBody);
            made.headers = HeaderMap{{"Origin", "https://org.example.com"}};
        } else {
            made.loginHint = "user@example.com";
        }
        return made;
    }

    // Only builds the flow; nothing runs until authenticate is called. The services are copied
    // from the fixture here, so replacing a pointer member or the validation wait afterwards does
    // not reach a flow already made, whereas changing a shared fake in place does.
    std::shared_ptr<AuthenticationFlowCoordinator> makeFlow(AuthenticationInput forInput) {
        return std::make_shared<AuthenticationFlowCoordinator>(
            AuthenticationFlowCoordinator::Services{
                .application = application,
                .mainWindow = screens,
                .screens = screens,
                .authManager = auth,
                .biometricsManager = biometrics,
                .velkConfig = config,
                .enrollmentManager = enrollmentManager,
                .userDataStorage = users,
                .orgStorage = orgs,
                .devicesSDK = devicesSDK,
                .log = log,
                .metricsLogger = metrics,
                .coordinators = provider,
                .standardDefaults = defaults,
                .validationQueue = validationQueue,
                .unenrolledValidationQueue = unenrolledValidationQueue,  // none: the validation queue
                .consentTurns = consentTurns,
                .unenrolledValidationWait = unenrolledValidationWait,
            },
            std::move(forInput));
    }

    // Starts the flow and waits until validation has come back and the flow has gone on.
    std::shared_ptr<AuthenticationFlowCoordinator> start(AuthenticationInput forInput) {
        auto flow = makeFlow(std::move(forInput));
        // The counts are taken first because a test may start several flows. With two sign-ins
        // already recorded, only a third one ends the wait; comparing with zero would return at
        // once.
        const auto reportedBefore = reported.size();
        const auto signInsBefore = auth->signIns().size();
        const auto inlineBefore = inlineRequests.size();
        flow->authenticate([this](platform::Result<void, AuthenticationError> outcome) {
            // Success is stored as an empty optional and a failure as its error, so
            // EXPECT_FALSE(reported[0]) in the tests means that the flow succeeded.
            reported.push_back(outcome.isSuccess() ? Reported{} : Reported{outcome.error()});
        });
        // Kept as its owner keeps it.
        flows.push_back(flow);
        // Three things show that validation is over: an outcome was reported, a sign-in began, or
        // inline enrolment was requested. With the asynchronous response model the early answer
        // already satisfies the first, so such a test must still wait for the sign-in itself.
        pumpUntil([&] {
            return reported.size() > reportedBefore || auth->signIns().size() > signInsBefore ||
                   inlineRequests.size() > inlineBefore;
        });
        return flow;
    }

    // Makes a consent step for the fixture's own enrolment whose response callback stores the
    // answer. Asking it is separate, so a test can hold several unanswered steps at once.
    ConsentStep consentStep() {
        ConsentStep made;
        made.step = std::make_shared<velk::sdk::RemediationStepUserConsent>(
            nullptr, enrollment, log, [] {}, [answer = made.answer](UserConsentResponse response) { *answer = response; });
        return made;
    }
    // The first callback counts the hand-over to the SDK. The second, which would receive the
    // verification parameters, ignores them, since these tests check only whether and when the
    // step goes on.
    VerificationStep verificationStep() {
        VerificationStep made;
        made.step = std::make_shared<velk::sdk::RemediationStepUserVerification>(
            enrollment, velk::sdk::UserVerificationChallengeRequirement::required, log,
            [processed = made.processed] { ++*processed; }, [](velk::sdk::VelkUserVerificationParameters) {});
        return made;
    }
    // Asks through the most recent sign-in. With several flows, each must be asked before the next
    // one starts, or the step goes to the wrong flow. An empty mediation stands for a handler that
    // carries none.
    void askConsent(const ConsentStep& step, std::optional<Mediation> mediation) {
        auth->lastSignIn().callbacks.handleConsent(
            std::make_shared<UserConsentHandler>(UserConsentHandler{step.step, mediation}));
        pump();
    }
    void askVerification(const VerificationStep& step) {
        auth->lastSignIn().callbacks.handleUserVerification(
            std::make_shared<UserVerificationHandler>(UserVerificationHandler{step.step, std::nullopt}));
        pump();
    }
    // Answers the latest sign-in through the callback that matches how it was started. The message
    // and status reach only a loopback flow.
    void failSignIn(std::optional<DeviceAuthenticatorError> error, std::string message = "Bad request",
                    HTTPStatusCode status = HTTPStatusCode::unauthorized) {
        const auto signIn = auth->lastSignIn();
        if (signIn.loopback) {
            signIn.loopbackFailure(std::move(error), std::move(message), status);
        } else {
            // A link's callback takes an error by value, so a test of a link must pass one; an
            // empty optional may be given for a loopback sign-in only.
            signIn.customURLFailure(*error);
        }
        pump();
    }
    void succeedSignIn() {
        auth->lastSignIn().success();
        pump();
    }

    // Answers the sign-in confirmation on top of the window.
    void confirm(bool yes) {
        // Fails with the name of the screen found if the confirmation is not on top. The assertion
        // leaves only this helper, so the button is then not pressed and the caller continues.
        ASSERT_EQ(screens->presentedName(), "SignInConfirmationView");
        const auto model = screens->presented()->model<std::shared_ptr<SignInConfirmationViewModelProtocol>>();
        yes ? model->yes() : model->no();
        pump();
    }

    // Looks for part of a message, so callers can leave out variable endings such as an error
    // text. Entries without a message are skipped. The log grows through the whole test, so a
    // match may come from an earlier table row.
    bool logged(velk::logger::VelkLoggerLogLevel level, const std::string& text) const {
        for (const auto& entry : log->entries(level)) {
            if (entry.message && entry.message->find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& event : metrics->events()) names.push_back(event.name);
        return names;
    }

    std::string orgURL = kOrgURL;
    std::shared_ptr<platform::UserDefaults> defaults;
    Org org;
    User user;
    std::shared_ptr<velk::sdk::AuthenticatorEnrollment> enrollment;
    std::shared_ptr<VelkAccount> account;

    std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>();
    // One recorder serves as both the main window and the presenter of screens, so pushes, returns
    // to a tag and window shows are all seen in one stack.
    std::shared_ptr<Screen> screens = std::make_shared<Screen>();
    std::shared_ptr<FakeAuthenticationManager> auth = std::make_shared<FakeAuthenticationManager>();
    std::shared_ptr<FakeBiometrics> biometrics = std::make_shared<FakeBiometrics>();
    std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>();
    // One queue for every flow's challenge validation, so a test can wait for validation still running there.
    const std::shared_ptr<platform::DispatchQueue> validationQueue = platform::DispatchQueue::create("test.validation");
    std::shared_ptr<testing::ScriptedEnrollmentManager> enrollmentManager =
        std::make_shared<testing::ScriptedEnrollmentManager>();
    std::shared_ptr<testing::InMemoryUserStorage> users = std::make_shared<testing::InMemoryUserStorage>();
    std::shared_ptr<testing::InMemoryOrgStorage> orgs = std::make_shared<testing::InMemoryOrgStorage>();
    std::shared_ptr<FakeDevicesSDK> devicesSDK = std::make_shared<FakeDevicesSDK>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> log =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<testing::RecordingMetrics> metrics = std::make_shared<testing::RecordingMetrics>();
    std::shared_ptr<quarnel::testing::FakeCoordinatorProvider> provider =
        std::make_shared<quarnel::testing::FakeCoordinatorProvider>();
    // One line at the consent screen for every flow of a test, as the application has.
    std::shared_ptr<ConsentTurns> consentTurns = std::make_shared<ConsentTurns>();
    // Null by default, which makes challenges of unenrolled orgs share the ordinary validation
    // queue. A test that needs to block them sets a queue of its own before it makes the flow.
    std::shared_ptr<platform::DispatchQueue> unenrolledValidationQueue;
    std::chrono::nanoseconds unenrolledValidationWait = AuthenticationFlowCoordinator::kUnenrolledValidationWait;

    std::shared_ptr<FakeInlineAddAccount> inlineFlow = std::make_shared<FakeInlineAddAccount>();
    int viewAccountStarts = 0;  // of every details flow made
    std::vector<std::shared_ptr<velk::sdk::RemediationStepMessage>> handledMessageSteps;
    std::vector<std::pair<std::string, std::optional<std::string>>> inlineRequests;
    std::vector<AccountListItem> viewAccountItems;
    // Holds exactly what the coordinator factory received, one entry for each message step.
    struct MessageRequest {
        std::shared_ptr<velk::sdk::RemediationStepMessage> step;
        std::shared_ptr<VelkAccount> account;
        std::shared_ptr<Context> context;
        std::string binding;
    };
    std::vector<MessageRequest> messageRequests;

    // One entry for each report, in the order of arrival and over all flows of the test. Two
    // entries may belong to one flow under the asynchronous response model: the early answer and
    // the real outcome.
    std::vector<Reported> reported;
    // Stands for the owner that keeps a flow alive. Removing an entry is how a test lets a flow go
    // in the middle of a sign-in.
    std::vector<std::shared_ptr<AuthenticationFlowCoordinator>> flows;
};

// ---- Starting: validation, account choice, usage context ----

TEST_F(SignInFlowTest, validatesOffTheMainQueueWithTheFirstAccountOfTheOrgThenStartsTheLoopbackSignIn) {
    User second = testing::makeUser("00u-second");
    users->storeUser(second.userId, second, nullptr);
    auto other = std::make_shared<VelkAccount>(testing::makeOrg("00o-other", "other.example.com"),
                                               testing::makeUser("00u-other"), testing::PngHeaderDecoder());
    // The foreign org's account comes first and a second account of the right org last, so neither
    // "first in the list" nor "last of the org" would pick the expected one.
    enrollmentManager->accounts = {other, account, makeAccount(second)};

    const auto flow = start(input(AuthenticationFlow::loopbackRequest));

    ASSERT_EQ(auth->validations().size(), 1u);
    EXPECT_EQ(auth->validations()[0].first, kOrgURL);
    ASSERT_TRUE(auth->validations()[0].second);
    EXPECT_EQ(auth->validations()[0].second->orgId, kOrgId);
    EXPECT_FALSE(auth->validatedOnMain);
    ASSERT_EQ(auth->signIns().size(), 1u);
    const auto signIn = auth->lastSignIn();
    EXPECT_TRUE(signIn.loopback);
    EXPECT_FALSE(signIn.onMainThread);
    // The whole posted body goes to the manager for a loopback sign-in; a link passes the
    // challenge request alone.
    EXPECT_EQ(signIn.challengeOrBody, *flow->input().postBody);
    EXPECT_EQ(signIn.headers, flow->input().headers);
    EXPECT_EQ(flow->account(), account);
    // The usage context names the sign-in, its org and its user.
    const auto properties = signIn.context->eventProperties();
    EXPECT_EQ(properties.at("bindingType"), "Loopback");
    EXPECT_EQ(properties.at("transactionId"), "tx-1");
    EXPECT_EQ(properties.at("scenario"), "auth");
    EXPECT_EQ(properties.at("orgId"), kOrgId);
    EXPECT_EQ(properties.at("userId"), kUserId);
    EXPECT_EQ(flow->authContext()->challengeRequest, "header.payload.signature");
    // The flow's own context holds a single pair of empty strings here, although the sign-in above
    // received the real headers. The two are separate and a change to one does not show in the
    // other.
    EXPECT_EQ(flow->authContext()->httpHeaders, (HeaderMap{{"", ""}}));
    // Without the asynchronous response setting nothing is reported while the sign-in is still
    // open.
    EXPECT_TRUE(reported.empty());
}

TEST_F(SignInFlowTest, aLinkStartsTheCustomURLSignInWithItsLoginHintAndNoHeaders) {
    const auto flow = start(input(AuthenticationFlow::customURLScheme));
    ASSERT_EQ(auth->signIns().size(), 1u);
    const auto signIn = auth->lastSignIn();
    EXPECT_FALSE(signIn.loopback);
    EXPECT_FALSE(signIn.onMainThread);
    // A link has no body, so the challenge request itself is handed over.
    EXPECT_EQ(signIn.challengeOrBody, "header.payload.signature");
    EXPECT_EQ(signIn.headers, std::nullopt);
    EXPECT_EQ(signIn.loginHint, "user@example.com");
    EXPECT_EQ(signIn.context->eventProperties().at("bindingType"), "CUS");
    EXPECT_EQ(flow->authContext()->loginHint, "user@example.com");
}

// ---- The failures decided before the device SDK runs ----

TEST_F(SignInFlowTest, failuresBeforeTheSignInReportTheirOutcomeAndLeaveTheWindowWhereItWas) {
    // Each row prepares the fixture before the start; a row with an act does something more after
    // it. The loop restores the fields that rows change, so their order does not matter.
    struct Row {
        const char* name;
        std::function<void(SignInFlowTest&)> arrange;
        std::function<void(SignInFlowTest&)> act;
        Kind expected;
        std::vector<std::string> screensAfter;
    };
    const std::vector<Row> rows = {
        {"challenge does not validate", [](SignInFlowTest& test) { test.auth->valid = false; }, nullptr,
         Kind::invalidRequest, {kRootScreen}},
        {"no account, inline enrolment off",
         [](SignInFlowTest& test) { test.enrollmentManager->accounts.clear(); }, nullptr, Kind::accountNotFound,
         {kRootScreen}},
        {"no account, org URL without a host",
         [](SignInFlowTest& test) {
             test.enrollmentManager->accounts.clear();
             test.config->inlineEnrollment = true;
             // This text has no host, so inline enrolment cannot be aimed at an org even though it
             // is turned on. The extra screen pushed below is gone after the failure, which shows
             // that the window returns to its root.
             test.orgURL = "acme";
             (void)test.screens->pushScreen("SettingsView", 0, {});
         },
         nullptr, Kind::invalidOrgURL, {kRootScreen}},
        {"inline add-account flow cancelled",
         [](SignInFlowTest& test) {
             test.enrollmentManager->accounts.clear();
             test.config->inlineEnrollment = true;
         },
         [](SignInFlowTest& test) {
             (void)test.screens->pushScreen("InlineEnrollmentWelcomeView", 0, {});
             // Plays the user's cancelling: the fake enrolment reports a failure, and the flow
             // turns it into its own kind of error and removes the welcome screen pushed just
             // before.
             test.inlineFlow->completion(AddAccountResult::failure(std::make_shared<platform::Error>("Cancel", 1, "cancelled")));
         },
         Kind::inlineEnrollmentFailed, {kRootScreen}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both lists are emptied before start() takes its counts, so the indexes below refer to
        // this row alone. The sign-ins are not reset, which makes the last check of a row cover
        // the earlier rows as well.
        reported.clear();
        inlineRequests.clear();
        orgURL = kOrgURL;
        auth->valid = true;
        config->inlineEnrollment = false;
        enrollmentManager->accounts = {account};
        screens->stack = {};
        (void)screens->pushScreen(kRootScreen, 0, {});
        row.arrange(*this);

        const auto flow = start(input(AuthenticationFlow::loopbackRequest));
        // Rows with a null function have already ended during start().
        if (row.act) {
            row.act(*this);
            pump();
        }

        ASSERT_EQ(reported.size(), 1u);
        ASSERT_TRUE(reported[0]);
        EXPECT_EQ(reported[0]->kind(), row.expected);
        EXPECT_EQ(screens->names(), row.screensAfter);
        EXPECT_TRUE(auth->signIns().empty());
    }
}

TEST_F(SignInFlowTest, anInvalidChallengeEndsBeforeAnyUsageContextIsMade) {
    auth->valid = false;
    const auto flow = start(input(AuthenticationFlow::customURLScheme));
    // No context means that validation failed before an account was chosen for this sign-in.
    EXPECT_EQ(flow->context(), nullptr);
    EXPECT_TRUE(logged(velk::logger::VelkLoggerLogLevel::info, "Challenge request invalid"));
}

TEST_F(SignInFlowTest, inlineEnrolmentIsAskedWithTheChallengesVerificationRequirementAndOrgURL) {
    enrollmentManager->accounts.clear();
    config->inlineEnrollment = true;
    orgURL = "https://Org.Example.com:8443/path";
    start(input(AuthenticationFlow::customURLScheme));
    // input() asks for "preferred", and the configuration must be consulted with that same value
    // when it decides whether inline enrolment is on.
    EXPECT_EQ(config->askedFor, velk::sdk::UserVerificationChallengeRequirement::preferred);
    ASSERT_EQ(inlineRequests.size(), 1u);
    EXPECT_EQ(inlineRequests[0].first, "https://Org.Example.com:8443/path");  // the port names the org too
    EXPECT_EQ(inlineRequests[0].second, "Chat");
    EXPECT_EQ(inlineFlow->starts, 1);
    EXPECT_TRUE(reported.empty());
}

TEST_F(SignInFlowTest, aLoopbackInputWithoutABodyIsAnInvalidRequest) {
    auto withoutBody = input(AuthenticationFlow::loopbackRequest);
    // Only the body is removed; the decoded parameters and headers stay. The flow must therefore
    // check the body itself, since that is what it passes to the manager.
    withoutBody.postBody.reset();
    start(std::move(withoutBody));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]->kind(), Kind::invalidRequest);
    EXPECT_TRUE(auth->signIns().empty());
}

// ---- The failures the sign-in reports ----

TEST_F(SignInFlowTest, signInFailuresAreReportedAfterTheWindowWentBackToItsTag) {
    // Compares what the two kinds of flow report. A loopback caller also gets the response message
    // and status, while a link gets only the device error.
    struct Row {
        const char* name;
        AuthenticationFlow flow;
        std::optional<DeviceAuthenticatorError> error;
        Kind expected;
        std::string deviceErrorText;
    };
    const std::vector<Row> rows = {
        {"loopback with the SDK's error", AuthenticationFlow::loopbackRequest,
         DeviceAuthenticatorError::genericError("Signal collection failed"), Kind::authenticationFailedWithResponse,
         "Signal collection failed"},
        {"loopback without an error", AuthenticationFlow::loopbackRequest, std::nullopt,
         Kind::authenticationFailedWithResponse, "401:Bad request"},
        {"link", AuthenticationFlow::customURLScheme, DeviceAuthenticatorError::genericError("Signal collection failed"),
         Kind::authenticationFailed, "Signal collection failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reported.clear();
        screens->stack = {};
        (void)screens->pushScreen(kRootScreen, 0, {});
        const auto flow = start(input(row.flow));
        const auto consent = consentStep();
        // Consent is asked and given first so that the flow has put its own screens on the window.
        // A failure straight after the start would leave nothing to take back and prove little.
        askConsent(consent, Mediation::required);
        confirm(true);
        EXPECT_EQ(screens->presentedName(), "SigningInView");

        failSignIn(row.error);

        ASSERT_EQ(reported.size(), 1u);
        ASSERT_TRUE(reported[0]);
        EXPECT_EQ(reported[0]->kind(), row.expected);
        EXPECT_EQ(reported[0]->deviceError()->errorDescription(), row.deviceErrorText);
        // The link's kind carries neither message nor status, so these are read only for the
        // loopback kind.
        if (row.expected == Kind::authenticationFailedWithResponse) {
            EXPECT_EQ(reported[0]->responseMessage(), "Bad request");
            EXPECT_EQ(reported[0]->statusCode(), HTTPStatusCode::unauthorized);
        }
        EXPECT_EQ(screens->names(), std::vector<std::string>{kRootScreen});
    }
}

TEST_F(SignInFlowTest, theSDKFindingNoAccountOffersInlineEnrolmentInstead) {
    // The account stays in the list, so the flow starts a normal sign-in. It is the SDK's later
    // answer, not the account lookup, that leads to inline enrolment.
    config->inlineEnrollment = true;
    start(input(AuthenticationFlow::loopbackRequest));
    // start() returns at the early answer; the sign-in itself starts on the worker queue.
    pumpUntil([&] { return auth->signIns().size() == 1u; });
    failSignIn(DeviceAuthenticatorError::accountNotFoundForChallenge(nullptr));
    ASSERT_EQ(inlineRequests.size(), 1u);
    EXPECT_EQ(inlineRequests[0].first, kOrgURL);
    // The SDK's failure is not passed on, because the sign-in is still open: it goes on when the
    // enrolment is done.
    EXPECT_TRUE(reported.empty());
}

// Builds the refused request as the server error carries it. Without an origin the header is left
// out entirely and not sent empty, which is the case of the row whose notice has no host.
std::shared_ptr<const velk::sdk::HTTPURLResult> refusedExchange(std::optional<std::string> origin) {
    auto result = std::make_shared<velk::sdk::HTTPURLResult>();
    velk::sdk::HTTPURLResult::HeaderFields fields;
    if (origin) fields.push_back({"origin", *origin});
    result->request = velk::sdk::HTTPURLResult::Request{
        *platform::Url::parse("https://org.example.com/idp/authenticators/verify"), "POST", fields, std::nullopt};
    return result;
}

// Wraps that request together with the server's phishing code, the two pieces the notice needs:
// the code decides whether it is shown, the origin header what it names.
DeviceAuthenticatorError phishingError(std::optional<std::string> origin) {
    velk::sdk::ServerAPIErrorModel model;
    model.errorCode = velk::sdk::ServerErrorCode(velk::sdk::ServerErrorCode::Kind::phishingAttemptDetected);
    return DeviceAuthenticatorError::serverAPIError(refusedExchange(std::move(origin)), model);
}

// The notice is separate from the outcome: the failure is reported in all three rows, and only the
// screen depends on the setting.
TEST_F(SignInFlowTest, aPhishingRefusalShowsThePageBlockedNoticeUnlessTheAdministratorTurnedItOff) {
    struct Row {
        const char* name;
        std::optional<bool> phishingMessage;
        std::optional<std::string> origin;
        bool shown;
        QString host;
    };
    const std::vector<Row> rows = {
        {"default", std::nullopt, "https://evil.example.net:8443", true, "evil.example.net"},
        {"turned on", true, std::nullopt, true, ""},
        {"turned off", false, "https://evil.example.net", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reported.clear();
        screens->stack = {};
        (void)screens->pushScreen(kRootScreen, 0, {});
        // The setting lives in the defaults and outlasts a row, so a row for the absent setting
        // has to remove the key and not just skip writing it.
        if (row.phishingMessage) {
            ASSERT_TRUE(defaults->setObject(platform::Value(*row.phishingMessage),
                                            AuthenticationFlowCoordinator::kPhishingResistanceMessageKey));
        } else {
            (void)defaults->removeObjectForKey(AuthenticationFlowCoordinator::kPhishingResistanceMessageKey);
        }
        const int shownBefore = screens->windowShows;
        start(input(AuthenticationFlow::loopbackRequest));
        failSignIn(phishingError(row.origin), "Bad request", HTTPStatusCode::badRequest);

        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0]->kind(), Kind::authenticationFailedWithResponse);
        if (row.shown) {
            EXPECT_EQ(screens->names(), (std::vector<std::string>{kRootScreen, "PageBlockedView"}));
            const auto model = screens->presented()->model<std::shared_ptr<PageBlockedViewModel>>();
            EXPECT_EQ(model->host(), row.host);
            // The window is brought to the front for the notice. The count is compared with its
            // value before the start because it runs on through the rows.
            EXPECT_GT(screens->windowShows, shownBefore);
        } else {
            EXPECT_EQ(screens->names(), std::vector<std::string>{kRootScreen});
        }
    }
}

// The notice stays after its own flow has ended, unlike the other screens of a flow, so the next
// start has to clear it.
TEST_F(SignInFlowTest, theNextSignInTakesThePageBlockedNoticeAwayFirst) {
    start(input(AuthenticationFlow::loopbackRequest));
    failSignIn(phishingError("https://evil.example.net"));
    ASSERT_EQ(screens->presentedName(), "PageBlockedView");

    start(input(AuthenticationFlow::loopbackRequest));
    EXPECT_EQ(screens->names(), std::vector<std::string>{kRootScreen});
}

TEST_F(SignInFlowTest, aSuspendedEnrolmentDownloadsTheOrgSettingThenReportsAndOpensTheDetailsOnce) {
    // The suspension is recorded on the enrolment shared with the SDK fake, while the sign-in's
    // failure below is only a generic error. The flow learns of the suspension from the enrolment.
    enrollment->updateServerError(velk::sdk::ServerErrorCode(velk::sdk::ServerErrorCode::Kind::enrollmentSuspended));
    const auto signInError = DeviceAuthenticatorError::genericError("Enrollment suspended");
    start(input(AuthenticationFlow::customURLScheme));
    failSignIn(signInError);

    // Nothing is reported until the download has answered, whatever it answers.
    ASSERT_EQ(devicesSDK->downloads.size(), 1u);
    EXPECT_EQ(devicesSDK->downloads[0].first, kUserId);
    EXPECT_TRUE(reported.empty());
    // The download answers from a worker thread, so the report has to reach the main queue first.
    // Joining ensures that the answer was given before the pumping starts.
    std::thread([&] {
        devicesSDK->downloads[0].second(nullptr, DeviceAuthenticatorError::internalError("offline"));
    }).join();
    pumpUntil([&] { return !reported.empty(); });

    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]->kind(), Kind::authenticationFailed);
    // The failed download is only logged. What is reported is the sign-in's own error, not
    // "offline".
    EXPECT_EQ(reported[0]->deviceError()->errorDescription(), "Enrollment suspended");
    EXPECT_TRUE(logged(velk::logger::VelkLoggerLogLevel::error, "Fail to download org metadata, error: "));
    ASSERT_EQ(viewAccountItems.size(), 1u);
    EXPECT_EQ(viewAccountItems[0].account, account);
    EXPECT_EQ(viewAccountItems[0].countForOrg, 1);
    EXPECT_EQ(viewAccountItems[0].enrollment, enrollment);
    EXPECT_EQ(viewAccountStarts, 1);

    // Already showing the details: a second failure does not open them again.
    (void)screens->pushScreen("AccountDetailView", 0, {});
    // The list is emptied but the downloads are not, so the second failure's download is found at
    // index 1.
    reported.clear();
    start(input(AuthenticationFlow::customURLScheme));
    failSignIn(signInError);
    // This download succeeds, and the report still carries the sign-in's failure. Either answer
    // just releases the waiting outcome.
    devicesSDK->downloads[1].second(nullptr, std::nullopt);
    pumpUntil([&] { return !reported.empty(); });
    EXPECT_EQ(reported[0]->kind(), Kind::authenticationFailed);
    EXPECT_EQ(viewAccountStarts, 1);
}

// ---- Consent ----

TEST_F(SignInFlowTest, consentIsAnsweredFromTheStoredConsentsOrByTheUser) {
    // Sets the mediation against two stored consents, the one from the lid prompt and the one from
    // inline enrolment. An empty last field means that the user has to be asked.
    struct Row {
        const char* name;
        AuthenticationFlow flow;
        std::optional<Mediation> mediation;
        std::optional<UserConsentResult> clamshell;
        std::optional<UserConsentResult> inlineConsent;
        // Answered at once with this, or (none) the confirmation is shown.
        std::optional<UserConsentResponse> answered;
    };
    using R = UserConsentResult;
    using A = UserConsentResponse;
    const auto L = AuthenticationFlow::loopbackRequest;
    const auto C = AuthenticationFlow::customURLScheme;
    // For a loopback request a lid consent wins whenever a mediation is given, even over
    // "required", as the denied row shows. An inline consent does not satisfy "required" but does
    // answer "none". Without a mediation the answer is none even though both stored consents
    // approve. A link ignores the mediation: with "none" and nothing stored it still asks, and a
    // lid consent again comes before the inline one.
    const std::vector<Row> rows = {
        {"loopback, no mediation", L, std::nullopt, R::APPROVE, R::APPROVE, A::none},
        {"loopback, required", L, Mediation::required, std::nullopt, std::nullopt, std::nullopt},
        {"loopback, required, after inline enrolment", L, Mediation::required, std::nullopt, R::APPROVE, std::nullopt},
        {"loopback, required, lid consent", L, Mediation::required, R::DENIED, std::nullopt, A::denied},
        {"loopback, optional", L, Mediation::optional, std::nullopt, std::nullopt, A::none},
        {"loopback, none, inline consent", L, Mediation::none, std::nullopt, R::APPROVE, A::approved},
        {"loopback, unknown, lid consent first", L, Mediation::unknown, R::NONE, R::APPROVE, A::none},
        {"link", C, Mediation::none, std::nullopt, std::nullopt, std::nullopt},
        {"link after inline enrolment", C, Mediation::required, std::nullopt, R::APPROVE, A::approved},
        {"link, lid consent first", C, std::nullopt, R::DENIED, R::APPROVE, A::denied},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row's flow goes, and with it its turn at the consent screen.
        screens->stack = {};
        flows.clear();
        pump();
        (void)screens->pushScreen(kRootScreen, 0, {});
        const int activationsBefore = application->activations;
        const auto flow = start(input(row.flow));
        // The consents are written after the start, because the flow makes its authentication
        // context only then, and before the step that reads them.
        flow->authContext()->clamshellConsent = row.clamshell;
        flow->authContext()->inlineConsent = row.inlineConsent;

        const auto consent = consentStep();
        askConsent(consent, row.mediation);

        if (row.answered) {
            EXPECT_EQ(*consent.answer, row.answered);
            // A consent answered from stored values must not touch the window.
            EXPECT_EQ(screens->names(), std::vector<std::string>{kRootScreen});
            continue;
        }
        EXPECT_FALSE(consent.answer->has_value());
        ASSERT_EQ(screens->presentedName(), "SignInConfirmationView");
        const auto model = screens->presented()->model<std::shared_ptr<SignInConfirmationViewModelProtocol>>();
        // Here the screen asks a question. The user-verification path shows the same view
        // read-only, so both flags have to be off.
        EXPECT_FALSE(model->readOnly());
        EXPECT_FALSE(model->uvFlow());
        EXPECT_EQ(model->appName(), "Chat");
        EXPECT_EQ(model->account().userId(), kUserId);
        EXPECT_GT(application->activations, activationsBefore);
        confirm(true);
        // Approving answers the step and moves on to the progress screen, which stays until the
        // sign-in reports its outcome.
        EXPECT_EQ(*consent.answer, A::approved);
        EXPECT_EQ(screens->presentedName(), "SigningInView");
    }
}

TEST_F(SignInFlowTest, declinedConsentIsAnsweredDeniedAndASecondPressDoesNothing) {
    start(input(AuthenticationFlow::loopbackRequest));
    const auto consent = consentStep();
    askConsent(consent, Mediation::required);
    const auto model = screens->presented()->model<std::shared_ptr<SignInConfirmationViewModelProtocol>>();
    // Both buttons are pressed on the same model before the queue turns. The first press decides,
    // so the later "yes" must not turn the denial into an approval.
    model->no();
    model->yes();
    pump();
    EXPECT_EQ(*consent.answer, UserConsentResponse::denied);
    // A denial does not close the screen by itself; the window goes back when the sign-in ends.
    EXPECT_EQ(screens->presentedName(), "SignInConfirmationView");
}

// The device SDK asks its steps off the main queue: a consent that the challenge's mediation answers is answered
// there, while the main queue does not turn; one that needs the user goes to the main queue for its screen.
TEST_F(SignInFlowTest, aConsentWithoutAScreenIsAnsweredWhereTheSDKAsksItAndOnlyAQuestionGoesToTheMainQueue) {
    start(input(AuthenticationFlow::loopbackRequest));
    // Copied on the test thread before the worker uses it, so the worker does not reach into the
    // fake's list.
    const auto callbacks = auth->lastSignIn().callbacks;
    const auto silent = consentStep();
    const auto asking = consentStep();
    // Shared and not a local, because a failed assertion could end the test while the worker still
    // holds the counter.
    auto asked = std::make_shared<std::atomic<int>>(0);
    // The validation queue serves as any thread other than the main one. Both steps are asked in
    // one block: the first can be answered there, the second needs a screen.
    validationQueue->async([callbacks, silent, asking, asked] {
        callbacks.handleConsent(std::make_shared<UserConsentHandler>(UserConsentHandler{silent.step, Mediation::optional}));
        callbacks.handleConsent(std::make_shared<UserConsentHandler>(UserConsentHandler{asking.step, Mediation::required}));
        ++*asked;
    });
    // Bounded by a hang only: the main queue is not turned meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (asked->load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The counter rises after both callbacks returned, so reading 1 also makes the silent step's
    // plain answer visible to this thread. The consent was thus given without a single turn of the
    // main queue.
    ASSERT_EQ(asked->load(), 1);
    EXPECT_EQ(*silent.answer, UserConsentResponse::none);
    EXPECT_FALSE(asking.answer->has_value());
    // The second question is only queued by now; the pump below is what brings up its screen.
    EXPECT_EQ(screens->names(), std::vector<std::string>{kRootScreen});

    pump();
    EXPECT_EQ(screens->presentedName(), "SignInConfirmationView");
    confirm(true);
    EXPECT_EQ(*asking.answer, UserConsentResponse::approved);
}

TEST_F(SignInFlowTest, aStepNamingAnotherEnrolmentSwitchesTheAccountAndItsContext) {
    User other = testing::makeUser("00u-other");
    users->storeUser(other.userId, other, nullptr);
    const auto flow = start(input(AuthenticationFlow::customURLScheme));
    ConsentStep consent;
    // The step's enrolment names a different user of the same org. Its answer is ignored, because
    // this test looks only at which account the flow takes up.
    consent.step = std::make_shared<velk::sdk::RemediationStepUserConsent>(
        nullptr, testing::makeEnrollment(other.userId, kOrgId), log, [] {}, [](UserConsentResponse) {});
    askConsent(consent, std::nullopt);
    EXPECT_EQ(flow->account()->userId(), "00u-other");
    // The usage context has to follow the account, or later events would be recorded for the user
    // the sign-in started with.
    EXPECT_EQ(flow->context()->user()->userId, "00u-other");
    EXPECT_EQ(screens->presented()->model<std::shared_ptr<SignInConfirmationViewModelProtocol>>()->account().userId(),
              "00u-other");
}

// ---- User verification: lid and lock-out ----

TEST_F(SignInFlowTest, withTheLidClosedTheFlowWaitsForItToOpenThenVerifiesWithTheFingerprintReader) {
    // Set before the verification step is asked, since that is when the state of the reader
    // decides between the lid prompt and the confirmation.
    biometrics->state = TouchIDState::Case::touchIDNotAccessibleClamshell;
    const auto flow = start(input(AuthenticationFlow::loopbackRequest));
    const auto verification = verificationStep();
    askVerification(verification);

    ASSERT_EQ(screens->presentedName(), "OpenLaptopLidForAuthView");
    ASSERT_EQ(biometrics->lidTasks.size(), 1u);
    // The step is held back as long as the prompt is open: the lid has neither been opened nor has
    // the user answered.
    EXPECT_EQ(*verification.processed, 0);
    EXPECT_EQ(eventNames(), std::vector<std::string>{"clamshellFlowInitiated"});

    // The lid opens (the manager runs its tasks on the main queue).
    biometrics->state = TouchIDState::Case::touchIDAccessible;
    // Called directly in place of the biometrics manager, after the state was changed, so that the
    // flow finds the reader accessible when it goes on.
    biometrics->lidTasks.begin()->second->onLidOpen();
    pump();
    // Opening the lid records NONE, neither approval nor denial. The user decides with the
    // fingerprint afterwards.
    EXPECT_EQ(flow->authContext()->clamshellConsent, UserConsentResult::NONE);
    ASSERT_EQ(screens->presentedName(), "SignInConfirmationView");
    const auto model = screens->presented()->model<std::shared_ptr<SignInConfirmationViewModelProtocol>>();
    // Read-only because the system's own prompt takes the answer; this screen only accompanies it.
    EXPECT_TRUE(model->readOnly());
    EXPECT_TRUE(model->uvFlow());
    EXPECT_EQ(*verification.processed, 1);

    // The rest of the request is answered with the lid's consent.
    const auto consent = consentStep();
    askConsent(consent, Mediation::required);
    // Even "required" is not asked again, because the recorded lid consent comes first. Otherwise
    // the user would be asked twice for one sign-in.
    EXPECT_EQ(*consent.answer, UserConsentResponse::none);
}

// Both answers hand the step to the SDK, also the cancel: it is recorded as a denial, which the
// consent step then returns.
TEST_F(SignInFlowTest, theLidPromptsTwoAnswersDropTheLidTaskAndHandTheStepToTheSDK) {
    struct Row {
        OpenLaptopLidForAuthViewModel::Action action;
        UserConsentResult consent;
        std::vector<std::string> screensAfter;
        bool eventSent;
    };
    const std::vector<Row> rows = {
        {OpenLaptopLidForAuthViewModel::Action::verify, UserConsentResult::APPROVE,
         {"AccountsListView", "SettingsView", "OpenLaptopLidForAuthView", "SigningInView"}, true},
        {OpenLaptopLidForAuthViewModel::Action::cancel, UserConsentResult::DENIED, {"AccountsListView"}, false},
    };
    biometrics->state = TouchIDState::Case::touchIDNotAccessibleClamshell;
    for (const auto& row : rows) {
        screens->stack = {};
        (void)screens->pushScreen(kRootScreen, 0, {});
        (void)screens->pushScreen("SettingsView", 0, {});
        const auto eventsBefore = metrics->events().size();
        const auto flow = start(input(AuthenticationFlow::loopbackRequest));
        const auto verification = verificationStep();
        askVerification(verification);
        // Read before the button is pressed, since the answer empties the task map. It later
        // proves that the task removed was the one this flow had added.
        const auto key = biometrics->lidTasks.begin()->first;

        const auto model = screens->presented()->model<std::shared_ptr<OpenLaptopLidForAuthViewModelProtocol>>();
        EXPECT_EQ(model->appName(), "Chat");
        row.action == OpenLaptopLidForAuthViewModel::Action::verify ? model->verify() : model->cancel();
        pump();

        EXPECT_TRUE(biometrics->lidTasks.empty());
        EXPECT_EQ(biometrics->removedLidTasks.back(), key);
        EXPECT_EQ(flow->authContext()->clamshellConsent, row.consent);
        EXPECT_EQ(*verification.processed, 1);
        EXPECT_EQ(screens->names(), row.screensAfter);
        const auto events = metrics->events();
        // Compares both ways: after "verify" the newest event must be this one, and after "cancel"
        // it must not be.
        EXPECT_EQ(events.back().name == "verifyWithoutOpeningLid", row.eventSent);
        EXPECT_GT(events.size(), eventsBefore);
    }
}

TEST_F(SignInFlowTest, withTheLidClosedButNoVerificationKeyTheConfirmationGoesStraightToTheSDK) {
    // The fixture's user is a separate copy, so the changed record has to be stored and a new
    // account built from it. Changing the flag alone would leave the account with its verification
    // key.
    user.hasUserVerificationKey = false;
    users->storeUser(kUserId, user, nullptr);
    enrollmentManager->accounts = {makeAccount(user)};
    biometrics->state = TouchIDState::Case::touchIDNotAccessibleClamshell;
    start(input(AuthenticationFlow::loopbackRequest));
    const auto verification = verificationStep();
    askVerification(verification);
    // No lid task was registered, so nothing waits for a lid whose opening would bring no use of
    // the fingerprint reader.
    EXPECT_TRUE(biometrics->lidTasks.empty());
    EXPECT_EQ(screens->presentedName(), "SignInConfirmationView");
    EXPECT_EQ(*verification.processed, 1);
}

// The step goes on in all three rows. If it did not, the SDK would keep waiting for an answer and
// the sign-in could not end.
TEST_F(SignInFlowTest, aLockedOutReaderIsUnlockedFirstAndTheStepGoesOnEitherWay) {
    struct Row {
        const char* name;
        bool unlocks;
        bool flowGone;
    };
    for (const auto& row : std::vector<Row>{{"unlocked", true, false}, {"not unlocked", false, false},
                                            {"not unlocked, flow gone", false, true}}) {
        SCOPED_TRACE(row.name);
        screens->stack = {};
        (void)screens->pushScreen(kRootScreen, 0, {});
        biometrics->state = TouchIDState::Case::touchIDLockedOut;
        auto flow = start(input(AuthenticationFlow::loopbackRequest));
        const auto verification = verificationStep();
        askVerification(verification);
        // The failure callback being set shows that unlocking was requested; until it answers, the
        // flow shows no screen of its own.
        ASSERT_TRUE(biometrics->unlockFailure);
        EXPECT_EQ(screens->names(), std::vector<std::string>{kRootScreen});
        // Both the fixture's reference and the local one must go, otherwise the flow would still
        // live when the unlock prompt answers.
        if (row.flowGone) {
            flows.clear();
            flow.reset();
        }
        // Counts exact messages, because the log runs on over the rows and a mere search would
        // find an earlier row's entry.
        const auto errorsLogged = [&] {
            int count = 0;
            for (const auto& entry : log->entries(velk::logger::VelkLoggerLogLevel::error)) {
                if (entry.message && *entry.message == "Failed to unlock touchID, error: Canceled") ++count;
            }
            return count;
        };
        const int errorsBefore = errorsLogged();

        // The prompt answers on its own queue.
        std::thread([&] {
            row.unlocks ? biometrics->unlockSuccess()
                        : biometrics->unlockFailure(platform::Error("com.apple.LocalAuthentication", -2, "Canceled"));
        }).join();
        pumpUntil([&] { return *verification.processed > 0; });

        // Once and only once, also with the flow gone: the callback kept what it needs to let the
        // step continue.
        EXPECT_EQ(*verification.processed, 1);
        EXPECT_EQ(screens->presentedName(), row.unlocks ? "SignInConfirmationView" : kRootScreen);
        // One error is expected for "not unlocked", and none for "unlocked" or for the row whose
        // flow is gone, because only a living flow logs the failure.
        EXPECT_EQ(errorsLogged() - errorsBefore, !row.unlocks && !row.flowGone ? 1 : 0);
    }
}

// ---- Success ----

TEST_F(SignInFlowTest, aLoopbackSuccessSendsTheWindowBackAndReturnsToTheTag) {
    start(input(AuthenticationFlow::loopbackRequest));
    askConsent(consentStep(), Mediation::required);
    confirm(true);
    succeedSignIn();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FALSE(reported[0]);
    // After a page's sign-in the window is sent back, so that the user returns to where the
    // request came from.
    EXPECT_EQ(screens->windowSentBack, 1);
    EXPECT_EQ(screens->names(), std::vector<std::string>{kRootScreen});
}

// Each read of a record decrypts it. The setup's own writes are not reads.
TEST_F(SignInFlowTest, aChallengeReadsItsAccountsRecordsThisOftenFromValidationToItsAnswer) {
    struct Row {
        const char* name;
        AuthenticationFlow flow;
        bool askedConsent;
        int orgReads;
        int userReads;
    };
    const std::vector<Row> rows = {
        {"page, consent asked", AuthenticationFlow::loopbackRequest, true, 1, 1},
        {"page, no step", AuthenticationFlow::loopbackRequest, false, 1, 1},
        {"link, consent asked", AuthenticationFlow::customURLScheme, true, 1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        screens->stack = {};
        // The previous row's flow is released and its leftover work pumped before the counters are
        // read, so its reads cannot be charged to this row.
        flows.clear();
        pump();
        (void)screens->pushScreen(kRootScreen, 0, {});
        const int orgReadsBefore = orgs->reads();
        const int userReadsBefore = users->reads();

        start(input(row.flow));
        if (row.askedConsent) {
            askConsent(consentStep(), Mediation::required);
            confirm(true);
        }
        succeedSignIn();

        // One read of the org and one of the user for the whole challenge, with or without a
        // consent step. Later steps therefore reuse the records read first; a new lookup on the
        // way would make this fail.
        EXPECT_EQ(orgs->reads() - orgReadsBefore, row.orgReads);
        EXPECT_EQ(users->reads() - userReadsBefore, row.userReads);
    }
}

// Done leads to the window's first screen, which lists the new account, whatever the window showed before.
TEST_F(SignInFlowTest, aSignInAfterInlineEnrolmentShowsTheAccountVerifiedScreenWhoseDoneReturnsToTheRoot) {
    enrollmentManager->accounts.clear();
    config->inlineEnrollment = true;
    (void)screens->pushScreen("NewEnrollmentWelcomeView", 0, {});  // a device without accounts welcomes its user
    const auto flow = start(input(AuthenticationFlow::customURLScheme));
    // The flow must have registered its completion before the test calls it; an empty function
    // would throw.
    ASSERT_TRUE(inlineFlow->completion);

    (void)screens->pushScreen("InlineEnrollmentWelcomeView", 0, {});
    // The enrolment finishes on another thread, so the flow has to continue the sign-in from there
    // without relying on the main thread.
    std::thread([&] { inlineFlow->completion(AddAccountResult::success(account)); }).join();
    pumpUntil([&] { return !auth->signIns().empty(); });
    // Having just enrolled for this sign-in counts as consent, which is why the link's step below
    // is answered without a screen.
    EXPECT_EQ(flow->authContext()->inlineConsent, UserConsentResult::APPROVE);
    EXPECT_EQ(flow->account(), account);

    // The link's consent is the inline enrolment's.
    const auto consent = consentStep();
    askConsent(consent, Mediation::required);
    EXPECT_EQ(*consent.answer, UserConsentResponse::approved);

    succeedSignIn();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FALSE(reported[0]);
    ASSERT_EQ(screens->presentedName(), "AccountVerifiedView");
    // The type asked for must be the one the screen was pushed with, here a pointer to a const
    // model.
    const auto model = screens->presented()->model<std::shared_ptr<const AccountVerifiedViewModelProtocol>>();
    EXPECT_EQ(model->currentEmail(), user.userEmail);
    EXPECT_EQ(model->currentAppName(), "Chat");
    model->done();
    // Done removes the two welcome screens as well as its own, leaving three fewer than were
    // pushed above the root.
    EXPECT_EQ(screens->names(), std::vector<std::string>{kRootScreen});
}

// ---- The asynchronous response model ----

TEST_F(SignInFlowTest, theAsynchronousModelAnswersAtOnceAndKeepsTheFlowUntilItsOutcome) {
    ASSERT_TRUE(defaults->setObject(platform::Value(true), AuthenticationFlowCoordinator::kAsyncResponseModelKey));
    std::weak_ptr<AuthenticationFlowCoordinator> weakFlow;
    {
        // Built by hand, because start() would store the flow in flows and keep it alive. Here
        // only the flow itself can account for its survival.
        auto flow = makeFlow(input(AuthenticationFlow::loopbackRequest));
        weakFlow = flow;
        flow->authenticate([this](platform::Result<void, AuthenticationError> outcome) {
            reported.push_back(outcome.isSuccess() ? Reported{} : Reported{outcome.error()});
        });
        // The early answer, and the sign-in started on the worker queue.
        pumpUntil([&] { return !reported.empty() && auth->signIns().size() == 1u; });
    }
    // Success before any question, and its owner has let go.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FALSE(reported[0]);
    ASSERT_EQ(auth->signIns().size(), 1u);
    // The local reference ended with the block, so the open sign-in holds the flow. Without that,
    // the callbacks below would find nothing.
    ASSERT_FALSE(weakFlow.expired());

    // The sign-in goes on from the SDK's threads.
    const auto signIn = auth->lastSignIn();
    const auto consent = consentStep();
    std::thread([&] {
        signIn.callbacks.handleConsent(std::make_shared<UserConsentHandler>(UserConsentHandler{consent.step, Mediation::required}));
    }).join();
    pumpUntil([&] { return screens->presentedName() == "SignInConfirmationView"; });
    confirm(true);
    std::thread([&] { signIn.loopbackFailure(std::nullopt, "Bad request", HTTPStatusCode::badRequest); }).join();
    // The first entry is the early success and the second the true outcome, so a failure can
    // follow a success for the same flow.
    pumpUntil([&] { return reported.size() == 2; });

    ASSERT_EQ(reported.size(), 2u);
    ASSERT_TRUE(reported[1]);
    EXPECT_EQ(reported[1]->kind(), Kind::authenticationFailedWithResponse);
    // Recorded screens keep their handlers, which may hold the flow. They have to go before the
    // weak reference can tell whether anything else still keeps it.
    screens->stack = {};
    pump();
    EXPECT_TRUE(weakFlow.expired());
}

TEST_F(SignInFlowTest, withoutTheAsynchronousModelOnlyTheOutcomeIsReported) {
    // An absent setting and an explicit false must behave alike. The absent one comes first, since
    // the second round writes the key.
    for (const std::optional<bool> setting : {std::optional<bool>{}, std::optional<bool>{false}}) {
        reported.clear();
        if (setting) {
            ASSERT_TRUE(defaults->setObject(platform::Value(*setting), AuthenticationFlowCoordinator::kAsyncResponseModelKey));
        }
        start(input(AuthenticationFlow::loopbackRequest));
        EXPECT_TRUE(reported.empty());
        succeedSignIn();
        EXPECT_EQ(reported.size(), 1u);
    }
}

TEST_F(SignInFlowTest, theAsynchronousModelAnswersEarlyOnlyOnceEvenWhenInlineEnrolmentRestartsTheSignIn) {
    ASSERT_TRUE(defaults->setObject(platform::Value(true), AuthenticationFlowCoordinator::kAsyncResponseModelKey));
    config->inlineEnrollment = true;
    start(input(AuthenticationFlow::loopbackRequest));
    // start() returns at the early answer; the sign-in itself starts on the worker queue.
    pumpUntil([&] { return auth->signIns().size() == 1u; });
    failSignIn(DeviceAuthenticatorError::accountNotFoundForChallenge(nullptr));
    // Enrolment succeeds and the flow signs in again, which the wait for a second sign-in shows.
    inlineFlow->completion(AddAccountResult::success(account));
    pumpUntil([&] { return auth->signIns().size() == 2u; });
    succeedSignIn();
    pumpUntil([&] { return reported.size() == 2u; });
    // Two reports for two sign-ins: one early answer and one outcome. Answering early again at the
    // restart would make three.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_FALSE(reported[0]);
    EXPECT_FALSE(reported[1]);
}

// ---- Exactly one outcome ----

TEST_F(SignInFlowTest, aSecondAnswerFromTheSignInIsDroppedAndLogged) {
    start(input(AuthenticationFlow::loopbackRequest));
    succeedSignIn();
    // The fake still holds the same sign-in, so this is a second answer to a flow that has already
    // reported. The late error must not replace the success.
    failSignIn(DeviceAuthenticatorError::genericError("late"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FALSE(reported[0]);
    EXPECT_TRUE(logged(velk::logger::VelkLoggerLogLevel::warning, "Sign-in outcome already reported"));
}

TEST_F(SignInFlowTest, callbacksArrivingAfterTheFlowHasGoneDoNothing) {
    auto flow = start(input(AuthenticationFlow::loopbackRequest));
    // The copy keeps the callbacks usable after the flow is gone, as the SDK would still have
    // them.
    const auto signIn = auth->lastSignIn();
    flows.clear();
    flow.reset();
    const auto consent = consentStep();
    signIn.callbacks.handleConsent(std::make_shared<UserConsentHandler>(UserConsentHandler{consent.step, Mediation::required}));
    signIn.success();
    pump();
    EXPECT_TRUE(reported.empty());
    // With the flow gone nobody decides for the user: the step stays unanswered and is not
    // approved by default.
    EXPECT_FALSE(consent.answer->has_value());
    EXPECT_EQ(screens->names(), std::vector<std::string>{kRootScreen});
}

// ---- Message steps ----

TEST_F(SignInFlowTest, aMessageStepGoesToTheMessageCoordinatorWithTheAccountContextAndBinding) {
    for (const auto flow : {AuthenticationFlow::loopbackRequest, AuthenticationFlow::customURLScheme}) {
        // Emptied for each kind of flow, so the single expected entry belongs to this round.
        messageRequests.clear();
        const auto started = start(input(flow));
        auto step = std::make_shared<velk::sdk::RemediationStepMessage>(
            velk::sdk::RemediationStepMessageType::nonFatalError,
            velk::sdk::RemediationStepMessageReasonType::userVerificationCancelledByUser, std::nullopt, nullptr,
            std::nullopt, log);
        auth->lastSignIn().callbacks.handleMessage(step);
        pump();
        ASSERT_EQ(messageRequests.size(), 1u);
        EXPECT_EQ(messageRequests[0].step, step);
        EXPECT_EQ(messageRequests[0].account, account);
        // The very same context object is passed on, not a copy, so events of the message
        // coordinator are counted to this sign-in.
        EXPECT_EQ(messageRequests[0].context, started->context());
        EXPECT_EQ(messageRequests[0].binding, flow == AuthenticationFlow::loopbackRequest ? "Loopback" : "CUS");
        ASSERT_FALSE(handledMessageSteps.empty());
        EXPECT_EQ(handledMessageSteps.back(), step);
    }
}

// ---- State that is missing ends the flow instead of failing the process ----

TEST_F(SignInFlowTest, aStepWithoutItsStateEndsTheFlowWithAnErrorLog) {
    // Before the usage context exists: an invalid request. The challenge does not pass either, so this flow starts
    // no sign-in that could come in late, from the worker queue, during the second part.
    auth->valid = false;
    {
        auto flow = makeFlow(input(AuthenticationFlow::loopbackRequest));
        flow->authenticate([this](platform::Result<void, AuthenticationError> outcome) {
            reported.push_back(outcome.isSuccess() ? Reported{} : Reported{outcome.error()});
        });
        // Called before the main queue has turned, so the validation result cannot have been taken
        // up yet and the flow has no account. The outcome is there right after the call, without a
        // pump.
        AuthenticationFlowCoordinatorTestAccess::handleMessage(*flow, nullptr);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0]->kind(), Kind::invalidRequest);
        pump();
    }
    EXPECT_TRUE(logged(velk::logger::VelkLoggerLogLevel::error, "Sign-in state missing: account"));

    // With a context but no account (the inline enrolment is still running): a failed sign-in. The first flow's
    // validation may still be reading the accounts on its queue; it finishes before they change.
    auto drained = std::make_shared<std::atomic<bool>>(false);
    // Queued behind the first flow's validation, so the flag turns true only after that block has
    // finished reading the account list.
    validationQueue->async([drained] { *drained = true; });
    pumpUntil([drained] { return drained->load(); });
    reported.clear();
    auth->valid = true;
    enrollmentManager->accounts.clear();
    config->inlineEnrollment = true;
    const auto flow = start(input(AuthenticationFlow::loopbackRequest));
    // start() returned at the inline enrolment request, so the context exists but no account does.
    // That difference is why this case ends as a failed sign-in and the first one as an invalid
    // request.
    AuthenticationFlowCoordinatorTestAccess::presentSignInConfirmation(*flow);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]->kind(), Kind::authenticationFailed);
    EXPECT_EQ(reported[0]->deviceError()->kind(), DeviceAuthenticatorError::Kind::internalError);
    EXPECT_EQ(screens->names(), std::vector<std::string>{kRootScreen});
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// ---- Side by side: one consent screen at a time, every flow ends ----

// A challenge-request token whose payload holds only its expiry, secondsFromNow from now (validation is the fake's).
std::string tokenExpiringIn(double secondsFromNow) {
    // The cast drops the fraction of a second, so a token may expire up to one second earlier than
    // asked. A negative argument gives a token that has already expired.
    const auto expiry = static_cast<std::int64_t>(platform::Date::now().timeIntervalSince1970() + secondsFromNow);
    // An expiry of 1700000000 gives the payload {"exp":1700000000}; the flow reads this value for
    // its own timer and for the check when its turn comes.
    const std::string payload = R"({"exp":)" + std::to_string(expiry) + "}";
    return "e30." + platform::encoding::base64UrlEncode(platform::Bytes(payload.begin(), payload.end())) + ".c2ln";
}

// The token occurs in the request, in the body and in the decoded parameters. All three are
// replaced together, so that the flow sees the same expiry whichever it reads.
AuthenticationInput withToken(AuthenticationInput made, const std::string& token) {
    made.request = token;
    made.postBody = R"({"challengeRequest":")" + token + R"("})";
    made.parameters = LoopbackParameters::decode(*made.postBody);
    return made;
}

// A clock the test moves, for the flows' timers, while it lives.
struct InstalledClock {
    std::shared_ptr<platform::ManualDispatchClock> clock = std::make_shared<platform::ManualDispatchClock>();
    // Has to be created before the flows are started, so that their timers are set on this clock
    // and not on the real one.
    InstalledClock() { platform::DispatchClock::install(clock); }
    // Takes the manual clock out again even when an assertion ends the test early, so later tests
    // run on real time.
    ~InstalledClock() { platform::DispatchClock::install(nullptr); }
    // A copy's destructor would uninstall the clock while the first object still relies on it, so
    // copying is ruled out.
    InstalledClock(const InstalledClock&) = delete;
    InstalledClock& operator=(const InstalledClock&) = delete;
};

class SideBySideSignInTest : public SignInFlowTest {
public:
    // Starts flows for the tokens one after the other, each up to its sign-in, and has each sign-in ask for a
    // REQUIRED consent, as the device SDK does for every flow before the user has answered any.
    std::vector<ConsentStep> startAskingConsent(const std::vector<std::string>& tokens) {
        std::vector<ConsentStep> steps;
        for (const auto& token : tokens) {
            start(withToken(input(AuthenticationFlow::loopbackRequest), token));
            steps.push_back(consentStep());
            // Asked before the next flow starts, since askConsent uses the latest sign-in. In a
            // fresh test steps[i] thus belongs to sign-in i, the index that succeed() takes.
            askConsent(steps.back(), Mediation::required);
        }
        return steps;
    }
    std::size_t confirmationsShown() const {
        std::size_t shown = 0;
        for (const auto& name : screens->names()) shown += name == "SignInConfirmationView" ? 1 : 0;
        return shown;
    }
    // The sign-in of flow i posts its answer.
    void succeed(std::size_t i) {
        // The index counts sign-ins in the order they started, including flows that show no
        // screen. An index out of range throws and does not pick another flow.
        auth->signIns().at(i).success();
        pump();
    }
    // The unenrolled orgs' queue, busy with another validation that waits on its org until released; a challenge
    // of an org no account belongs to waits up to `wait` for its validation to start.
    std::shared_ptr<std::atomic<bool>> occupyUnenrolledValidation(std::chrono::nanoseconds wait) {
        // With no accounts at all, the challenge's org counts as unenrolled and its validation
        // goes to the separate queue. This and the two settings below must come before the flow is
        // made, which copies them.
        enrollmentManager->accounts = {};
        unenrolledValidationQueue = platform::DispatchQueue::create("test.validation.unenrolled");
        unenrolledValidationWait = wait;
        auto release = std::make_shared<std::atomic<bool>>(false);
        // Holds the queue until released, with no limit of its own, so each test that calls this
        // must also call releaseUnenrolledValidation. The flag is captured by value and stays
        // alive with the block.
        unenrolledValidationQueue->async([release] {
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        return release;
    }
    // Releases the queue and waits until what waited behind the busy validation has run.
    void releaseUnenrolledValidation(const std::shared_ptr<std::atomic<bool>>& release) {
        auto drained = std::make_shared<std::atomic<bool>>(false);
        // Queued before the release, and so behind everything already waiting there. When it has
        // run, a validation that was going to happen has happened, which makes checking for none
        // meaningful.
        unenrolledValidationQueue->async([drained] { *drained = true; });
        *release = true;
        pumpUntil([drained] { return drained->load(); });
    }
};

TEST_F(SideBySideSignInTest, consentScreensOfChallengesAskedTogetherShowOneAfterAnother) {
    for (const std::size_t together : {2u, 6u}) {
        SCOPED_TRACE(together);
        // Both rounds use the same fakes, so indexes have to be shifted: the round of six begins
        // at sign-in 2, after the two of the first round.
        const auto signInsBefore = auth->signIns().size();
        const auto reportedBefore = reported.size();
        const auto steps = startAskingConsent(std::vector<std::string>(together, tokenExpiringIn(300)));
        for (std::size_t i = 0; i < together; ++i) {
            SCOPED_TRACE(i);
            pump();
            // Only the flow whose turn it is shows its screen, over the window as the previous one left it.
            ASSERT_EQ(confirmationsShown(), 1u);
            // The root and one confirmation, nothing else: the previous flow's screens were taken
            // away before this one's appeared.
            EXPECT_EQ(screens->names().size(), 2u);
            // The flow on screen is not counted as waiting. With six flows that gives 5 at i = 0
            // and 0 at i = 5.
            EXPECT_EQ(consentTurns->waiting(), together - 1 - i);
            confirm(i % 2 == 0);
            // Even flows approve and odd ones deny, so both answers are shown to pass the turn on.
            // Each answer must land on its own step, and the later ones must still be open.
            ASSERT_EQ(*steps[i].answer, i % 2 == 0 ? UserConsentResponse::approved : UserConsentResponse::denied);
            for (std::size_t later = i + 1; later < together; ++later) EXPECT_FALSE(steps[later].answer->has_value());
            // The answer (approved or denied) is posted; the flow reports and the window goes back.
            succeed(signInsBefore + i);
            EXPECT_EQ(reported.size(), reportedBefore + i + 1);
        }
        pump();
        EXPECT_EQ(screens->names(), std::vector<std::string>{kRootScreen});
        // The line ends empty, or the first flow of the next round would wait for a turn that
        // nobody gives back.
        EXPECT_FALSE(consentTurns->current());
        EXPECT_EQ(consentTurns->waiting(), 0u);
    }
}

TEST_F(SideBySideSignInTest, aChallengeWhoseTurnComesAfterItsExpiryIsAnsweredInvalidWithoutAScreen) {
    // The first lasts; the second expired while it waited (still within the validator's leeway).
    const auto steps = startAskingConsent({tokenExpiringIn(300), tokenExpiringIn(-5), tokenExpiringIn(300)});
    confirm(true);
    succeed(0);
    pump();
    // The first flow's success and the second's expiry. The second reports as soon as its turn
    // comes, without waiting for the SDK or the user.
    ASSERT_EQ(reported.size(), 2u);
    ASSERT_TRUE(reported[1]);
    EXPECT_EQ(reported[1]->kind(), Kind::invalidRequest);
    EXPECT_FALSE(steps[1].answer->has_value()) << "nothing is signed for an expired challenge";
    EXPECT_TRUE(logged(velk::logger::VelkLoggerLogLevel::info, "Challenge request expired before its consent was asked"));
    // The third goes on.
    EXPECT_EQ(confirmationsShown(), 1u);
    confirm(true);
    EXPECT_EQ(*steps[2].answer, UserConsentResponse::approved);
}

TEST_F(SideBySideSignInTest, aFlowEndsWhenItsChallengeExpiresWhereverItWaits) {
    // The flows' timers run on a clock the test moves.
    const InstalledClock installed;
    // The first shows its screen, the second waits for its turn; nobody answers.
    const auto steps = startAskingConsent({tokenExpiringIn(60), tokenExpiringIn(60)});
    // One flow sits on its screen and the other in line, so a single move of the clock covers both
    // places.
    EXPECT_EQ(confirmationsShown(), 1u);
    EXPECT_EQ(consentTurns->waiting(), 1u);
    // Stops five seconds before the end, which is the 60 seconds of the token plus the validator's
    // leeway; the next step of ten goes five seconds beyond. The margin also absorbs the fraction
    // that tokenExpiringIn cuts off.
    installed.clock->advance(std::chrono::seconds(60 + JWTValidator::kLeewaySeconds - 5));
    pump();
    EXPECT_TRUE(reported.empty()) << "not before the expiry plus the leeway";
    installed.clock->advance(std::chrono::seconds(10));
    pumpUntil([&] { return reported.size() == 2u; });
    for (const auto& outcome : reported) {
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind(), Kind::invalidRequest);
    }
    EXPECT_EQ(screens->names(), std::vector<std::string>{kRootScreen});
    EXPECT_FALSE(consentTurns->current());
    EXPECT_EQ(consentTurns->waiting(), 0u);
    // An expired challenge gets no answer at all, neither approval nor denial, and the late
    // success below adds no third report.
    EXPECT_FALSE(steps[0].answer->has_value());
    // A late answer from the SDK finds the flow ended.
    succeed(0);
    EXPECT_EQ(reported.size(), 2u);
}

TEST_F(SideBySideSignInTest, aFlowThatGoesWhileWaitingForItsTurnGivesItUp) {
    startAskingConsent({tokenExpiringIn(300), tokenExpiringIn(300), tokenExpiringIn(300)});
    EXPECT_EQ(consentTurns->waiting(), 2u);
    // start()'s return value was not kept, so this entry is the test's last reference to the flow.
    // Its place in the line has to be given up without an outcome being reported.
    flows.erase(flows.begin() + 1);  // its owner let go (its connection closed)
    pump();
    EXPECT_EQ(consentTurns->waiting(), 1u);
    confirm(true);
    succeed(0);
    EXPECT_EQ(confirmationsShown(), 1u) << "the third flow's turn came";
}

TEST_F(SideBySideSignInTest, aFlowWithoutAScreenEndingUnderAnotherFlowsScreenLeavesItThere) {
    // The flow without a screen came first: the window was at its root then.
    start(input(AuthenticationFlow::loopbackRequest, Mediation::none));
    const auto steps = startAskingConsent({tokenExpiringIn(300)});
    // The flow without a screen is sign-in 0, and the flow that shows the confirmation is sign-in
    // 1. Returning to the tag must not remove a screen that belongs to someone else.
    succeed(0);
    EXPECT_EQ(screens->presentedName(), "SignInConfirmationView");
    confirm(true);
    EXPECT_EQ(*steps[0].answer, UserConsentResponse::approved);
}

TEST_F(SideBySideSignInTest, aChallengeOfAnUnenrolledOrgWaitingTooLongForItsValidationIsRefusedAsBusy) {
    // A short real wait: the queue stays blocked for longer than these 50 milliseconds, so the
    // bound passes during start() below.
    const auto release = occupyUnenrolledValidation(std::chrono::milliseconds(50));
    start(input(AuthenticationFlow::loopbackRequest));
    ASSERT_EQ(reported.size(), 1u);
    ASSERT_TRUE(reported[0]);
    EXPECT_EQ(reported[0]->kind(), Kind::validationBacklog);
    EXPECT_TRUE(logged(velk::logger::VelkLoggerLogLevel::warning, "waited too long for its validation"));
    // Its validation never runs once it was refused.
    releaseUnenrolledValidation(release);
    // The refused validation was still in the queue when it was released. It has to notice the
    // refusal when it is reached and leave the validator alone.
    EXPECT_TRUE(auth->validations().empty());
    EXPECT_EQ(reported.size(), 1u);
}

// A page that closes its connection ends its flow wherever it waits: on its consent screen (taken down, the next
// flow's shows) or for its turn (skipped). Nothing is signed for it, and a late step or answer finds it ended.
TEST_F(SideBySideSignInTest, aFlowWhosePageGoesEndsOnItsScreenOrInLineAndTheNextTurnComes) {
    const auto steps = startAskingConsent({tokenExpiringIn(300), tokenExpiringIn(300), tokenExpiringIn(300)});
    pump();
    ASSERT_EQ(confirmationsShown(), 1u);
    EXPECT_EQ(consentTurns->waiting(), 2u);

    flows[1]->abandon();  // waiting for its turn
    // Reported inside the call, before any pump, so whoever closes the connection gets the outcome
    // at once.
    ASSERT_EQ(reported.size(), 1u);
    ASSERT_TRUE(reported[0]);
    EXPECT_EQ(reported[0]->kind(), Kind::requestAbandoned);
    // Only the third flow is left in line; the abandoned one was taken out and does not use up a
    // turn.
    EXPECT_EQ(consentTurns->waiting(), 1u);
    EXPECT_EQ(confirmationsShown(), 1u) << "the first flow's screen stays";

    flows[0]->abandon();  // on its screen
    pump();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1]->kind(), Kind::requestAbandoned);
    EXPECT_TRUE(logged(velk::logger::VelkLoggerLogLevel::info, "The page closed its connection before its sign-in ended"));
    // The third flow's screen replaced the first's, over the window's root.
    ASSERT_EQ(confirmationsShown(), 1u);
    // Root and confirmation: the first flow's screen was removed before the third's was pushed.
    EXPECT_EQ(screens->names().size(), 2u);
    confirm(true);
    EXPECT_EQ(*steps[2].answer, UserConsentResponse::approved);
    EXPECT_FALSE(steps[0].answer->has_value());
    EXPECT_FALSE(steps[1].answer->has_value());

    // Told again, or answered late by the SDK: nothing more is reported, asked or signed.
    flows[0]->abandon();
    succeed(0);
    // Sent through sign-in 0's own callbacks, because askConsent would address the third flow,
    // which started last.
    auto late = consentStep();
    auth->signIns().at(0).callbacks.handleConsent(
        std::make_shared<UserConsentHandler>(UserConsentHandler{late.step, Mediation::required}));
    pump();
    EXPECT_FALSE(late.answer->has_value());
    EXPECT_EQ(reported.size(), 2u);
    // The third flow is sign-in 2 although the second never had a turn, since the index follows
    // the starts and not the screens.
    succeed(2);
    pump();
    EXPECT_EQ(reported.size(), 3u);
    EXPECT_EQ(screens->names(), std::vector<std::string>{kRootScreen});
    EXPECT_FALSE(consentTurns->current());
}

TEST_F(SideBySideSignInTest, aFlowWhosePageGoesWhileItWaitsForItsValidationNeverValidates) {
    // The wait's bound runs on a clock the test moves.
    const InstalledClock installed;
    const auto release = occupyUnenrolledValidation(std::chrono::seconds(10));
    // Not start(), which would wait for an outcome, a sign-in or an enrolment, none of which comes
    // while the queue is blocked and the clock stands still.
    auto flow = makeFlow(input(AuthenticationFlow::loopbackRequest));
    flow->authenticate([this](platform::Result<void, AuthenticationError> outcome) {
        reported.push_back(outcome.isSuccess() ? Reported{} : Reported{outcome.error()});
    });
    flows.push_back(flow);
    // Its validation waits behind the busy one.
    std::atomic<bool> queued{false};
    // Runs after the flow's first work on this queue, so once it is set the validation has been
    // passed on and waits behind the busy one.
    validationQueue->async([&] { queued = true; });
    pumpUntil([&] { return queued.load(); });
    flow->abandon();
    ASSERT_EQ(reported.size(), 1u);
    ASSERT_TRUE(reported[0]);
    EXPECT_EQ(reported[0]->kind(), Kind::requestAbandoned);
    releaseUnenrolledValidation(release);
    // Past the wait's bound too: the refusal does not come on top.
    installed.clock->advance(std::chrono::seconds(11));
    // The clock has moved eleven seconds against a bound of ten, so a timer left behind would fire
    // now and report validationBacklog as a second outcome.
    pump();
    EXPECT_TRUE(auth->validations().empty());
    EXPECT_EQ(reported.size(), 1u);
    // An abandoned flow must not offer enrolment either, although its org has no account.
    EXPECT_TRUE(inlineRequests.empty());
}

}  // namespace
}  // namespace quarnel
