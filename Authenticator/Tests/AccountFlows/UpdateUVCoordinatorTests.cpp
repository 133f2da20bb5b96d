/*
 * Drives turning fingerprint verification on or off for one account against fakes. An account with
 * a key takes the disable path, which asks for confirmation first; one without takes the enable
 * path; an enrollment that the server reports as deleted goes to the add-account flow instead.
 * Requests pile up in `changes->enables` and `changes->disables`, and the tests answer them by
 * calling the kept callbacks and draining the main queue. Steps that come seconds later run when
 * the manual clock is advanced, so no test waits in real time.
 */
#include <gtest/gtest.h>

#include "AccountFlowFakes.h"
#include "Authenticator/Coordinators/UpdateUVCoordinator.h"
#include "Authenticator/Testing/FakeCoordinatorProvider.h"
#include "Authenticator/View/Accounts/ConfirmationDialog.h"
#include "Authenticator/View/AddAccount/CheckYourBrowserViewModel.h"
#include "Authenticator/View/AddAccount/SetupTouchIDViewModel.h"
#include "Authenticator/View/SignIn/OpenLaptopLidViewModels.h"

namespace quarnel::flowtest {
namespace {

using State = TouchIDState::Case;
using Names = std::vector<std::string>;
using velk::logger::VelkLoggerLogLevel;

class UpdateUVTest : public AccountChangeFlowTest {
protected:
    // The flow for an account of the org with the given fingerprint state; enrolled unless told otherwise.
    std::shared_ptr<UpdateUVCoordinator> makeFlow(bool hasUVKey, bool uvRequired, bool enrolled = true,
                                                  std::optional<velk::sdk::ServerErrorCode> serverError = std::nullopt) {
        // Stored even when the account isn't enrolled, so that case differs only in what the SDK
        // lists.
        stored = storeAccount(*orgs, *users, "00oA", "userA", hasUVKey, uvRequired);
        if (enrolled) {
            // The key flag goes to both the stored account and the enrollment, so the two agree at
            // the start. A server error goes to the enrollment alone and leaves the account's
            // fields as they are.
            enrollment = std::make_shared<EnrollmentWithSignedNonce>("userA", "00oA", hasUVKey, serverError);
            changes->sdk().enrollments.push_back(enrollment);
        }
        return std::make_shared<UpdateUVCoordinator>(
            UpdateUVCoordinator::Services{window, application, changes, orgs, users, biometrics, sync, coordinators,
                                          log, metrics, screens},
            stored.account);
    }

    // Drains once, so that a test looks at the flow after its first queued steps: a screen, a
    // request or a result.
    void start(const std::shared_ptr<UpdateUVCoordinator>& flow) {
        flow->start(recordResults());
        drainMainQueue();
    }

    // Takes the whole pointer type, such as std::shared_ptr<SetupTouchIDViewModelProtocol>, not
    // the bare protocol.
    template <class ViewModel>
    ViewModel presentedModel() const {
        return screens->presented()->model<ViewModel>();
    }

    // Null for no result, for more than one and for a success, so a check against null also proves
    // that the flow reported exactly once. The error belongs to `results` and must not be used
    // after that list changes.
    const platform::Error* onlyFailure() const {
        if (results.size() != 1 || results[0].isSuccess()) return nullptr;
        return results[0].error().get();
    }

    std::shared_ptr<CountingSync> sync = std::make_shared<CountingSync>();
    std::shared_ptr<testing::FakeCoordinatorProvider> coordinators = std::make_shared<testing::FakeCoordinatorProvider>();
    // Kept so that a test can change what the SDK's enrollment says while the flow runs; null when
    // makeFlow() was told not to enroll.
    std::shared_ptr<EnrollmentWithSignedNonce> enrollment;
    // Delayed steps come due only through advance().
    ManualTime time;
};

TEST_F(UpdateUVTest, AResetEnrollmentIsEnrolledAgainThroughTheAddAccountFlowWithTheOrgFilledIn) {
    std::optional<std::string> askedURL;
    std::optional<EnrollmentOptions> askedOptions;
    std::shared_ptr<Context> askedContext;
    auto addAccount = std::make_shared<RecordingAddAccountFlow>();
    coordinators->onMakeAddAccountFlow = [&](const std::optional<std::string>& url, EnrollmentOptions options,
                                             std::shared_ptr<Context> context) {
        askedURL = url;
        askedOptions = options;
        askedContext = context;
        // The coordinator reads this back to choose its next step: with a URL it submits it,
        // without one it shows the URL screen, as the next test has it.
        addAccount->prefilled = url;
        return addAccount;
    };
    // The account's fields say verification is on and required: a reset enrollment goes past them.
    auto flow = makeFlow(true, true, true, velk::sdk::ServerErrorCode::Kind::enrollmentDeleted);
    start(flow);

    EXPECT_EQ(askedURL, "https://00oa.example.com");
    EXPECT_EQ(askedOptions, EnrollmentOptions::REENROLL);
    ASSERT_TRUE(askedContext);
    EXPECT_EQ(askedContext->scenario()->name(), ScenarioName::reEnroll);
    EXPECT_EQ(askedContext->org()->orgId, "00oA");
    EXPECT_EQ(addAccount->submitted, (Names{"https://00oa.example.com"}));
    // The re-enrollment takes the place of both paths, so neither request may go out.
    EXPECT_TRUE(changes->enables.empty());
    EXPECT_TRUE(changes->disables.empty());

    // Stands for a screen that the add-account flow left behind; the success has to clear it along
    // with reaching the result.
    screens->pushScreen("EnterOrgURLView", {}, {});
    addAccount->completion_(AddAccountResult::success(stored.account));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].isSuccess());
    EXPECT_EQ(screens->names(), kStartingScreens);
}

TEST_F(UpdateUVTest, AFailedReEnrollmentHandsOnTheAddAccountFlowsError) {
    auto addAccount = std::make_shared<RecordingAddAccountFlow>();
    // Accepts any arguments and drops them, so the made flow never learns the URL that the
    // coordinator passed.
    coordinators->onMakeAddAccountFlow = [&](auto&&...) { return addAccount; };
    auto flow = makeFlow(false, false, true, velk::sdk::ServerErrorCode::Kind::deviceDeleted);
    start(flow);
    EXPECT_EQ(addAccount->enterOrgURLShown, 1);  // the flow came without a prefilled URL

    addAccount->completion_(AddAccountResult::failure(std::make_shared<const EnrollmentError>(EnrollmentError::Kind::OIDC_ERROR)));
    ASSERT_NE(onlyFailure(), nullptr);
    // The domain shows that the error came through as it was, not turned into an UpdateUVError.
    EXPECT_EQ(onlyFailure()->domain(), EnrollmentError::kDomain);
}

TEST_F(UpdateUVTest, WithoutAKeyTheEnablePathWaitsForAFingerprintThenEnablesAndFinishesThreeSecondsLater) {
    biometrics->set(State::touchIDNotAdded);
    auto flow = makeFlow(false, false);
    start(flow);
    // The sync has already run although the fingerprint is still missing.
    EXPECT_EQ(sync->synced, (Names{"userA"}));
    ASSERT_EQ(screens->presentedName(), "SetupTouchIDView");

    // Still no fingerprint: the screen stays and says so.
    presentedModel<std::shared_ptr<SetupTouchIDViewModelProtocol>>()->checkFingerprintPressed();
    drainMainQueue();
    EXPECT_EQ(screens->presentedName(), "SetupTouchIDView");
    EXPECT_EQ(window->messages, (Names{"No fingerprint found. Try adding a fingerprint."}));

    // A fingerprint was added meanwhile: the set-up screen goes and the enable path starts again.
    biometrics->set(State::touchIDAccessible);
    presentedModel<std::shared_ptr<SetupTouchIDViewModelProtocol>>()->checkFingerprintPressed();
    drainMainQueue();
    // A second sync shows that the enable path ran again from its beginning and did not resume
    // where it had waited.
    EXPECT_EQ(sync->synced, (Names{"userA", "userA"}));
    ASSERT_EQ(changes->enables.size(), 1u);
    EXPECT_EQ(screens->names(), (Names{"AccountsListView", "AccountDetailView", "AddingAccountView"}));

    // The browser sign-in: its wait screen, and going back ends the sign-in.
    changes->enables[0].updateAppView();
    drainMainQueue();
    ASSERT_EQ(screens->presentedName(), "CheckYourBrowserView");
    presentedModel<std::shared_ptr<CheckYourBrowserViewModelProtocol>>()->onDismiss();
    EXPECT_EQ(changes->browserCancels, 1);
    // Only the browser sign-in was cancelled. The enable request stays open behind the progress
    // screen, and its answer below still counts.
    EXPECT_EQ(screens->presentedName(), "AddingAccountView");

    changes->enables[0].enabled(std::make_shared<EnrollmentWithSignedNonce>("userA", "00oA", true));
    drainMainQueue();
    EXPECT_EQ(screens->presentedName(), "AccountAddedView");
    // The answer must reach both the stored user and the account object that the flow was given,
    // or the two would disagree about the key.
    EXPECT_TRUE(users->getUser("userA")->hasUserVerificationKey);
    EXPECT_EQ(users->signsCleared, (Names{"userA"}));
    EXPECT_TRUE(stored.account->hasUserVerificationKey());
    EXPECT_EQ(window->windowShows, 1);
    // The success screen is up, but the owner isn't told until its time is over.
    EXPECT_TRUE(results.empty());

    // Checks both sides of the three seconds: nothing at 2.9, the result at 2.9 + 0.2 = 3.1.
    time.advance(2.9);
    EXPECT_TRUE(results.empty());
    time.advance(0.2);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].isSuccess());
    EXPECT_EQ(screens->names(), kStartingScreens);
}

TEST_F(UpdateUVTest, AnOrgThatRequiresTheKeyAnAccountHasOnlyGetsTheMessage) {
    auto flow = makeFlow(true, true);
    start(flow);
    EXPECT_EQ(window->messages, (Names{"Your organization requires the fingerprint reader to stay turned on."}));
    EXPECT_EQ(screens->names(), kStartingScreens);
    // Neither a success nor a reset: the owner hears nothing, and the screens stay as they were.
    EXPECT_TRUE(results.empty());
}

TEST_F(UpdateUVTest, WithoutAnEnrollmentNothingHappens) {
    // The account has a key, so the disable path would be due; the missing enrollment stops it
    // before the confirmation appears.
    auto flow = makeFlow(true, false, false);
    start(flow);
    EXPECT_EQ(screens->names(), kStartingScreens);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(log->contains(VelkLoggerLogLevel::error, "Update User Verification", "Could not retrieve enrollment info"));
}

TEST_F(UpdateUVTest, CancellingTheConfirmationEndsWithUpdateReset) {
    auto flow = makeFlow(true, false);
    start(flow);
    ASSERT_EQ(screens->presentedName(), "ConfirmationDialog");
    const auto dialog = presentedModel<std::shared_ptr<ConfirmationDialogViewModelProtocol>>();
    EXPECT_EQ(dialog->title(), "Turn off the fingerprint reader for this account?");
    EXPECT_EQ(dialog->email(), "userA@example.com");
    dialog->send(ConfirmationDialogAction::cancel);

    ASSERT_NE(onlyFailure(), nullptr);
    ASSERT_NE(dynamic_cast<const UpdateUVError*>(onlyFailure()), nullptr);
    EXPECT_EQ(screens->names(), kStartingScreens);
    // The question comes before the sync and the request, so cancelling leaves nothing started.
    EXPECT_TRUE(sync->synced.empty());
    EXPECT_TRUE(changes->disables.empty());
}

TEST_F(UpdateUVTest, DisablingWithTheLidClosedThenVerifyingWithoutGoesOnAndReportsOneSecondLater) {
    biometrics->set(State::touchIDNotAccessibleClamshell);
    auto flow = makeFlow(true, false);
    start(flow);
    presentedModel<std::shared_ptr<ConfirmationDialogViewModelProtocol>>()->send(ConfirmationDialogAction::proceed);
    drainMainQueue();

    // The sync starts at once; the disable request waits for the lid.
    EXPECT_EQ(sync->synced, (Names{"userA"}));
    ASSERT_EQ(screens->presentedName(), "OpenLaptopLidView");
    EXPECT_EQ(biometrics->tasks.size(), 1u);
    EXPECT_TRUE(changes->disables.empty());

    presentedModel<std::shared_ptr<OpenLaptopLidViewModelProtocol>>()->verifyWithoutTouchID();
    drainMainQueue();
    EXPECT_TRUE(biometrics->tasks.empty());
    ASSERT_EQ(changes->disables.size(), 1u);
    EXPECT_EQ(screens->presentedName(), "AddingAccountView");

    // disabled() carries no enrollment, unlike enabled(), so the new state is put into the SDK's
    // enrollment before the answer is given.
    enrollment->reportsUserVerification = false;  // the SDK updated the enrollment
    changes->disables[0].disabled();
    drainMainQueue();
    // One event in all: unlike in the removal flow, choosing to verify without Touch ID sends none
    // of its own here.
    ASSERT_EQ(metrics->events.size(), 1u);
    EXPECT_EQ(metrics->events[0].first, "updateUVSuccess");
    EXPECT_EQ(metrics->events[0].second, (EventProperties{{"uvFactorStatus", "Disabling UV"}}));
    EXPECT_EQ(application->activations, 1);
    EXPECT_FALSE(users->getUser("userA")->hasUserVerificationKey);
    EXPECT_EQ(users->signsCleared, (Names{"userA"}));
    EXPECT_FALSE(stored.account->hasUserVerificationKey());
    // The result and the return to the starting screens don't wait for the message, which follows
    // a second later.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].isSuccess());
    EXPECT_EQ(screens->names(), kStartingScreens);

    EXPECT_TRUE(window->messages.empty());
    // Moving by exactly one second is enough: a step due at the new time runs.
    time.advance(1);
    EXPECT_EQ(window->messages, (Names{"Fingerprint verification has been turned off for userA@example.com"}));
}

TEST_F(UpdateUVTest, OpeningTheLidGoesOnWithTheDisableRequest) {
    biometrics->set(State::touchIDNotAccessibleClamshell);
    auto flow = makeFlow(true, false);
    start(flow);
    presentedModel<std::shared_ptr<ConfirmationDialogViewModelProtocol>>()->send(ConfirmationDialogAction::proceed);
    // Checked without a drain, so the task must be registered within send(). The check also guards
    // begin() below, which must not be followed on an empty container.
    ASSERT_EQ(biometrics->tasks.size(), 1u);
    // The reader's state still says that the lid is closed, so it is this call alone that carries
    // the flow on.
    biometrics->tasks.begin()->second->onLidOpen();
    drainMainQueue();
    EXPECT_EQ(changes->disables.size(), 1u);
}

// A row for a reader that can't be used when the flow needs it. An empty message means that none
// may be shown, not that it goes unchecked.
struct StartStateCase {
    const char* name;
    bool hasUVKey;  // with a key the disable path runs, without one the enable path
    State state;
    std::optional<std::string> message;
};

class UnusableReader : public UpdateUVTest, public ::testing::WithParamInterface<StartStateCase> {};

TEST_P(UnusableReader, EndsWithUpdateReset) {
    const auto& row = GetParam();
    biometrics->set(row.state);
    auto flow = makeFlow(row.hasUVKey, false);
    start(flow);
    // Only the disable path asks first, and it does so even without a reader; the enable path has
    // already ended by now.
    if (row.hasUVKey) {
        presentedModel<std::shared_ptr<ConfirmationDialogViewModelProtocol>>()->send(ConfirmationDialogAction::proceed);
    }
    drainMainQueue();
    ASSERT_NE(onlyFailure(), nullptr);
    EXPECT_NE(dynamic_cast<const UpdateUVError*>(onlyFailure()), nullptr);
    EXPECT_EQ(window->messages, row.message ? Names{*row.message} : Names{});
    // A missing fingerprint or a closed lid lets the sync run; these states end the flow before
    // it.
    EXPECT_TRUE(sync->synced.empty());
    EXPECT_TRUE(changes->enables.empty());
    EXPECT_TRUE(changes->disables.empty());
}

INSTANTIATE_TEST_SUITE_P(
    States, UnusableReader,
    ::testing::Values(StartStateCase{"EnablingWithoutReader", false, State::touchIDNotSupported, std::nullopt},
                      StartStateCase{"DisablingWithoutReader", true, State::touchIDNotSupported, std::nullopt},
                      StartStateCase{"EnablingWithKeyboardAway", false, State::touchIDNotAccessibleKeyboard,
                                     "No fingerprint reader was found on this device. Connect a fingerprint reader, "
                                     "then try again."}),
    [](const auto& row) { return std::string(row.param.name); });

// A row for a request that fails. An empty `message` demands that nothing is shown, whereas an
// empty `logged` only skips the log check.
struct FailureCase {
    const char* name;
    bool disabling;
    EnrollmentError::Kind kind;
    std::optional<std::string> message;
    std::optional<std::string> logged;
};

class FailureMessages : public UpdateUVTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureMessages, FollowTheErrorCase) {
    const auto& row = GetParam();
    // An account has to have a key to turn verification off and must lack one to turn it on, so
    // one flag serves both.
    auto flow = makeFlow(row.disabling, false);
    start(flow);
    if (row.disabling) {
        presentedModel<std::shared_ptr<ConfirmationDialogViewModelProtocol>>()->send(ConfirmationDialogAction::proceed);
        ASSERT_EQ(changes->disables.size(), 1u);
        changes->disables[0].failure(row.kind);
    } else {
        ASSERT_EQ(changes->enables.size(), 1u);
        changes->enables[0].failure(row.kind);
    }
    drainMainQueue();

    ASSERT_NE(onlyFailure(), nullptr);
    const auto* error = dynamic_cast<const EnrollmentError*>(onlyFailure());
    ASSERT_NE(error, nullptr);
    // The request's error keeps its type and kind; UpdateUVError is left to the endings that never
    // reached a request.
    EXPECT_EQ(error->kind(), row.kind);
    EXPECT_EQ(screens->names(), kStartingScreens);
    EXPECT_EQ(window->messages, row.message ? Names{*row.message} : Names{});
    if (row.logged) {
        EXPECT_TRUE(log->contains(VelkLoggerLogLevel::error,
                                  row.disabling ? "Disable User Verification" : "Update User Verification", *row.logged));
    }
    // A failed disable brings the application forward, a failed enable doesn't.
    EXPECT_EQ(application->activations, row.disabling ? 1 : 0);
}

// Both paths show the same words for a sign-in with another account.
const std::string kWrongAccount =
    "The account you signed in with doesn't match the Quarnel account you're changing. Try again with matching "
    "credentials.";

// The paths part over a cancelled fingerprint: disabling stays silent, while enabling shows its
// general message and logs the kind. A cancelled sign-in shows nothing on either path and is only
// logged.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureMessages,
    ::testing::Values(
        FailureCase{"DisableWrongAccount", true, EnrollmentError::Kind::LOGIN_WITH_WRONG_ACCOUNT, kWrongAccount, {}},
        FailureCase{"DisableFingerprintCancelled", true, EnrollmentError::Kind::BIOMETRIC_USER_CANCELLED, {}, {}},
        FailureCase{"DisableSignInCancelled", true, EnrollmentError::Kind::OIDC_USER_CANCELLED, {},
                    "User cancelled the flow. Error type:OIDC_USER_CANCELLED"},
        FailureCase{"DisableOther", true, EnrollmentError::Kind::GENERIC_ENROLLMENT_ERROR,
                    "Fingerprint verification couldn't be turned off. Try again.", "GENERIC_ENROLLMENT_ERROR"},
        FailureCase{"EnableWrongAccount", false, EnrollmentError::Kind::LOGIN_WITH_WRONG_ACCOUNT, kWrongAccount, {}},
        FailureCase{"EnableFingerprintCancelled", false, EnrollmentError::Kind::BIOMETRIC_USER_CANCELLED,
                    "Fingerprint verification couldn't be turned on. Try again.", "BIOMETRIC_USER_CANCELLED"},
        FailureCase{"EnableSignInCancelled", false, EnrollmentError::Kind::OIDC_USER_CANCELLED, {},
                    "User cancelled the flow. Error type:OIDC_USER_CANCELLED"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(UpdateUVTest, AFlowReleasedBeforeTheAnswerIsNotCalledBack) {
    auto flow = makeFlow(false, false);
    start(flow);
    ASSERT_EQ(changes->enables.size(), 1u);
    // Drops the test's only reference. If the request's callbacks kept the flow alive, the answer
    // below would still produce a result.
    flow.reset();
    changes->enables[0].enabled(enrollment);
    drainMainQueue();
    EXPECT_TRUE(results.empty());
    // The progress screen stays, as the flow that would have replaced it is gone.
    EXPECT_EQ(screens->presentedName(), "AddingAccountView");
}

}  // namespace
}  // namespace quarnel::flowtest
