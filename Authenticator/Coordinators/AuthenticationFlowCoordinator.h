#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Coordinators/AccountFlowCoordinatorProtocols.h"
#include "Authenticator/Coordinators/AuthenticationFlowCoordinatorProtocol.h"
#include "Authenticator/Coordinators/ConsentTurns.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"
#include "Authenticator/Coordinators/InlineAddAccountFlowCoordinatorProtocol.h"
#include "Authenticator/Coordinators/RemediationMessageStepCoordinatorProtocol.h"
#include "Authenticator/Manager/AuthChallengeContext.h"
#include "Authenticator/Manager/AuthenticationInput.h"
#include "Authenticator/Manager/AuthenticationManagerProtocol.h"
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/DevicesSDKWrapperProtocol.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Authenticator/View/Kit/ApplicationProtocol.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Authenticator/View/ScreenPresenter.h"
#include "Authenticator/View/SignIn/OpenLaptopLidViewModels.h"
#include "Authenticator/View/SignIn/SignInConfirmationViewModel.h"
#include "Platform/Date.h"
#include "Platform/Dispatch.h"
#include "Platform/ThreadChecks.h"
#include "Platform/UserDefaults.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPURLResult.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// Carries one sign-in request (a loopback request or a link) from its challenge to the outcome its owner answers
// with: picks the account of the challenge's org, has the challenge validated, runs it through the authentication
// manager, answers the device SDK's questions with screens in the main window, offers to add an account when none
// matches, and reports the outcome through the completion.
//
// A main-queue object: authenticate() is called there, and every callback it hands out (authentication manager,
// identity steps, lid task, fingerprint unlock, inline enrolment, settings download) holds it weakly and comes
// back to the main queue before it touches any state. Validating the challenge may download the org's keys, so it
// runs on a background queue; when it finds the challenge valid for an account, the sign-in itself (the device SDK
// checks the challenge again and posts the answer) starts right there, and the flow takes up the sign-in's state
// on the main queue meanwhile. A consent step that needs no screen is answered where the device SDK asks it; only
// a question for the user comes to the main queue.
//
// Flows run side by side, but the main window asks one consent at a time: a flow whose challenge needs the user's
// consent waits for its turn (ConsentTurns), holds it until it has reported and the window is back where it was,
// and a flow whose turn comes after its challenge expired is answered as an invalid request without a screen.
// Every flow ends: from validation on, at the latest when its challenge expires (plus the validator's leeway), as
// an invalid request; a challenge of an org no account belongs to that waits too long for its validation to start
// is refused (validationBacklog).
//
// The completion runs once with the outcome. With "Quarnel.EnableLoopbackAsyncResponseModel" a loopback request is
// answered success as soon as the sign-in has started; the flow then keeps itself alive (its owner lets go at that
// first answer) until it reports the final outcome through the same completion, once more.
class AuthenticationFlowCoordinator final : public AuthenticationFlowCoordinatorProtocol,
                                            public std::enable_shared_from_this<AuthenticationFlowCoordinator> {
public:
    static constexpr const char* kAsyncResponseModelKey = "Quarnel.EnableLoopbackAsyncResponseModel";
    static constexpr const char* kPhishingResistanceMessageKey = "phishing_resistance_message";
    static constexpr std::chrono::seconds kUnenrolledValidationWait{10};
    // A challenge that claims to last longer ends this long after its validation.
    static constexpr std::chrono::hours kLongestChallenge{24};

    struct Services {
        std::shared_ptr<ApplicationProtocol> application;
        std::shared_ptr<MainWindowProviderProtocol> mainWindow;
        // Where the flow's screens are pushed: the main window's presenter.
        std::shared_ptr<ScreenPresenter> screens;
        std::shared_ptr<AuthenticationManagerProtocol> authManager;
        std::shared_ptr<BiometricManagerProtocol> biometricsManager;
        std::shared_ptr<VelkConfigManagerProtocol> velkConfig;
        std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager;
        std::shared_ptr<UserDataStorageProtocol> userDataStorage;
        std::shared_ptr<OrgStorageProtocol> orgStorage;
        std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK;
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
        std::shared_ptr<CoordinatorProviderProtocol> coordinators;
        // The standard user defaults, where the administrator's managed keys appear.
        std::shared_ptr<platform::UserDefaults> standardDefaults;
        // Where the challenge is validated and handed to the authentication manager, whose device SDK checks it
        // and posts the answer before returning: they wait on the org, so never the main queue or the shared
        // pool (a queue with threads of its own).
        std::shared_ptr<platform::DispatchQueue> validationQueue;
        // Where a challenge naming an org that no account belongs to is validated (its discovery fetch costs one
        // bounded request at a time when the queue is serial); none: validationQueue.
        std::shared_ptr<platform::DispatchQueue> unenrolledValidationQueue;
        // Whose turn it is at the main window's consent screen: one line shared by every flow. None: a line of the
        // flow's own.
        std::shared_ptr<ConsentTurns> consentTurns;
        // How long a challenge waits on unenrolledValidationQueue for its validation to start before it is refused.
        std::chrono::nanoseconds unenrolledValidationWait = kUnenrolledValidationWait;
    };

    AuthenticationFlowCoordinator(Services services, AuthenticationInput input);
    // A flow that goes while it holds or waits for a consent turn gives it up.
    ~AuthenticationFlowCoordinator() override;

    void authenticate(Completion completion) override;
    void abandon() override;

    const AuthenticationInput& input() const { return input_; }
    const std::shared_ptr<VelkAccount>& account() const { return account_; }
    const std::shared_ptr<Context>& context() const { return context_; }
    const std::shared_ptr<AuthChallengeContext>& authContext() const { return authContext_; }

private:
    // Tests reach the steps that the flow's own order never leaves without their state.
    friend struct AuthenticationFlowCoordinatorTestAccess;

    // How far the completion has been told.
    enum class Reported { nothing, earlySuccess, outcome };

    // What the validation of the challenge found, made once on the validation queue and handed to every later
    // step: whether the challenge passed, the first account of its org (none for an org no account belongs to) and
    // that account's records, read once for the whole sign-in (either none when missing).
    // When the sign-in started on the validation queue, also the usage and challenge contexts made for it there.
    struct ValidatedChallenge {
        bool isValid = false;
        AccountWithRecords matching;
        std::shared_ptr<Context> context;
        std::shared_ptr<AuthChallengeContext> authContext;
    };
    // The identity steps' ways back to the main queue, each holding the flow weakly.
    struct StepsOnMain;
    // What the device SDK's run of the sign-in needs, gathered on the main queue so that the run can start off it
    // without the flow (signInRun()).
    struct SignInRun;
    void validated(ValidatedChallenge challenge);
    void validationWaitedTooLong();
    // From validation on, the flow ends when its challenge expires (plus the validator's leeway).
    void endAtExpiry();
    void expired();
    // Ends the flow wherever it waits (validation, its consent turn, a screen): the step it holds is dropped
    // unanswered, so the device SDK sends nothing more, and the window goes back.
    void endWhereItIs(const char* why, AuthenticationError error);
    bool hasExpired() const;
    // The usage context names the account's records (those validation read for the challenge's account, otherwise
    // read off the main queue), then the sign-in goes on with it.
    void continueAuthentication(std::shared_ptr<VelkAccount> account);
    void authenticateWithAccount();
    // The window's part of a sign-in that starts: a page-blocked notice goes, the lid's state is counted, and in
    // the asynchronous model the page is answered.
    // False when the request cannot be signed in (a page's request without its body): the outcome is reported.
    bool signInStarting();
    SignInRun signInRun();
    // Runs the device SDK's transaction for the request on the calling thread (never the main queue's).
    static void runSignIn(SignInRun run, std::shared_ptr<Context> context,
                          std::shared_ptr<const AuthChallengeContext> authContext, const AccountWithRecords& known);
    static std::shared_ptr<Context> makeContext(const AuthenticationInput& input, const AccountWithRecords& account);
    static std::shared_ptr<AuthChallengeContext> makeAuthContext(const AuthenticationInput& input);
    // The account an identity step's enrollment names, with its records (read off the main queue).
    struct StepAccount {
        std::shared_ptr<VelkAccount> account;
        User user;
        Org org;
    };
    // Ends the flow when the usage context is missing.
    void updateContext(StepAccount stepAccount);
    void handleAuthenticationSuccess();
    void performInlineEnrollment();
    void handleInlineEnrollmentResult(AddAccountResult result);
    void handleLoopbackFailure(std::optional<velk::sdk::DeviceAuthenticatorError> error, const std::string& message,
                               HTTPStatusCode statusCode);
    void handleAuthenticationFailure(const velk::sdk::DeviceAuthenticatorError& error,
                                     const std::optional<std::string>& message, HTTPStatusCode statusCode,
                                     bool isCustomURLScheme);
    // The same failure with the account's enrollment, read off the main queue (null when there is none).
    void handleAuthenticationFailure(
        const velk::sdk::DeviceAuthenticatorError& error, const std::optional<std::string>& message,
        HTTPStatusCode statusCode, bool isCustomURLScheme,
        const std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>& enrollment);
    void handleDownloadSettingsResult(const std::optional<velk::sdk::DeviceAuthenticatorError>& downloadError,
                                      const velk::sdk::DeviceAuthenticatorError& originalError);
    void openAccountDetailsIfNotActive();
    void openAccountDetails(const std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>& enrollment,
                            const std::vector<std::shared_ptr<VelkAccount>>& accounts);
    void handleConsent(std::shared_ptr<UserConsentHandler> handler, std::optional<StepAccount> stepAccount);
    void handleUserVerification(std::shared_ptr<UserVerificationHandler> handler,
                                std::optional<StepAccount> stepAccount);
    void handleMessage(std::shared_ptr<velk::sdk::RemediationStepMessage> step);
    void handleLidPromptAction(OpenLaptopLidForAuthViewModel::Action action,
                               const std::shared_ptr<UserVerificationHandler>& handler);
    void verifyWithoutOpeningLid(const std::shared_ptr<UserVerificationHandler>& handler);
    // With the lid closed: the lid prompt, and a task that goes on once the lid opens.
    void waitForTheLid(const std::shared_ptr<UserVerificationHandler>& handler);
    // Reads the fingerprint reader's state off the main queue; a locked-out reader is unlocked first.
    void checkBiometrics(std::shared_ptr<UserVerificationHandler> handler);
    void unlockBiometrics(const std::shared_ptr<UserVerificationHandler>& handler);
    // The consent screen once the flow's turn has come; a challenge expired by then is answered without one.
    void awaitConsentTurn(std::shared_ptr<UserConsentHandler> handler);
    void consentTurnCame();
    void endConsentTurn();
    void presentSignInConfirmation(bool readOnly, bool uvFlow);
    void handleConfirmationAction(SignInConfirmationViewModel::Action action);
    void showPageBlocked(const std::shared_ptr<const velk::sdk::HTTPURLResult>& result);

    // The callbacks of the identity steps: a consent step that the stored consents answer without a screen is
    // answered on the device SDK's thread; every other step goes to the main queue with the flow held weakly.
    static IdentityStepCallbacks identityStepCallbacks(const SignInRun& run,
                                                       std::shared_ptr<const AuthChallengeContext> authContext,
                                                       const AccountWithRecords& known);
    void returnToContentTag();
    // Shows the main window and brings the application forward, once the current main-queue work is done.
    void bringWindowForward();
    std::string appInstanceName() const;
    bool isLoopback() const { return input_.flow == AuthenticationFlow::loopbackRequest; }

    // Ends the flow when state its step relies on is missing: before the usage context exists the request is
    // reported invalid, afterwards as a failed sign-in.
    void endForMissingState(const char* what, const char* function);

    void reportEarlySuccess();
    void reportOutcome(platform::Result<void, AuthenticationError> outcome);

    const std::shared_ptr<ApplicationProtocol> application_;
    const std::shared_ptr<MainWindowProviderProtocol> mainWindow_;
    const std::shared_ptr<ScreenPresenter> screens_;
    const std::shared_ptr<AuthenticationManagerProtocol> authManager_;
    const std::shared_ptr<BiometricManagerProtocol> biometricsManager_;
    const std::shared_ptr<VelkConfigManagerProtocol> velkConfig_;
    const std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager_;
    const std::shared_ptr<UserDataStorageProtocol> userDataStorage_;
    const std::shared_ptr<OrgStorageProtocol> orgStorage_;
    const std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::shared_ptr<MetricsCollectorProtocol> metricsLogger_;
    const std::shared_ptr<CoordinatorProviderProtocol> coordinators_;
    const std::shared_ptr<platform::UserDefaults> standardDefaults_;
    const std::shared_ptr<platform::DispatchQueue> validationQueue_;
    const std::shared_ptr<platform::DispatchQueue> unenrolledValidationQueue_;
    const std::shared_ptr<ConsentTurns> consentTurns_;
    const std::chrono::nanoseconds unenrolledValidationWait_;
    const AuthenticationInput input_;
    // The challenge's "exp", trusted once it has validated.
    const std::optional<platform::Date> expiry_;

    // Set once validation has come back.
    ValidatedChallenge validated_;
    std::shared_ptr<VelkAccount> account_;
    std::shared_ptr<Context> context_;
    std::shared_ptr<AuthChallengeContext> authContext_;
    Completion completion_;
    std::optional<std::string> contentTag_;
    std::shared_ptr<UserConsentHandler> consentHandler_;
    std::optional<ConsentTurns::Turn> consentTurn_;
    std::shared_ptr<BiometricLidOpenTaskProtocol> lidOpenTask_;
    std::shared_ptr<InlineAddAccountFlowCoordinatorProtocol> inlineAddAccount_;
    std::unique_ptr<RemediationMessageStepCoordinatorProtocol> messageHandler_;
    std::unique_ptr<ViewAccountFlowCoordinatorProtocol> viewAccountFlow_;

    // Whether validation of a challenge of an org no account belongs to has started, or will not (refused, or
    // the flow ended first): shared with the queue it waits on.
    enum ValidationTurn : int { waitingForValidation, validationStarted, validationRefused };
    const std::shared_ptr<std::atomic<int>> validationTurn_ =
        std::make_shared<std::atomic<int>>(waitingForValidation);

    Reported reported_ = Reported::nothing;
    // Set with reported_ once the outcome is reported, for the device SDK's thread: a step it asks after that is
    // dropped unanswered, and a sign-in not started by then does not start.
    const std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
    // Set from the early answer until the outcome is reported: nobody else holds the flow meanwhile.
    std::shared_ptr<AuthenticationFlowCoordinator> keptAliveUntilOutcome_;

    const platform::SequenceChecker onMain_;
};

}  // namespace quarnel
