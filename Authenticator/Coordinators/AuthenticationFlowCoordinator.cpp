/*
 * Carries one signed sign-in challenge from its request to one reported outcome. The challenge is
 * validated off the main queue, where a known account's sign-in also starts; an org without an
 * account goes to inline enrollment first. The device SDK's steps come back to the main queue,
 * which owns the flow's state and screens, except for consents that can be answered where they are
 * asked. Screens that ask for consent wait for a turn shared between flows. Each path to the end
 * restores or settles the window before reportOutcome, which gives up the turn and calls the
 * completion.
 */
#include "Authenticator/Coordinators/AuthenticationFlowCoordinator.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/ContextUtil.h"
#include "Authenticator/Manager/JWTValidator.h"
#include "Authenticator/Manager/Metrics/UsageEventName.h"
#include "Authenticator/View/PageBlocked/PageBlockedView.h"
#include "Authenticator/View/SignIn/AccountVerifiedView.h"
#include "Authenticator/View/SignIn/OpenLaptopLidViews.h"
#include "Authenticator/View/SignIn/SignInConfirmationView.h"
#include "Authenticator/View/SignIn/SigningInView.h"
#include "Platform/BoundCallback.h"
#include "Platform/Encoding.h"
#include "Platform/HttpSyntax.h"
#include "Platform/RoadProbe.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"
#include "VelkDeviceSDK/Sources/RemediationStepUserVerification.h"

namespace quarnel {

namespace {

// Both kinds of request log under this event name.
constexpr const char* kLogEvent = "Handle CUS";
constexpr const char* kBiometricLockoutEvent = "Biometric Lockout";
// This name is both pushed by showPageBlocked and compared by signInStarting, which pops such a
// screen when a new sign-in begins. The two uses have to stay the same string, or a blocked page
// would remain under the next sign-in's screens.
constexpr const char* kPageBlockedViewName = "PageBlockedView";
constexpr const char* kAccountDetailViewName = "AccountDetailView";

using velk::sdk::DeviceAuthenticatorError;
using Outcome = platform::Result<void, AuthenticationError>;

// An enrollment in one of these states leads a failed sign-in to the account's details. Any other
// state leaves the failure to be reported directly.
bool isNoLongerActive(velk::sdk::EnrollmentState state) {
    return state == velk::sdk::EnrollmentState::suspended || state == velk::sdk::EnrollmentState::deleted ||
           state == velk::sdk::EnrollmentState::reset;
}

// Both the error model and its code are optional, so each is tested before it is read. A server
// error without a code counts as an ordinary failure.
bool isPhishingAttempt(const DeviceAuthenticatorError& error) {
    return error.kind() == DeviceAuthenticatorError::Kind::serverAPIError && error.errorModel() &&
           error.errorModel()->errorCode &&
           error.errorModel()->errorCode->kind() == velk::sdk::ServerErrorCode::Kind::phishingAttemptDetected;
}

// The answer to a consent step that the stored consents (the lid's, the inline enrolment's) or the challenge's
// mediation give without asking; none when the user must be asked.
std::optional<velk::sdk::UserConsentResponse> consentWithoutAsking(
    bool loopback, const std::optional<velk::sdk::_UserMediationType>& mediation,
    const AuthChallengeContext& authContext) {
    // The clamshell consent is looked at before the inline one wherever both may answer. It counts
    // as soon as it is set, whatever its value: NONE, stored when the lid opens, is still an
    // answer and keeps the user from being asked.
    const auto& clamshellConsent = authContext.clamshellConsent;
    const auto& inlineConsent = authContext.inlineConsent;
    // Outside loopback the mediation plays no part. With no clamshell consent and an inline
    // APPROVE, the step is approved silently; with neither stored, the result is empty and the
    // caller has to show the confirmation screen.
    if (!loopback) {
        if (const auto stored = clamshellConsent ? clamshellConsent : inlineConsent) return consentResponse(*stored);
        return std::nullopt;
    }
    // A loopback challenge that names no mediation gets the answer "none" even when a consent is
    // stored. This is different from an empty result, which means that the user must be asked.
    if (!mediation) return velk::sdk::UserConsentResponse::none;
    // Required mediation ignores the inline consent. A user who has just added the account inline,
    // with inlineConsent at APPROVE and no clamshell consent, is therefore still asked.
    if (*mediation == velk::sdk::_UserMediationType::required) {
        if (clamshellConsent) return consentResponse(*clamshellConsent);
        return std::nullopt;
    }
    // The org signed the mediation it asks for, and checks the consent it is given.
    if (clamshellConsent) return consentResponse(*clamshellConsent);
    if (inlineConsent) return consentResponse(*inlineConsent);
    return velk::sdk::UserConsentResponse::none;
}

// The "Origin" field of the request that the org refused; empty when there is none.
QString requestOrigin(const std::shared_ptr<const velk::sdk::HTTPURLResult>& result) {
    // The request is optional on the result, so both are checked. Header names are compared
    // without regard to case, and the first match wins, so "origin" and "ORIGIN" are found alike.
    if (!result || !result->request) return {};
    for (const auto& [name, value] : result->request->headerFields) {
        if (platform::http_syntax::equalsIgnoringCase(name, "Origin")) return QString::fromStdString(value);
    }
    return {};
}

}  // namespace

// The step handlers of one sign-in, each bound weakly to the flow and to the main queue. The
// device SDK's side can call them from its own queue without touching the flow or keeping it
// alive.
struct AuthenticationFlowCoordinator::StepsOnMain {
    std::function<void(std::shared_ptr<UserConsentHandler>, std::optional<StepAccount>)> consent;
    std::function<void(std::shared_ptr<UserVerificationHandler>, std::optional<StepAccount>)> verification;
    std::function<void(std::shared_ptr<velk::sdk::RemediationStepMessage>)> message;
};

// All that a sign-in needs away from the main queue, copied from the flow in signInRun. It holds
// the flow weakly and shares only the atomic ended flag, so that a queued or running sign-in can
// see that its flow has ended or gone without reading the flow's members.
struct AuthenticationFlowCoordinator::SignInRun {
    std::weak_ptr<const AuthenticationFlowCoordinator> flow;
    std::shared_ptr<const std::atomic<bool>> ended;
    std::shared_ptr<AuthenticationManagerProtocol> authManager;
    std::shared_ptr<UserDataStorageProtocol> users;
    std::shared_ptr<OrgStorageProtocol> orgs;
    AuthenticationInput input;
    std::function<void()> success;
    AuthenticationManagerProtocol::LoopbackFailure loopbackFailure;
    AuthenticationManagerProtocol::CustomURLFailure customURLFailure;
    StepsOnMain steps;
};

// The fallback for the unenrolled queue reads the member validationQueue_, because the one in
// services has been moved from by then; likewise expiry_ is computed from the member input_. Both
// rely on those members being declared earlier in the class. Without a queue of its own, an
// unknown org's validation shares the enrolled orgs' queue, and without shared consent turns this
// flow takes turns with no other.
AuthenticationFlowCoordinator::AuthenticationFlowCoordinator(Services services, AuthenticationInput input)
    : application_(std::move(services.application)),
      mainWindow_(std::move(services.mainWindow)),
      screens_(std::move(services.screens)),
      authManager_(std::move(services.authManager)),
      biometricsManager_(std::move(services.biometricsManager)),
      velkConfig_(std::move(services.velkConfig)),
      enrollmentManager_(std::move(services.enrollmentManager)),
      userDataStorage_(std::move(services.userDataStorage)),
      orgStorage_(std::move(services.orgStorage)),
      devicesSDK_(std::move(services.devicesSDK)),
      log_(std::move(services.log)),
      metricsLogger_(std::move(services.metricsLogger)),
      coordinators_(std::move(services.coordinators)),
      standardDefaults_(std::move(services.standardDefaults)),
      validationQueue_(std::move(services.validationQueue)),
      unenrolledValidationQueue_(services.unenrolledValidationQueue ? std::move(services.unenrolledValidationQueue)
                                                                    : validationQueue_),
      consentTurns_(services.consentTurns ? std::move(services.consentTurns) : std::make_shared<ConsentTurns>()),
      unenrolledValidationWait_(services.unenrolledValidationWait),
      input_(std::move(input)),
      expiry_(challengeExpiry(input_.request)),
      onMain_(platform::DispatchQueue::main()) {}

// The last reference may go on any queue, so the turn is given back on the main queue. The closure
// takes the shared turns and the number, not the object being destroyed. A flow that reported its
// outcome has no turn left here; one that goes without reporting would otherwise block the consent
// screens waiting behind it.
AuthenticationFlowCoordinator::~AuthenticationFlowCoordinator() {
    if (!consentTurn_) return;
    platform::DispatchQueue::main()->async([turns = consentTurns_, turn = *consentTurn_] { turns->end(turn); });
}

// Call on the main queue, with the flow already held by a shared pointer, since the callbacks are
// bound through weak_from_this. The current view is tagged before the flow shows anything, so that
// returnToContentTag can later pop back to what the user had in front of them.
void AuthenticationFlowCoordinator::authenticate(Completion completion) {
    onMain_.check();
    completion_ = std::move(completion);
    contentTag_ = mainWindow_->tagCurrentView();

    // Reading the accounts (the stores, the master key) and validation (which may download the org's keys) both
    // wait: off the main queue, and back to it with the answer.
    auto validated = platform::bindToOwner(
        weak_from_this(), platform::DispatchQueue::main(),
        [](AuthenticationFlowCoordinator& self, ValidatedChallenge challenge) {
            self.validated(std::move(challenge));
        });
    // A valid challenge of an account starts its sign-in where it was validated: the request's body must be there
    // for a page's request (else the flow reports an invalid request on the main queue).
    const bool canStartSignIn = !isLoopback() || (input_.postBody && input_.parameters);
    // The job takes copies of the services and inputs and only a weak reference to the flow.
    // signInRun is evaluated here, while still on the main queue, because it reads the flow's
    // members. A loopback request without body or parameters gets no run, which keeps runSignIn
    // from dereferencing an empty optional.
    validationQueue_->async([weak = weak_from_this(), authManager = authManager_, enrollmentManager = enrollmentManager_,
                             orgs = orgStorage_, users = userDataStorage_, log = log_,
                             unenrolledQueue = unenrolledValidationQueue_, turn = validationTurn_,
                             unenrolledWait = unenrolledValidationWait_, orgID = input_.challenge.orgID,
                             issuer = input_.challenge.orgURL, request = input_.request, validated,
                             signIn = canStartSignIn ? std::optional<SignInRun>(signInRun()) : std::nullopt]() mutable {
        platform::road_probe::mark("flow: validation");
        // Shared by both routes below: called directly for an enrolled org, or from the unenrolled
        // queue with an empty match. In either case it posts exactly one answer to validated,
        // after which the sign-in may start on the same queue.
        auto validate = [authManager, log, issuer, request, validated,
                         signIn = std::move(signIn)](ValidatedChallenge challenge) mutable {
            try {
                challenge.isValid =
                    authManager->validateChallengeRequestWithOrg(issuer, request, challenge.matching.org);
            } catch (const std::exception& error) {
                // A validation that could not finish does not vouch for the challenge.
                VELK_LOG_ERROR(log, kLogEvent, std::string("Challenge request validation failed: ") + error.what());
            }
            // The sign-in starts here only for a valid challenge with an account and a prepared
            // run whose flow is still there and has not ended. The run is tested before it is
            // read, as it may be absent. In all other cases the main queue decides what comes
            // next.
            if (!challenge.isValid || !challenge.matching.account || !signIn || signIn->ended->load() ||
                signIn->flow.expired()) {
                validated(std::move(challenge));
                return;
            }
            // The flow takes up the sign-in's state on the main queue before any of the sign-in's callbacks come.
            challenge.context = makeContext(signIn->input, challenge.matching);
            challenge.authContext = makeAuthContext(signIn->input);
            // These are copied before the challenge is moved into the posted answer. The flow and
            // the running sign-in then share the same context and authContext objects, so a
            // consent that the flow stores later is seen by the sign-in's consent steps.
            const auto context = challenge.context;
            const auto authContext = challenge.authContext;
            const auto known = challenge.matching;
            validated(std::move(challenge));
            runSignIn(std::move(*signIn), context, authContext, known);
        };
        ValidatedChallenge found;
        try {
            // The first account of the challenge's org, in the order the enrollment manager lists them, with its
            // records: read here when the manager has none to give.
            if (auto first = enrollmentManager->firstAccountOf(orgID); first && first->account) {
                // A record the enrollment manager did not supply is filled in from the stores. If
                // the stores have none either it stays empty, and identityStepCallbacks will then
                // look records up again for each step.
                if (!first->org) first->org = orgs->getOrg(first->account->orgId());
                if (!first->user) first->user = users->getUser(first->account->userId());
                found.matching = std::move(*first);
            }
        } catch (const std::exception& error) {
            // Accounts that cannot be read vouch for no challenge.
            VELK_LOG_ERROR(log, kLogEvent, std::string("Challenge request validation failed: ") + error.what());
            // The flow must still get an answer, or its completion would never be called. The
            // default challenge has no account and starts no sign-in.
            validated(ValidatedChallenge{});
            return;
        }
        if (found.matching.account) {
            validate(std::move(found));
            return;
        }
        // An org no account belongs to: its discovery document may have to be fetched, one at a time on a queue of
        // its own, so that a page naming silent issuers cannot hold the enrolled orgs' validations. Its wait there
        // is bounded: whichever comes first, the start of its validation, the bound or the flow's end, decides.
        platform::DispatchQueue::main()->asyncAfter(
            unenrolledWait, platform::bindToOwner(weak, [turn](AuthenticationFlowCoordinator& self) {
                // The timer and the queued validation both try to move the turn on from
                // waitingForValidation, and the exchange lets only one succeed. If the timer comes
                // first, the turn becomes validationRefused and the job below does nothing when
                // its place in the queue comes up; if the job is first, the timer finds
                // validationStarted and does nothing.
                int expected = waitingForValidation;
                if (turn->compare_exchange_strong(expected, validationRefused)) self.validationWaitedTooLong();
            }));
        unenrolledQueue->async([turn, validate = std::move(validate)]() mutable {
            int expected = waitingForValidation;
            // When the exchange fails, nothing is posted to validated: whoever refused the turn,
            // the timer or endWhereItIs, reports the outcome itself.
            if (turn->compare_exchange_strong(expected, validationStarted)) validate(ValidatedChallenge{});
        });
    });
}

// Receives the validation's answer and sends the flow one of four ways: refusal, taking up a
// sign-in that is already running, inline enrollment, or starting the sign-in from the main queue.
void AuthenticationFlowCoordinator::validated(ValidatedChallenge challenge) {
    onMain_.check();
    // The flow ended while its challenge was being validated (its page went).
    if (reported_ == Reported::outcome) return;
    if (!challenge.isValid) {
        VELK_LOG_INFO(log_, kLogEvent, "Challenge request invalid");
        returnToContentTag();
        reportOutcome(Outcome::failure(AuthenticationError::invalidRequest()));
        return;
    }

    // The expiry timer is started only once the challenge has proved valid, and before the
    // branches below, so that it covers both a running sign-in and one yet to start.
    endAtExpiry();
    if (challenge.context) {
        // The sign-in has started on the validation queue with these.
        context_ = challenge.context;
        authContext_ = challenge.authContext;
        validated_ = std::move(challenge);
        // The result of signInStarting can be dropped here. It is false only for a loopback
        // request without body or parameters, and authenticate prepares no run for those, so they
        // never arrive with a context.
        account_ = validated_.matching.account;
        (void)signInStarting();
        return;
    }
    // Only a sign-in that did not start where it was validated goes on from here.
    platform::road_probe::mark("flow: validated");
    // The context starts without org and user; continueAuthentication fills them in once the
    // account is settled. It has to exist before that, since a missing context there ends the
    // flow.
    context_ = makeContext(input_, AccountWithRecords{});
    authContext_ = makeAuthContext(input_);
    validated_ = std::move(challenge);

    if (!validated_.matching.account) {
        VELK_LOG_INFO(log_, kLogEvent, "CUS auth invoked but no matching account found");
        performInlineEnrollment();
        return;
    }
    // What gets here has an account but no run, which is a loopback request lacking its body or
    // parameters. It goes on to signInStarting, which reports it as an invalid request.
    continueAuthentication(validated_.matching.account);
}

// Called from the validation queue as well as the main queue, so it works from its arguments
// alone. A challenge without a transaction identifier gets an empty one.
std::shared_ptr<Context> AuthenticationFlowCoordinator::makeContext(const AuthenticationInput& input,
                                                                    const AccountWithRecords& account) {
    auto scenario = std::make_shared<AuthScenario>(ScenarioName::auth, bindingTypeName(input.flow),
                                                   input.challenge.transactionId.value_or(""));
    return std::make_shared<Context>(std::move(scenario), account.org, account.user);
}

std::shared_ptr<AuthChallengeContext> AuthenticationFlowCoordinator::makeAuthContext(const AuthenticationInput& input) {
    return std::make_shared<AuthChallengeContext>(input.request, input.challenge.orgURL, HeaderMap{{"", ""}},
                                                  input.loginHint);
}

// Reached only after the timer has won the exchange on the turn, so no validation can start
// afterwards. A flow that ended earlier has already refused its own turn, which is why there is no
// check of reported_ here.
void AuthenticationFlowCoordinator::validationWaitedTooLong() {
    onMain_.check();
    VELK_LOG_WARNING(log_, kLogEvent, "Challenge request waited too long for its validation, refusing it");
    returnToContentTag();
    reportOutcome(Outcome::failure(AuthenticationError::validationBacklog()));
}

// Schedules the flow's end at the challenge's expiry plus the validator's leeway. An expiry 40
// seconds ahead gives a wait of 40 seconds plus kLeewaySeconds, cut down to kLongestChallenge if
// longer. One already past gives 0, so the end comes on a following turn of the main queue. The
// upper bound also keeps a far-off expiry from overflowing the conversion to nanoseconds. Without
// an expiry no timer is set.
void AuthenticationFlowCoordinator::endAtExpiry() {
    if (!expiry_) return;
    const auto end = expiry_->addingTimeInterval(static_cast<double>(JWTValidator::kLeewaySeconds));
    const std::chrono::duration<double> left{std::clamp(end.timeIntervalSince(platform::Date::now()), 0.0,
                                                        std::chrono::duration<double>(kLongestChallenge).count())};
    platform::DispatchQueue::main()->asyncAfter(
        std::chrono::duration_cast<std::chrono::nanoseconds>(left),
        platform::bindToOwner(weak_from_this(), [](AuthenticationFlowCoordinator& self) { self.expired(); }));
}

// The timer is not cancelled when a flow ends sooner; endWhereItIs finds the outcome reported and
// does nothing.
void AuthenticationFlowCoordinator::expired() {
    onMain_.check();
    endWhereItIs("Challenge request expired before its sign-in ended", AuthenticationError::invalidRequest());
}

void AuthenticationFlowCoordinator::abandon() {
    onMain_.check();
    endWhereItIs("The page closed its connection before its sign-in ended", AuthenticationError::requestAbandoned());
}

// Ends the flow from outside its own sequence, at expiry or when the page goes. It may be called
// at any point and more than once. The exception for inline enrollment lasts until account_ is
// set, so the sign-in that follows a successful enrollment can be ended here again.
void AuthenticationFlowCoordinator::endWhereItIs(const char* why, AuthenticationError error) {
    if (reported_ == Reported::outcome) return;
    // The user is adding the account in the inline flow, whose screens and browser sign-in are theirs: that flow's
    // own end ends this one.
    if (inlineAddAccount_ && !account_) return;
    VELK_LOG_INFO(log_, kLogEvent, why);
    // Keeps a validation still waiting in the unenrolled queue from starting, and makes its timer
    // do nothing. One already under way runs to its end, and validated drops its answer because
    // the outcome has been reported.
    validationTurn_->store(validationRefused);
    // The waiting consent step is let go unanswered. A press on a screen that is still closing
    // then finds no handler and sends nothing.
    consentHandler_.reset();
    if (lidOpenTask_) lidOpenTask_->onCancel();
    // The window is restored before the outcome is reported. reportOutcome gives up the consent
    // turn, after which another flow's screen may go up, and returnToContentTag relies on
    // consentTurn_ to tell whether the screen on top is this flow's.
    returnToContentTag();
    reportOutcome(Outcome::failure(std::move(error)));
}

// Counts from the expiry itself, without the leeway that endAtExpiry adds, so a consent whose turn
// comes exactly at the expiry is no longer asked even though the timer has yet to fire. A
// challenge without an expiry never counts as expired.
bool AuthenticationFlowCoordinator::hasExpired() const {
    return expiry_ && platform::Date::now() >= *expiry_;
}

// The account must not be null; both callers check this first. An account that is the very object
// validation found reuses the records read then, without another trip to the stores. The
// comparison is of pointers, so an equal account from elsewhere takes the slower path.
void AuthenticationFlowCoordinator::continueAuthentication(std::shared_ptr<VelkAccount> account) {
    account_ = std::move(account);
    if (!context_) return endForMissingState("context", __func__);
    if (account_ && account_ == validated_.matching.account) {
        context_->setOrg(validated_.matching.org);
        context_->setUser(validated_.matching.user);
        authenticateWithAccount();
        return;
    }
    // An account added since (inline enrollment): its records are read now.
    ContextUtil::nameAccount(context_, account_->orgId(), account_->userId(), orgStorage_, userDataStorage_,
                             platform::bindToOwner(weak_from_this(), [](AuthenticationFlowCoordinator& self) {
                                 self.authenticateWithAccount();
                             }));
}

// The main-queue route into runSignIn, used when no sign-in was started during validation, as
// after an inline enrollment. A false answer from signInStarting means that the outcome has been
// reported already.
void AuthenticationFlowCoordinator::authenticateWithAccount() {
    onMain_.check();
    if (!signInStarting()) return;
    // The device SDK checks the challenge (downloading the org's keys) and posts the answer before it returns:
    // off the main queue, like validation. Every callback comes back to the main queue.
    validationQueue_->async([run = signInRun(), context = context_,
                             authContext = std::shared_ptr<const AuthChallengeContext>(authContext_),
                             known = validated_.matching]() mutable {
        runSignIn(std::move(run), std::move(context), std::move(authContext), known);
    });
}

// The main-queue side of a sign-in's start, run once whether the sign-in is already under way on
// the validation queue or about to be sent there. It returns false after reporting the outcome
// itself, and the caller must then stop.
bool AuthenticationFlowCoordinator::signInStarting() {
    onMain_.check();
    if (auto* content = mainWindow_->windowContentView();
        content && content->presentedViewClassName() == kPageBlockedViewName) {
        content->pop(false);
    }
    if (!isLoopback()) return true;
    if (!input_.postBody || !input_.parameters) {
        reportOutcome(Outcome::failure(AuthenticationError::invalidRequest()));
        return false;
    }
    biometricsManager_->readClamshellMode(
        context_, [metrics = metricsLogger_, context = context_](bool inClamshellMode) {
            if (inClamshellMode) metrics->trackEvent(UsageEventName::clamshellInLoopback, "info", {}, context.get());
        });
    // The early answer needs a stored value that is true; a missing setting leaves the caller
    // waiting for the real outcome. It comes after the body check, so a malformed loopback request
    // is never answered with success.
    if (standardDefaults_->hasValue(kAsyncResponseModelKey) && standardDefaults_->boolForKey(kAsyncResponseModelKey)) {
        reportEarlySuccess();
    }
    return true;
}

// Must run on the main queue, as it copies the flow's members. Every callback is bound weakly, so
// a sign-in whose flow has gone calls back into nothing. The input is copied because runSignIn
// moves its parts out, while the flow goes on using its own.
AuthenticationFlowCoordinator::SignInRun AuthenticationFlowCoordinator::signInRun() {
    onMain_.check();
    const auto weak = weak_from_this();
    const auto main = platform::DispatchQueue::main();
    return SignInRun{
        .flow = weak,
        .ended = ended_,
        .authManager = authManager_,
        .users = userDataStorage_,
        .orgs = orgStorage_,
        .input = input_,
        .success = platform::bindToOwner(
            weak, main, [](AuthenticationFlowCoordinator& self) { self.handleAuthenticationSuccess(); }),
        .loopbackFailure = platform::bindToOwner(
            weak, main,
            [](AuthenticationFlowCoordinator& self, std::optional<DeviceAuthenticatorError> error, std::string message,
               HTTPStatusCode statusCode) { self.handleLoopbackFailure(std::move(error), message, statusCode); }),
        .customURLFailure = platform::bindToOwner(
            weak, main,
            [](AuthenticationFlowCoordinator& self, DeviceAuthenticatorError error) {
                // A custom-URL failure has no response to pass on. The status given here goes
                // unused: with no message and the last argument true, the failure is reported by
                // its error alone.
                self.handleAuthenticationFailure(error, std::nullopt, HTTPStatusCode::badRequest, true);
            }),
        .steps =
            StepsOnMain{
                .consent = platform::bindToOwner(
                    weak, main,
                    [](AuthenticationFlowCoordinator& self, std::shared_ptr<UserConsentHandler> handler,
                       std::optional<StepAccount> account) {
                        self.handleConsent(std::move(handler), std::move(account));
                    }),
                .verification = platform::bindToOwner(
                    weak, main,
                    [](AuthenticationFlowCoordinator& self, std::shared_ptr<UserVerificationHandler> handler,
                       std::optional<StepAccount> account) {
                        self.handleUserVerification(std::move(handler), std::move(account));
                    }),
                .message = platform::bindToOwner(
                    weak, main,
                    [](AuthenticationFlowCoordinator& self, std::shared_ptr<velk::sdk::RemediationStepMessage> step) {
                        self.handleMessage(std::move(step));
                    }),
            },
    };
}

// Touches no flow member, so it can run on the validation queue from either route. For loopback,
// the parameters and the body must be present; authenticate or signInStarting has checked them.
void AuthenticationFlowCoordinator::runSignIn(SignInRun run, std::shared_ptr<Context> context,
                                              std::shared_ptr<const AuthChallengeContext> authContext,
                                              const AccountWithRecords& known) {
    // The callbacks are built before anything is moved out of the run, because they read its flow
    // kind, its stores and its step handlers.
    auto callbacks = identityStepCallbacks(run, std::move(authContext), known);
    auto& input = run.input;
    if (input.flow == AuthenticationFlow::loopbackRequest) {
        run.authManager->handleLoopbackChallenge(
            std::move(*input.parameters), std::move(*input.postBody), input.headers.value_or(HeaderMap{}),
            std::move(context), std::move(run.success), std::move(run.loopbackFailure), std::move(callbacks));
        return;
    }
    run.authManager->handleAuthentication(std::move(input.request), std::optional<HeaderMap>{},
                                          std::move(input.loginHint), std::move(context), std::move(run.success),
                                          std::move(run.customURLFailure), std::move(callbacks));
}

IdentityStepCallbacks AuthenticationFlowCoordinator::identityStepCallbacks(
    const SignInRun& run, std::shared_ptr<const AuthChallengeContext> authContext, const AccountWithRecords& known) {
    // A consent or verification step names its enrollment. The records validation read serve the step that names
    // their account; another enrollment's are read here, where the device SDK asks (off the main queue). A consent
    // step of the flow's own account that needs no screen is answered here too; every other step goes to the main
    // queue with its account.
    auto readAccount = [users = run.users, orgs = run.orgs, knownOrg = known.org, knownUser = known.user](
                           const std::shared_ptr<velk::sdk::AuthenticatorEnrollmentProtocol>& enrollment)
        -> std::optional<StepAccount> {
        if (!enrollment) return std::nullopt;
        // Both org and user have to match before the records from validation are reused. If the
        // step names the same org but another user, for instance, both records are read from the
        // stores.
        const bool isKnown = knownOrg && knownUser && knownOrg->orgId == enrollment->organization().id &&
                             knownUser->userId == enrollment->user().id;
        auto user = isKnown ? knownUser : users->getUser(enrollment->user().id);
        auto org = isKnown ? knownOrg : orgs->getOrg(enrollment->organization().id);
        // A step whose records are incomplete goes on without an account. The main-queue handlers
        // then keep the account they have, and end the flow where they need one and have none.
        if (!user || !org) return std::nullopt;
        // The account is built from the two records before they are moved into the result; the
        // other order would build it from emptied values.
        auto account = std::make_shared<VelkAccount>(*org, *user);
        return StepAccount{std::move(account), std::move(*user), std::move(*org)};
    };
    // The flow's account is the one validation found: a step naming it changes nothing on the flow.
    auto namesTheFlowsAccount = [knownAccount = known.account](const std::optional<StepAccount>& stepAccount) {
        // Compared by user and org identifiers, since readAccount builds a new account object for
        // each step. Without a known account, as for an org that was not enrolled at validation,
        // the answer is false and the step goes to the main queue.
        return knownAccount && stepAccount && stepAccount->account->userId() == knownAccount->userId() &&
               stepAccount->account->orgId() == knownAccount->orgId();
    };
    return IdentityStepCallbacks{
        .handleConsent =
            [readAccount, namesTheFlowsAccount, consent = run.steps.consent, flow = run.flow, ended = run.ended,
             authContext = std::move(authContext), loopback = run.input.flow == AuthenticationFlow::loopbackRequest](
                std::shared_ptr<UserConsentHandler> handler) {
                auto account =
                    handler && handler->identityStep ? readAccount(handler->identityStep->enrollment()) : std::nullopt;
                // Answering here leaves the flow's account and context as they are, which is right
                // only because the step names the same account. A step for another account must go
                // through handleConsent, which updates them first.
                if (authContext && namesTheFlowsAccount(account)) {
                    // A step after the flow's end, or after the flow has gone, is dropped unanswered.
                    if (ended->load() || flow.expired()) return;
                    // The mediation decides with whatever consents are stored at this moment. An
                    // empty answer falls through to the main queue, where handleConsent asks the
                    // same question again before it takes a turn for a screen.
                    if (const auto answer = consentWithoutAsking(loopback, handler->userMediationType, *authContext)) {
                        handler->identityStep->provide(*answer);
                        return;
                    }
                }
                consent(std::move(handler), std::move(account));
            },
        .handleUserVerification =
            [readAccount, verification = run.steps.verification](std::shared_ptr<UserVerificationHandler> handler) {
                // The enrollment's records are read on this side, where waiting on the stores does
                // not hold up the main queue. The step itself is then handed over, as its checks
                // may need a screen.
                auto account =
                    handler && handler->identityStep ? readAccount(handler->identityStep->enrollment()) : std::nullopt;
                verification(std::move(handler), std::move(account));
            },
        .handleMessage = run.steps.message,
    };
}

// Makes the step's account the flow's own. The screens, the usage events and the failure handling
// that follow all read account_ and context_, so this has to come before them in each handler.
void AuthenticationFlowCoordinator::updateContext(StepAccount stepAccount) {
    account_ = std::move(stepAccount.account);
    if (!context_) return endForMissingState("context", __func__);
    context_->setOrg(std::move(stepAccount.org));
    context_->setUser(std::move(stepAccount.user));
}

void AuthenticationFlowCoordinator::handleAuthenticationSuccess() {
    onMain_.check();
    if (!authContext_) return endForMissingState("authContext", __func__);

    // inlineConsent is set only by handleInlineEnrollmentResult, so it tells whether this flow has
    // just added the account. An ordinary sign-in restores the window, while a new account gets a
    // confirmation screen that stays up after the outcome is reported.
    if (!authContext_->inlineConsent) {
        if (isLoopback()) mainWindow_->sendWindowToBack();
        returnToContentTag();
    } else {
        if (!account_) return endForMissingState("account", __func__);
        // The screen keeps the flow until the user is done with it. Then the window goes back to its first screen,
        // which decides afresh and lists the new account: what the window showed when the request came (the
        // welcome of a device without accounts, a list without this one) is out of date.
        auto model = std::make_shared<AccountVerifiedViewModel>(
            account_->userEmail(), appInstanceName(), [self = shared_from_this()](AccountVerifiedViewModel::Action) {
                self->contentTag_.reset();
                if (auto* content = self->mainWindow_->windowContentView()) content->popToRoot(false);
            });
        pushViewFromNib<AccountVerifiedView>(*screens_, std::shared_ptr<const AccountVerifiedViewModelProtocol>(model));
    }
    reportOutcome(Outcome::success());
}

// Reached when validation found no account for the org, and again when the device SDK reports that
// it has none for the challenge. Each way out before the enrollment starts reports an outcome, so
// the completion is not left waiting.
void AuthenticationFlowCoordinator::performInlineEnrollment() {
    if (!velkConfig_->isInlineEnrollmentEnabled(input_.challenge.userVerification)) {
        VELK_LOG_INFO(log_, kLogEvent, "CUS auth invoked but no matching account found and inline enrollment disabled");
        returnToContentTag();
        reportOutcome(Outcome::failure(AuthenticationError::accountNotFound()));
        return;
    }

    const auto orgURL = platform::Url::parse(input_.challenge.orgURL);
    if (!orgURL || !orgURL->host() || orgURL->host()->empty()) {
        VELK_LOG_INFO(log_, kLogEvent, "CUS auth invoked and inline enrollment enabled but no org host found");
        // Here the window goes to its first screen and not to the tagged view.
        if (auto* content = mainWindow_->windowContentView()) content->popToRoot(false);
        reportOutcome(Outcome::failure(AuthenticationError::invalidOrgURL()));
        return;
    }

    inlineAddAccount_ = coordinators_->makeInlineAddAccountFlowCoordinator(orgURL->string(),
                                                                          input_.challenge.appInstanceName);
    if (!inlineAddAccount_) {
        // Without the flow that would add the account there is nothing to sign in with.
        VELK_LOG_ERROR(log_, kLogEvent, "Inline enrollment could not be started");
        returnToContentTag();
        reportOutcome(Outcome::failure(AuthenticationError::accountNotFound()));
        return;
    }
    // The completion is set before the start, so that a flow which finishes at once still has
    // somewhere to report.
    inlineAddAccount_->setCompletion(platform::bindToOwner(
        weak_from_this(), platform::DispatchQueue::main(),
        [](AuthenticationFlowCoordinator& self, AddAccountResult result) {
            self.handleInlineEnrollmentResult(std::move(result));
        }));
    inlineAddAccount_->start();
}

void AuthenticationFlowCoordinator::handleInlineEnrollmentResult(AddAccountResult result) {
    onMain_.check();
    // A success that carries no account is treated as a failure, and reported without an
    // underlying error.
    if (result.isSuccess() && result.value()) {
        if (!authContext_) return endForMissingState("authContext", __func__);
        // The approval is stored before the sign-in starts because its first consent step may
        // already read it. It also tells handleAuthenticationSuccess to show the screen for a
        // newly added account.
        authContext_->inlineConsent = UserConsentResult::APPROVE;
        continueAuthentication(std::move(result).value());
        return;
    }
    returnToContentTag();
    std::shared_ptr<const platform::Error> error = result.isSuccess() ? nullptr : std::move(result).error();
    reportOutcome(Outcome::failure(AuthenticationError::inlineEnrollmentFailed(std::move(error))));
}

void AuthenticationFlowCoordinator::handleLoopbackFailure(std::optional<DeviceAuthenticatorError> error,
                                                          const std::string& message, HTTPStatusCode statusCode) {
    onMain_.check();
    if (!error) {
        // Later handling needs an error value, so one is made from the status and the message:
        // status 400 with the message "no body" gives "400:no body". The original message and
        // status still travel beside it for the response.
        error = DeviceAuthenticatorError::genericError(std::to_string(rawValue(statusCode)) + ":" + message);
    }
    handleAuthenticationFailure(*error, message, statusCode, false);
}

// The first of two stages. The missing-account case is taken out before the check of account_, as
// it can occur with no account known and leads to enrollment, not to an error. The enrollment is
// then read and handed to the overload below.
void AuthenticationFlowCoordinator::handleAuthenticationFailure(const DeviceAuthenticatorError& error,
                                                                const std::optional<std::string>& message,
                                                                HTTPStatusCode statusCode, bool isCustomURLScheme) {
    onMain_.check();
    if (error.kind() == DeviceAuthenticatorError::Kind::accountNotFoundForChallenge) {
        performInlineEnrollment();
        return;
    }
    if (!account_) {
        VELK_LOG_ERROR(log_, kLogEvent, "Sign-in failed before its account was known");
        returnToContentTag();
        reportOutcome(Outcome::failure(AuthenticationError::authenticationFailed(error)));
        return;
    }

    // The account's enrollment is read off the main queue; the failure is handled with it.
    devicesSDK_->readEnrollment(
        account_->userId(),
        platform::bindToOwner(
            weak_from_this(), [error, message, statusCode, isCustomURLScheme](
                                  AuthenticationFlowCoordinator& self,
                                  std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol> enrollment) {
                self.handleAuthenticationFailure(error, message, statusCode, isCustomURLScheme, enrollment);
            }));
}

void AuthenticationFlowCoordinator::handleAuthenticationFailure(
    const DeviceAuthenticatorError& error, const std::optional<std::string>& message, HTTPStatusCode statusCode,
    bool isCustomURLScheme, const std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>& enrollment) {
    onMain_.check();
    // This branch leaves the window and the outcome to handleDownloadSettingsResult, so the caller
    // waits until the download has answered. A null enrollment counts as nothing known and takes
    // the direct way below.
    if (enrollment && isNoLongerActive(enrollment->state())) {
        // The org's current setting first, so the account's details show it.
        devicesSDK_->downloadOrgUVSettingWithUserId(
            account_->userId(),
            [deliver = platform::bindToOwner(weak_from_this(), platform::DispatchQueue::main(),
                                             [](AuthenticationFlowCoordinator& self,
                                                std::optional<DeviceAuthenticatorError> downloadError,
                                                DeviceAuthenticatorError originalError) {
                                                 self.handleDownloadSettingsResult(downloadError, originalError);
                                             }),
             error](std::shared_ptr<velk::sdk::QuarnelAuthenticatorPolicyProtocol>,
                    std::optional<DeviceAuthenticatorError> downloadError) { deliver(std::move(downloadError), error); });
        return;
    }

    // The window goes back first. showPageBlocked pushes its screen on top, and restoring the tag
    // afterwards would pop it again.
    returnToContentTag();
    if (isPhishingAttempt(error)) showPageBlocked(error.result());
    // Only a loopback failure brings a message and a status for the waiting page, so only then are
    // they part of the outcome.
    if (message && !isCustomURLScheme) {
        reportOutcome(Outcome::failure(AuthenticationError::authenticationFailedWithResponse(error, *message, statusCode)));
    } else {
        reportOutcome(Outcome::failure(AuthenticationError::authenticationFailed(error)));
    }
}

// A failed download is logged and nothing more; the outcome carries the sign-in's original error
// either way.
void AuthenticationFlowCoordinator::handleDownloadSettingsResult(
    const std::optional<DeviceAuthenticatorError>& downloadError, const DeviceAuthenticatorError& originalError) {
    onMain_.check();
    if (downloadError) {
        VELK_LOG_ERROR(log_, "Sync Manager", "Fail to download org metadata, error: " + downloadError->debugDescription());
    }
    returnToContentTag();
    reportOutcome(Outcome::failure(AuthenticationError::authenticationFailed(originalError)));
    // The details come after the outcome, over the restored window. The reads that lead there are
    // bound weakly to the flow, so the details open only if something still holds it once the
    // outcome is reported.
    openAccountDetailsIfNotActive();
}

void AuthenticationFlowCoordinator::openAccountDetailsIfNotActive() {
    if (!account_) return;
    // The enrollment and then the accounts are read off the main queue; the details open once both have answered.
    devicesSDK_->readEnrollment(
        account_->userId(),
        platform::bindToOwner(
            weak_from_this(), [](AuthenticationFlowCoordinator& self,
                                 std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol> enrollment) {
                // The state is read again after the download, since it may have changed in
                // between. An account that is active by now gets no details screen.
                if (!enrollment || !isNoLongerActive(enrollment->state())) return;
                self.enrollmentManager_->readAccounts(platform::bindToOwner(
                    self.weak_from_this(), [enrollment](AuthenticationFlowCoordinator& flow,
                                                        const std::vector<std::shared_ptr<VelkAccount>>& accounts) {
                        flow.openAccountDetails(enrollment, accounts);
                    }));
            }));
}

void AuthenticationFlowCoordinator::openAccountDetails(
    const std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>& enrollment,
    const std::vector<std::shared_ptr<VelkAccount>>& accounts) {
    onMain_.check();
    readAccountRecords(
        orgStorage_, userDataStorage_, account_->orgId(), account_->userId(),
        platform::bindToOwner(weak_from_this(), [enrollment, accounts](AuthenticationFlowCoordinator& self,
                                                                       std::optional<Org> org,
                                                                       std::optional<User> user) {
            // Checked after the last read has answered, immediately before opening, so that
            // details which came up meanwhile are not stacked a second time.
            if (auto* content = self.mainWindow_->windowContentView();
                content && content->presentedViewClassName() == kAccountDetailViewName) {
                return;
            }
            if (!user || !org) return;
            // The list item carries the number of accounts in the same org. With three accounts,
            // two of them in this org, the count is 2.
            int accountsOfOrg = 0;
            for (const auto& account : accounts) {
                if (account && account->orgId() == self.account_->orgId()) ++accountsOfOrg;
            }
            self.viewAccountFlow_ = self.coordinators_->makeViewAccountFlowCoordinator(
                AccountListItem{self.account_, accountsOfOrg, std::move(*org), std::move(*user), enrollment});
            if (self.viewAccountFlow_) self.viewAccountFlow_->start();
        }));
}

// Handles the consent steps that could not be answered where the device SDK asked. The step's
// account is taken over first, because the confirmation screen shows it.
void AuthenticationFlowCoordinator::handleConsent(std::shared_ptr<UserConsentHandler> handler,
                                                  std::optional<StepAccount> stepAccount) {
    onMain_.check();
    platform::road_probe::mark("flow: consent");
    // A step that comes after the flow ended is dropped unanswered: nothing more goes to the org.
    if (!handler || !handler->identityStep || reported_ == Reported::outcome) return;
    if (stepAccount) updateContext(std::move(*stepAccount));
    if (!authContext_) return endForMissingState("authContext", __func__);

    if (const auto answer = consentWithoutAsking(isLoopback(), handler->userMediationType, *authContext_)) {
        handler->identityStep->provide(*answer);
        return;
    }
    awaitConsentTurn(std::move(handler));
}

void AuthenticationFlowCoordinator::awaitConsentTurn(std::shared_ptr<UserConsentHandler> handler) {
    // Only the newest step waits: an earlier one still held here is replaced and stays unanswered
    // by the user.
    consentHandler_ = std::move(handler);
    // consentTurn_ is set from the moment the flow joins the line, so having one does not mean
    // that it has come. Comparing it with the current turn tells the two apart; if it has not
    // come, consentTurnCame will show the newest handler later.
    if (consentTurn_) {
        // A later consent step of this request: the turn is still the flow's (or the step waits with it).
        if (consentTurns_->current() == consentTurn_) presentSignInConfirmation(false, false);
        return;
    }
    consentTurn_ = consentTurns_->wait(
        platform::bindToOwner(weak_from_this(), [](AuthenticationFlowCoordinator& self) { self.consentTurnCame(); }));
}

void AuthenticationFlowCoordinator::consentTurnCame() {
    onMain_.check();
    // A turn that comes too late is given back at once; kept, it would hold up every flow waiting
    // behind this one.
    if (!consentHandler_ || reported_ == Reported::outcome) return endConsentTurn();
    if (hasExpired()) {
        VELK_LOG_INFO(log_, kLogEvent, "Challenge request expired before its consent was asked");
        consentHandler_.reset();
        // Nothing of this flow's is on the window.
        contentTag_.reset();
        reportOutcome(Outcome::failure(AuthenticationError::invalidRequest()));
        return;
    }
    // The window has moved since the request arrived when earlier flows' screens came and went: this flow's
    // screens go on top of it as it is now, and leave back to it.
    contentTag_ = mainWindow_->tagCurrentView();
    presentSignInConfirmation(false, false);
}

// The member is cleared before the turn is ended, so a second call, or the destructor, finds
// nothing to end.
void AuthenticationFlowCoordinator::endConsentTurn() {
    if (consentTurn_) consentTurns_->end(*std::exchange(consentTurn_, std::nullopt));
}

// Used in two ways. With both flags false it asks for consent, and the flow waits for
// handleConfirmationAction. With both true it accompanies a user verification: the callers let the
// step proceed right after pushing it, without waiting for a press.
void AuthenticationFlowCoordinator::presentSignInConfirmation(bool readOnly, bool uvFlow) {
    if (!account_) return endForMissingState("account", __func__);
    auto model = std::make_shared<SignInConfirmationViewModel>(account_, appInstanceName(), readOnly, uvFlow);
    model->handler = platform::bindToOwner(
        weak_from_this(), [](AuthenticationFlowCoordinator& self, SignInConfirmationViewModel::Action action) {
            self.handleConfirmationAction(action);
        });
    pushViewFromNib<SignInConfirmationView>(*screens_, std::shared_ptr<SignInConfirmationViewModelProtocol>(model));
    bringWindowForward();
}

void AuthenticationFlowCoordinator::handleConfirmationAction(SignInConfirmationViewModel::Action action) {
    onMain_.check();
    // Answered once: a second press finds no waiting step.
    const auto handler = std::exchange(consentHandler_, nullptr);
    if (!handler) return;
    switch (action) {
        case SignInConfirmationViewModel::Action::yes:
            // The progress screen goes up before the answer is given, because the answer lets the
            // sign-in continue and its next step may bring a screen of its own.
            pushViewFromNib<SigningInView>(*screens_, SigningInViewModel{});
            handler->identityStep->provide(velk::sdk::UserConsentResponse::approved);
            break;
        case SignInConfirmationViewModel::Action::no:
            handler->identityStep->provide(velk::sdk::UserConsentResponse::denied);
            break;
    }
}

// An account without a user verification key skips the lid check and goes directly to the lockout
// check. With a key, a closed lid leads to waitForTheLid, and every other state goes on as usual.
void AuthenticationFlowCoordinator::handleUserVerification(std::shared_ptr<UserVerificationHandler> handler,
                                                           std::optional<StepAccount> stepAccount) {
    onMain_.check();
    platform::road_probe::mark("flow: user verification");
    if (!handler || !handler->identityStep || reported_ == Reported::outcome) return;
    if (stepAccount) updateContext(std::move(*stepAccount));
    if (!account_) return endForMissingState("account", __func__);
    if (!account_->hasUserVerificationKey()) {
        checkBiometrics(std::move(handler));
        return;
    }
    biometricsManager_->readTouchIDState(
        context_, platform::bindToOwner(weak_from_this(), [handler](AuthenticationFlowCoordinator& self,
                                                                    TouchIDState state) {
            if (state.value != TouchIDState::Case::touchIDNotAccessibleClamshell) {
                self.checkBiometrics(handler);
            } else {
                self.waitForTheLid(handler);
            }
        }));
}

void AuthenticationFlowCoordinator::waitForTheLid(const std::shared_ptr<UserVerificationHandler>& handler) {
    onMain_.check();
    // The lid is closed: wait for it to open, or let the user go on without the fingerprint reader.
    metricsLogger_->trackEvent(UsageEventName::clamshellFlowInitiated, "info", {}, context_.get());
    // The key is how the manager finds this one task again when it is cancelled. The cancel
    // closure holds the manager weakly, so that a task registered with the manager does not in
    // turn keep it alive.
    const auto key = platform::Uuid().uuidString();
    auto task = std::make_shared<BiometricLidOpenTask>(
        platform::bindToOwner(weak_from_this(), platform::DispatchQueue::main(),
                              [handler](AuthenticationFlowCoordinator& self) {
                                  // Storing NONE before the checks go on means that a consent step
                                  // coming later is answered from it and not with another screen.
                                  if (self.authContext_) self.authContext_->clamshellConsent = UserConsentResult::NONE;
                                  self.checkBiometrics(handler);
                              }),
        [biometrics = std::weak_ptr<BiometricManagerProtocol>(biometricsManager_), key] {
            if (const auto manager = biometrics.lock()) manager->removeLidTask(key);
        });
    biometricsManager_->addLidTask(task, key);
    lidOpenTask_ = std::move(task);

    auto model = std::make_shared<OpenLaptopLidForAuthViewModel>(
        account_, appInstanceName(),
        platform::bindToOwner(weak_from_this(),
                              [handler](AuthenticationFlowCoordinator& self, OpenLaptopLidForAuthViewModel::Action action) {
                                  self.handleLidPromptAction(action, handler);
                              }));
    pushViewFromNib<OpenLaptopLidForAuthView>(*screens_, std::shared_ptr<OpenLaptopLidForAuthViewModelProtocol>(model));
    platform::DispatchQueue::main()->async([application = application_] { application->activate(true); });
}

void AuthenticationFlowCoordinator::handleLidPromptAction(OpenLaptopLidForAuthViewModel::Action action,
                                                          const std::shared_ptr<UserVerificationHandler>& handler) {
    onMain_.check();
    // The lid wait is called off before the press is acted on. Otherwise opening the lid
    // afterwards could send the same step on a second time.
    if (lidOpenTask_) lidOpenTask_->onCancel();
    switch (action) {
        case OpenLaptopLidForAuthViewModel::Action::verify:
            verifyWithoutOpeningLid(handler);
            break;
        case OpenLaptopLidForAuthViewModel::Action::cancel:
            if (auto* content = mainWindow_->windowContentView()) content->popToRoot(false);
            // The refusal is stored before the step is let go, since a consent step that follows
            // reads it. The step is processed even on cancel, so that the device SDK can bring the
            // sign-in to an end and report it.
            if (authContext_) authContext_->clamshellConsent = UserConsentResult::DENIED;
            handler->identityStep->process();
            break;
    }
}

// As with a refusal, the consent has to be stored before the step is processed. The progress
// screen is up by then, so a later consent step is answered with the approval and shows no screen.
void AuthenticationFlowCoordinator::verifyWithoutOpeningLid(const std::shared_ptr<UserVerificationHandler>& handler) {
    metricsLogger_->trackEvent(UsageEventName::verifyWithoutOpeningLid, "info", {}, context_.get());
    pushViewFromNib<SigningInView>(*screens_, SigningInViewModel{});
    if (authContext_) authContext_->clamshellConsent = UserConsentResult::APPROVE;
    handler->identityStep->process();
}

// Only a lockout is dealt with here. Any other state, including one in which the reader cannot be
// used, goes to the device SDK's own verification with the read-only confirmation behind it.
void AuthenticationFlowCoordinator::checkBiometrics(std::shared_ptr<UserVerificationHandler> handler) {
    onMain_.check();
    biometricsManager_->readTouchIDState(
        nullptr, platform::bindToOwner(weak_from_this(), [handler](AuthenticationFlowCoordinator& self,
                                                                   TouchIDState state) {
            if (state.value != TouchIDState::Case::touchIDLockedOut) {
                self.presentSignInConfirmation(true, true);
                handler->identityStep->process();
                return;
            }
            self.unlockBiometrics(handler);
        }));
}

// Asks the user to lift the lockout before verification. Both results let the step proceed, but a
// success is bound to the flow and shows the confirmation first, whereas a failure is only logged.
void AuthenticationFlowCoordinator::unlockBiometrics(const std::shared_ptr<UserVerificationHandler>& handler) {
    onMain_.check();
    VELK_LOG_INFO(log_, kBiometricLockoutEvent, "Biometric is locked out");
    const auto weak = weak_from_this();
    const auto main = platform::DispatchQueue::main();
    biometricsManager_->unlockTouchID(
        context_.get(),
        platform::bindToOwner(weak, main,
                              [handler](AuthenticationFlowCoordinator& self) {
                                  self.presentSignInConfirmation(true, true);
                                  handler->identityStep->process();
                              }),
        // The step goes on to the SDK's own verification even when the flow has gone.
        [weak, main, handler](std::optional<platform::Error> error) {
            main->async([weak, handler, error = std::move(error)] {
                if (const auto self = weak.lock()) {
                    VELK_LOG_ERROR(self->log_, kBiometricLockoutEvent,
                                   "Failed to unlock touchID, error: " + (error ? error->description() : std::string("nil")));
                }
                handler->identityStep->process();
            });
        });
}

void AuthenticationFlowCoordinator::handleMessage(std::shared_ptr<velk::sdk::RemediationStepMessage> step) {
    onMain_.check();
    if (!account_) return endForMissingState("account", __func__);
    if (!context_) return endForMissingState("context", __func__);
    // The coordinator is kept in a member so that it outlives this call while it deals with the
    // message. The step is passed by copy here because it is moved into the next call.
    messageHandler_ =
        coordinators_->makeRemediationMessageStepCoordinator(step, account_, context_, bindingTypeName(input_.flow));
    if (messageHandler_) messageHandler_->handleMessageStep(std::move(step));
}

// The blocked page is shown unless the setting is stored as false, so a missing value means that
// it is shown. This is the reverse of the early-success setting, where a missing value means off.
void AuthenticationFlowCoordinator::showPageBlocked(const std::shared_ptr<const velk::sdk::HTTPURLResult>& result) {
    if (standardDefaults_->hasValue(kPhishingResistanceMessageKey) &&
        !standardDefaults_->boolForKey(kPhishingResistanceMessageKey)) {
        return;
    }
    auto model = PageBlockedViewModel::make(requestOrigin(result), platform::Clock::system().now(), mainWindow_);
    mainWindow_->showWindow();
    screens_->pushScreen(kPageBlockedViewName, model, [model]() -> std::unique_ptr<QWidget> {
        return std::make_unique<PageBlockedView>(model);
    });
}

// Pops this flow's screens once; the tag is used up even when nothing is popped. If another flow
// holds the current turn, the window is left alone, because popping to this flow's older tag would
// take that flow's screen away with it. With no current turn, the pop goes ahead.
void AuthenticationFlowCoordinator::returnToContentTag() {
    if (!contentTag_) return;
    const auto tag = *std::exchange(contentTag_, std::nullopt);
    // Another flow's consent screen is on top: nothing of this flow's is above it.
    if (const auto holder = consentTurns_->current(); holder && holder != consentTurn_) return;
    if (auto* content = mainWindow_->windowContentView()) content->popToTag(tag, false);
}

// Posted to the main queue so that it runs after the call that pushed the screen. It takes the
// window and the application, not the flow, and so works even if the flow ends first.
void AuthenticationFlowCoordinator::bringWindowForward() {
    platform::DispatchQueue::main()->async([mainWindow = mainWindow_, application = application_] {
        mainWindow->showWindow();
        application->activate(true);
    });
}

std::string AuthenticationFlowCoordinator::appInstanceName() const {
    return input_.challenge.appInstanceName.value_or("");
}

// The common end for a handler that finds a piece of state absent. Without a context the sign-in
// never properly began, so it counts as an invalid request; otherwise it is a failed
// authentication with an internal error naming the missing piece.
void AuthenticationFlowCoordinator::endForMissingState(const char* what, const char* function) {
    VELK_LOG_ERROR(log_, kLogEvent, std::string("Sign-in state missing: ") + what + " in " + function);
    returnToContentTag();
    if (!context_) {
        reportOutcome(Outcome::failure(AuthenticationError::invalidRequest()));
    } else {
        reportOutcome(Outcome::failure(AuthenticationError::authenticationFailed(
            DeviceAuthenticatorError::internalError(std::string("Sign-in state missing: ") + what))));
    }
}

// Calls the completion before the sign-in is done, so the completion can run twice: here, then in
// reportOutcome with the real result. reported_ moves only forward, from nothing through
// earlySuccess to outcome, and a second early answer does nothing.
void AuthenticationFlowCoordinator::reportEarlySuccess() {
    if (reported_ != Reported::nothing) return;
    reported_ = Reported::earlySuccess;
    // The owner lets go at this answer; the sign-in still runs and reports its outcome later.
    keptAliveUntilOutcome_ = shared_from_this();
    if (completion_) completion_(Outcome::success());
}

void AuthenticationFlowCoordinator::reportOutcome(Outcome outcome) {
    platform::road_probe::mark("flow: outcome");
    if (reported_ == Reported::outcome) {
        VELK_LOG_WARNING(log_, kLogEvent,
                         "Sign-in outcome already reported, dropping " +
                             (outcome.isSuccess() ? std::string("success") : outcome.error().printed()));
        return;
    }
    // The state is changed before the completion runs, so a call that comes back into the flow
    // from there finds it ended. The atomic flag tells the same to the consent callbacks off the
    // main queue, which may not read reported_.
    reported_ = Reported::outcome;
    ended_->store(true);
    // The window is back where this flow found it: the next flow's consent screen may show.
    endConsentTurn();
    // Every caller runs with the flow held (by its owner, or by the bound callback that called it), so letting go
    // here never ends the flow in the middle of a call.
    const auto kept = std::move(keptAliveUntilOutcome_);
    if (completion_) completion_(std::move(outcome));
}

}  // namespace quarnel
