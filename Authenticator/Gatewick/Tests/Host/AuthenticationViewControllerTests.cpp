/*
 * Drives the sign-on handler in-process against recording and scripted doubles and checks what it
 * answers, logs, measures and stores. A request goes into beginAuthorization and ends either as a
 * decline frame in answers_ or as a sign-on recorded by manager_. The tests then play the SDK:
 * they call the callbacks and the success or failure function of that recorded sign-on. Work the
 * handler puts on the main queue waits in mainLoop_ until a test calls runPending, so a test can
 * look at the state before and after it runs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Authenticator/Gatewick/AuthenticationViewController.h"
#include "Authenticator/Gatewick/Tests/Host/HandlerTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"
#include "VelkDeviceSDK/Sources/RemediationStepUserVerification.h"
#include "VelkDeviceSDK/Sources/SignedNonceChallenge.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using Json = platform::json::Json;
using Level = velk::logger::VelkLoggerLogLevel;
using velk::sdk::DeviceAuthenticatorError;
using velk::sdk::SecurityError;

constexpr const char* kOrgId = "00o-acme";
// The orgId repeats kOrgId, and the issuer and transaction id are repeated as literals in the
// expectations below, so a change here has to be made there too.
const std::string kValidPayload = R"({"orgId":"00o-acme","iss":"https://acme.example.test","transactionId":"tx-1"})";

// Builds one handler per test over doubles that the fixture keeps shared pointers to, so a test
// can change a double's script or read its records while the handler is using it.
class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // From here on, main-queue work runs when a test pumps mainLoop_, on the test's own
        // thread.
        platform::MainQueue::setExecutor(mainLoop_);
        orgs_->storeOrg(kOrgId, makeOrg(kOrgId, "acme.example.test"), nullptr);
        orgs_->storeOrg("00o-other", makeOrg("00o-other", "other.example.test"), nullptr);
        for (const char* user : {"00u-first", "00u-second", "00u-other"}) users_->storeUser(user, makeUser(user), nullptr);
        // The account of the other org stands first on purpose: taking the head of the list
        // without comparing orgs would give 00u-other. Two accounts of kOrgId follow, so the tests
        // can also tell the first match from a later one. The orgs have to be stored before this
        // line, because account() reads them.
        enrollments_->accounts = {account("00u-other", "00o-other"), account("00u-first", kOrgId),
                                  account("00u-second", kOrgId)};
        AuthenticationViewController::Services services;
        // The handler gets a factory instead of ready services, and the count shows when and how
        // often it opens them. A request that is declined early must leave the count at 0.
        services.makeRequestServices = [this] {
            ++servicesMade_;
            AuthenticationViewController::RequestServices made;
            made.authenticationManager = manager_;
            // The handler has to pass on the very logger it was given, not an equal one. Set-ups
            // are counted apart from the factory's calls because the two differ: one opening of
            // the stores serves many set-ups.
            made.initializeSDK = [this](const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger) {
                EXPECT_EQ(logger, log_);
                ++setUps_;
            };
            made.biometricsManager = biometrics_;
            made.enrollmentManager = enrollments_;
            made.userDataStorageManager = users_;
            made.orgStorageManager = orgs_;
            return made;
        };
        services.log = log_;
        services.metricsLogger = metrics_;
        // Reads the member at the time of the call, so a test can change processPath_ after the
        // handler has been built.
        services.processPath = [this] { return processPath_; };
        services.version = "1.0.0 (7)";
        handler_ = std::make_shared<AuthenticationViewController>(std::move(services));
    }
    // Work still queued runs first, while the fixture's members it may refer to exist; the
    // executor is taken away last.
    void TearDown() override {
        mainLoop_->runPending();
        manager_->forget();
        platform::MainQueue::setExecutor(nullptr);
    }

    // The org must already be in orgs_, since the lookup's result is dereferenced unchecked. The
    // user is made afresh and is not read from users_, so building an account adds nothing to that
    // store's reads.
    std::shared_ptr<VelkAccount> account(const std::string& userId, const std::string& orgId) {
        return std::make_shared<VelkAccount>(*orgs_->getOrg(orgId), makeUser(userId));
    }

    // Gives a request whose answer frames are collected in answers_. Each frame is parsed back
    // from its text, so tests compare the content by key, and the size of answers_ is the number
    // of answers that got through to the browser's side.
    std::shared_ptr<BrowserAuthorizationRequest> request(platform::AuthorizationRequest::HeaderFields headers,
                                                         std::string operation = "") {
        HostRequest decoded{"r", *platform::Url::parse("https://acme.example.test/sso"), std::move(headers),
                            std::move(operation)};
        return std::make_shared<BrowserAuthorizationRequest>(
            std::move(decoded), "chrome-extension://caller/",
            [this](const BrowserAuthorizationRequest&, const platform::json::OrderedJson& frame) {
                answers_.push_back(Json::parse(frame.dump()));
            });
    }
    // The unrelated Accept header comes first, so the handler has to search for the challenge and
    // cannot just take the first field.
    std::shared_ptr<BrowserAuthorizationRequest> challenge(const std::string& payload = kValidPayload) {
        return request({{"Accept", "*/*"}, {"challengeRequest", tokenWithPayload(payload)}});
    }

    // The sign-on the handler handed over for a valid challenge.
    RecordingAuthenticationManager::SignOn handOver() {
        // Compares the count before and after, so the helper can be used several times in a test
        // and never returns an earlier sign-on. It throws because GoogleTest's fatal assertions
        // cannot be used in a function that returns a value. It needs manager_ to accept the
        // token, so call it before setting valid to false.
        const auto before = manager_->signOns().size();
        handler_->beginAuthorization(challenge());
        const auto signOns = manager_->signOns();
        if (signOns.size() != before + 1) throw std::runtime_error("no sign-on");
        return signOns.back();
    }

    // Matches event name and message in full, not by substring. It searches everything recorded at
    // that level since the fixture was built, as nothing here clears the log between the cases of
    // one test.
    bool logged(Level level, const std::string& eventName, const std::string& message) const {
        for (const auto& entry : log_->entries(level)) {
            if (entry.eventName == eventName && entry.message == message) return true;
        }
        return false;
    }

    std::shared_ptr<platform::RunLoopExecutor> mainLoop_ = std::make_shared<platform::RunLoopExecutor>();
    std::shared_ptr<RecordingAuthenticationManager> manager_ = std::make_shared<RecordingAuthenticationManager>();
    std::shared_ptr<ScriptedBiometrics> biometrics_ = std::make_shared<ScriptedBiometrics>();
    std::shared_ptr<ScriptedEnrollmentManager> enrollments_ = std::make_shared<ScriptedEnrollmentManager>();
    std::shared_ptr<InMemoryOrgStorage> orgs_ = std::make_shared<InMemoryOrgStorage>();
    std::shared_ptr<WarningSignRecorder> users_ = std::make_shared<WarningSignRecorder>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> log_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<RecordingMetrics> metrics_ = std::make_shared<RecordingMetrics>();
    // An empty optional plays a process whose path cannot be read; the cancellation reports differ
    // by it.
    std::optional<std::string> processPath_ = "/usr/bin/gatewick";
    std::shared_ptr<AuthenticationViewController> handler_;
    std::vector<Json> answers_;
    int servicesMade_ = 0;
    int setUps_ = 0;
};

TEST_F(HandlerTest, AChallengeThatCannotBeReadIsDeclinedBeforeValidation) {
    const std::string unparsable = "could not parse challenge request";
    const std::string noClaims = "challenge request does not contain appname or orgId";
    struct Case {
        const char* label;
        platform::AuthorizationRequest::HeaderFields headers;
        std::string logLine;
    };
    // The encoded form of a good payload, cut in two below to put a space after its eighth
    // character; the space is then the one thing wrong with that token.
    const std::string payload = platform::encoding::base64UrlEncode(platform::bytesFromString(kValidPayload));
    // The expected line shows how far reading got. A missing token or a segment that does not
    // decode gives the first message: "abcde" has 5 characters, and 5 mod 4 is 1, a length no
    // base64 text can have. A segment that decodes but yields no object with text claims gives the
    // second. The empty segment of "h." belongs to the second group, because it decodes to nothing
    // without an error.
    const std::vector<Case> cases = {
        {"no challenge header", {{"Accept", "*/*"}}, unparsable},
        {"an empty value", {{"CHALLENGEREQUEST", ""}}, unparsable},
        {"a value without a dot", {{"challengeRequest", "abc"}}, unparsable},
        {"a payload of length 1 mod 4", {{"challengeRequest", "h.abcde.s"}}, unparsable},
        {"a payload outside the alphabet", {{"challengeRequest", "h.ab*d.s"}}, unparsable},
        {"a payload with white space", {{"challengeRequest", "h." + payload.substr(0, 8) + " " + payload.substr(8)}},
         unparsable},
        {"a payload that is no JSON", {{"challengeRequest", tokenWithPayload("{orgId")}}, noClaims},
        {"a JSON array", {{"challengeRequest", tokenWithPayload(R"([{"orgId":"00o-acme","iss":"x"}])")}}, noClaims},
        {"an empty object", {{"challengeRequest", tokenWithPayload("{}")}}, noClaims},
        {"an orgId that is a number", {{"challengeRequest", tokenWithPayload(R"({"orgId":7,"iss":"x"})")}}, noClaims},
        {"no issuer", {{"challengeRequest", tokenWithPayload(R"({"orgId":"00o-acme"})")}}, noClaims},
        {"an empty second segment", {{"challengeRequest", "h."}}, noClaims},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the size check below counts the answers to this request alone.
        answers_.clear();
        handler_->beginAuthorization(request(c.headers));
        ASSERT_EQ(answers_.size(), 1u) << c.label;
        EXPECT_EQ(answers_[0]["answer"], "decline") << c.label;
        EXPECT_TRUE(logged(Level::error, "SSO Extension", c.logLine)) << c.label;
    }
    EXPECT_TRUE(manager_->validations().empty());
    EXPECT_TRUE(manager_->signOns().empty());
    EXPECT_EQ(servicesMade_, 0) << "a request declined before its claims are read opens no store nor keychain";
    EXPECT_EQ(setUps_, 0) << "nor does it set the device SDK up";
}

// Sends three requests: one without a challenge, one accepted and one whose token the manager
// rejects. The last two have readable claims, so they give two set-ups and two validations but
// share one opening of the stores.
TEST_F(HandlerTest, TheStoresAreOpenedOnceAndTheSDKSetUpForEachRequestWithReadableClaims) {
    handler_->beginAuthorization(request({{"Accept", "*/*"}}));
    EXPECT_EQ(servicesMade_, 0);
    handler_->beginAuthorization(challenge());
    // A rejected token still counts as a set-up, because its claims could be read and the SDK is
    // needed to validate it.
    manager_->valid = false;
    handler_->beginAuthorization(challenge());
    EXPECT_EQ(servicesMade_, 1);
    EXPECT_EQ(setUps_, 2);
    EXPECT_EQ(manager_->validations().size(), 2u);
}

// Each request carries two fields whose names match when case is ignored, and the good token is in
// the first. Taking the last field, or preferring an exact spelling, would validate "other.token"
// in at least one round.
TEST_F(HandlerTest, TheChallengeHeaderIsFoundInAnyLetterCaseAndTheFirstOneCounts) {
    const auto token = tokenWithPayload(kValidPayload);
    for (const char* name : {"challengeRequest", "ChallengeRequest", "CHALLENGEREQUEST", "challengerequest"}) {
        handler_->beginAuthorization(request({{name, token}, {"CHALLENGEREQUEST", "other.token"}}));
        EXPECT_EQ(manager_->validations().back().token, token) << name;
    }
    // One sign-on for each of the four spellings.
    EXPECT_EQ(manager_->signOns().size(), 4u);
    EXPECT_TRUE(answers_.empty()) << "the SDK answers a request that was handed over";
}

// Follows one accepted request all the way: claims, choice of account, validation, sign-on
// context, metrics and log. The account expected is 00u-first, although 00u-other stands before it
// in the list, since that one belongs to another org.
TEST_F(HandlerTest, TheFirstAccountOfTheTokensOrgIsValidatedAndHandedOverWithItsRecords) {
    handler_->beginAuthorization(request({{"challengeRequest", tokenWithPayload(kValidPayload)}}, "login"));

    const auto validations = manager_->validations();
    ASSERT_EQ(validations.size(), 1u);
    EXPECT_EQ(validations[0].issuer, "https://acme.example.test");
    ASSERT_TRUE(validations[0].account);
    EXPECT_EQ(validations[0].account->userId(), "00u-first");
    EXPECT_EQ(handler_->currentAccount()->userId(), "00u-first");
    EXPECT_EQ(handler_->transactionId(), "tx-1");
    const auto signOns = manager_->signOns();
    ASSERT_EQ(signOns.size(), 1u);
    ASSERT_TRUE(signOns[0].context);
    EXPECT_EQ(signOns[0].context->org()->orgId, kOrgId);
    EXPECT_EQ(signOns[0].context->user()->userId, "00u-first");
    EXPECT_EQ(signOns[0].context->scenario()->name(), ScenarioName::authentication);
    // A handed-over request sends exactly one event of its own, which is why the cancellation test
    // below starts counting after the hand-over.
    const auto events = metrics_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "buildType");
    EXPECT_EQ(events[0].properties, (EventProperties{{"type", "installationTypeDeveloperID"}}));
    EXPECT_TRUE(logged(Level::info, "SSO Extension", "Version Number: 1.0.0 (7)"));
    EXPECT_TRUE(logged(Level::info, "SSO Extension", "Received SSO extension operation(ignore if empty): login"));
    // The team identifier is empty here, so the expected message ends with a space; the full-text
    // comparison needs it.
    EXPECT_TRUE(logged(Level::info, "SSO Extension",
                       "Received request from App with Bundle Identifier : chrome-extension://caller/ and Team "
                       "Identifier : "));
}

// An unknown org does not stop a request: the token is validated without an account and, when
// accepted, handed over with a context that has no org. The second half shows the reverse, a known
// account with a rejected token, which is declined.
TEST_F(HandlerTest, WithoutAnAccountOfTheOrgOnlyTheTokenDecidesAndARejectedTokenIsDeclined) {
    const auto payload = R"({"orgId":"00o-unknown","iss":"https://unknown.example.test","transactionId":5})";
    handler_->beginAuthorization(challenge(payload));
    ASSERT_EQ(manager_->validations().size(), 1u);
    EXPECT_FALSE(manager_->validations()[0].account);
    EXPECT_EQ(handler_->currentAccount(), nullptr);
    EXPECT_EQ(handler_->transactionId(), "") << "a transactionId that is no text counts as none";
    ASSERT_EQ(manager_->signOns().size(), 1u);
    EXPECT_FALSE(manager_->signOns()[0].context->org());

    manager_->valid = false;
    handler_->beginAuthorization(challenge());
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0]["answer"], "decline");
    EXPECT_TRUE(logged(Level::info, "SSO Extension", "Challenge request invalid"));
    // Still the one sign-on of the first half, so the rejected token was not handed over.
    EXPECT_EQ(manager_->signOns().size(), 1u);
}

// The request has no headers, so it ends in the decline that any request without a challenge gets;
// the operation's name only adds a log line.
TEST_F(HandlerTest, TheConfigurationRemovedOperationIsLoggedAndHandledLikeAnyOther) {
    handler_->beginAuthorization(request({}, AuthenticationViewController::kConfigurationRemovedOperation));
    EXPECT_TRUE(logged(Level::info, "SSO Extension", "SSO extension configuration removed"));
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0]["answer"], "decline");
}

// Covers both orders that could give the browser a wrong number of answers: the SDK answers and
// then reports failure, or it reports success without having answered.
TEST_F(HandlerTest, AFailureAfterTheSDKAnsweredLeavesTheBrowserWithOneAnswer) {
    testsupport::SystemLogRecorder systemLog;
    const auto answered = handOver();
    answered.request->completeWithHTTPAuthorizationHeaders({{"authenticatorMessage", "refused"}});
    // The handler reacts to a failure by declining. The request already has its answer, so it
    // refuses this one, and the headers sent first remain the only frame.
    answered.onFailure();
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0]["answer"], "headers");
    EXPECT_EQ(answers_[0]["headers"]["authenticatorMessage"], "refused");
    bool refusalLogged = false;
    // The refusal is looked for in the system log, not in log_, which holds what the handler
    // writes through its own logger.
    for (const auto& entry : systemLog.entries()) {
        refusalLogged |= entry.message.find("Refused a second answer (not handled)") != std::string::npos;
    }
    EXPECT_TRUE(refusalLogged);

    answers_.clear();
    const auto unanswered = handOver();
    unanswered.onSuccess();
    EXPECT_TRUE(answers_.empty()) << "success leaves the answer to the SDK";
}

// With no answer given yet, the same failure call does reach the browser, as a decline.
TEST_F(HandlerTest, AFailureBeforeAnyAnswerDeclines) {
    handOver().onFailure();
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0]["answer"], "decline");
}

// The request chose 00u-first, while the step is for 00u-second, so a change of the current
// account can only come from the step.
TEST_F(HandlerTest, ConsentIsAnsweredNoneOnTheMainQueueAndNamesTheStepsAccount) {
    const auto signOn = handOver();
    std::vector<velk::sdk::UserConsentResponse> responses;
    auto step = std::make_shared<velk::sdk::RemediationStepUserConsent>(
        nullptr, makeEnrollment("00u-second", kOrgId), log_, [] {},
        [&](velk::sdk::UserConsentResponse response) { responses.push_back(response); });
    // The callback is called from a second thread, as the SDK may do. Joining it before looking at
    // responses removes any race: an answer given directly on that thread would already be in the
    // list.
    std::thread sdk([&] { signOn.callbacks.handleConsent(std::make_shared<UserConsentHandler>(UserConsentHandler{step, {}})); });
    sdk.join();
    EXPECT_TRUE(responses.empty()) << "answered on the main queue, not the SDK's thread";
    mainLoop_->runPending();
    EXPECT_EQ(responses, std::vector<velk::sdk::UserConsentResponse>{velk::sdk::UserConsentResponse::none});
    EXPECT_EQ(handler_->currentAccount()->userId(), "00u-second");

    // A step whose user has no record leaves the account as it was.
    auto unknown = std::make_shared<velk::sdk::RemediationStepUserConsent>(
        nullptr, makeEnrollment("00u-nobody", kOrgId), log_, [] {}, [](velk::sdk::UserConsentResponse) {});
    signOn.callbacks.handleConsent(std::make_shared<UserConsentHandler>(UserConsentHandler{unknown, {}}));
    mainLoop_->runPending();
    // The step is answered even though its user is unknown; otherwise the SDK would be left
    // waiting for a response.
    EXPECT_TRUE(unknown->isAnswered());
    EXPECT_EQ(handler_->currentAccount()->userId(), "00u-second");
}

// Moves the current account away from the request's own and back again. The way back must use the
// records the request has already read, which the unchanged read counts of both stores prove.
TEST_F(HandlerTest, AStepOfTheRequestsOwnAccountTakesItUpFromTheRecordsTheRequestRead) {
    const auto signOn = handOver();
    const auto consentOf = [&](const std::string& userId) {
        auto step = std::make_shared<velk::sdk::RemediationStepUserConsent>(
            nullptr, makeEnrollment(userId, kOrgId), log_, [] {}, [](velk::sdk::UserConsentResponse) {});
        signOn.callbacks.handleConsent(std::make_shared<UserConsentHandler>(UserConsentHandler{step, {}}));
        mainLoop_->runPending();
    };
    const auto verificationOf = [&](const std::string& userId) {
        auto step = std::make_shared<velk::sdk::RemediationStepUserVerification>(
            makeEnrollment(userId, kOrgId), std::nullopt, log_, [] {}, [](velk::sdk::VelkUserVerificationParameters) {});
        signOn.callbacks.handleUserVerification(
            std::make_shared<UserVerificationHandler>(UserVerificationHandler{step, std::nullopt}));
        mainLoop_->runPending();
    };
    // Consent and user verification both name an account by their enrollment, so the same sequence
    // is run through each kind of step.
    for (const auto& askStep : {std::function<void(const std::string&)>(consentOf),
                                std::function<void(const std::string&)>(verificationOf)}) {
        // Without this move the current account would already be 00u-first and the check below
        // would prove nothing.
        askStep("00u-second");
        ASSERT_EQ(handler_->currentAccount()->userId(), "00u-second");
        // Counted after the move to 00u-second, because that move may read the stores itself.
        const auto orgReads = orgs_->reads();
        const auto userReads = users_->reads();
        askStep("00u-first");
        EXPECT_EQ(handler_->currentAccount()->userId(), "00u-first");
        EXPECT_EQ(handler_->currentAccount()->orgId(), kOrgId);
        EXPECT_EQ(orgs_->reads(), orgReads) << "read with the request's account";
        EXPECT_EQ(users_->reads(), userReads) << "read with the request's account";
    }
}

// Only the locked-out state leads to an unlock, and one attempt is made. Whatever its outcome, the
// step then goes on with the SDK's default verification exactly once, so a failed unlock costs a
// log line and not the sign-on.
TEST_F(HandlerTest, UserVerificationIsTheSDKsOwnAfterUnlockingALockedOutReader) {
    struct Case {
        const char* label;
        TouchIDState::Case state;
        std::optional<platform::Error> unlockError;
        int unlocks;
        bool failureLogged;
    };
    // The failing unlock has to stay last: the log is kept over the cases, so its line would also
    // be found for a case placed after it.
    const std::vector<Case> cases = {
        {"accessible", TouchIDState::Case::touchIDAccessible, std::nullopt, 0, false},
        {"lid closed", TouchIDState::Case::touchIDNotAccessibleClamshell, std::nullopt, 0, false},
        {"locked out, unlocked", TouchIDState::Case::touchIDLockedOut, std::nullopt, 1, false},
        {"locked out, unlock failed", TouchIDState::Case::touchIDLockedOut,
         platform::Error(platform::kLAErrorDomain, -2, "Canceled by user."), 1, true},
    };
    const auto signOn = handOver();
    for (const auto& c : cases) {
        biometrics_->state = c.state;
        biometrics_->unlockError = c.unlockError;
        biometrics_->unlocks = 0;
        int defaults = 0;
        auto step = std::make_shared<velk::sdk::RemediationStepUserVerification>(
            makeEnrollment("00u-second", kOrgId), std::nullopt, log_, [&] { ++defaults; },
            [](velk::sdk::VelkUserVerificationParameters) { ADD_FAILURE() << "the handler never provides"; });
        signOn.callbacks.handleUserVerification(
            std::make_shared<UserVerificationHandler>(UserVerificationHandler{step, std::nullopt}));
        // The call comes from the test's own thread, yet nothing may happen before the queue is
        // pumped.
        EXPECT_EQ(defaults, 0) << c.label;
        mainLoop_->runPending();
        EXPECT_EQ(defaults, 1) << c.label;
        EXPECT_EQ(biometrics_->unlocks, c.unlocks) << c.label;
        EXPECT_EQ(logged(Level::error, "Biometric Lockout",
                         "Failed to unlock touchID, error: Optional(Canceled by user.)"),
                  c.failureLogged)
            << c.label;
    }
}

// A message step carrying a security error, with a signed-nonce challenge of the transaction when given.
std::shared_ptr<velk::sdk::RemediationStepMessage> message(std::optional<SecurityError> error,
                                                           std::optional<std::string> transactionId,
                                                           const std::shared_ptr<velk::logger::VelkLoggerProtocol>& log) {
    // Stays null without a transaction id, so the step carries no challenge at all, which is not
    // the same as a challenge with an empty id.
    std::shared_ptr<velk::sdk::SignedNonceChallenge> challenge;
    if (transactionId) {
        velk::sdk::SignedNonceChallenge::Fields fields;
        fields.originURL = platform::Url::parse("https://acme.example.test/app");
        fields.organizationId = kOrgId;
        fields.transactionId = *transactionId;
        fields.appInstanceName = "Acme Mail";
        challenge = std::make_shared<velk::sdk::SignedNonceChallenge>(fields);
    }
    std::optional<DeviceAuthenticatorError> wrapped;
    if (error) wrapped = DeviceAuthenticatorError::securityError(*error);
    return std::make_shared<velk::sdk::RemediationStepMessage>(
        velk::sdk::RemediationStepMessageType::nonFatalError,
        velk::sdk::RemediationStepMessageReasonType::userVerificationCancelledByUser, "text", challenge, wrapped, log);
}

// The org's setting decides both the sign and the way it is added: "required" adds its sign as
// current, while "preferred", a missing setting and a missing org record all add the milder sign
// unless the user has ignored it.
TEST_F(HandlerTest, ACorruptedKeyAddsTheWarningSignThatTheOrgsSettingCalls) {
    struct Case {
        const char* label;
        std::optional<velk::sdk::UserVerificationPolicySetting> setting;
        bool orgRecord;
        const char* how;
        WarningSign sign;
    };
    using Setting = velk::sdk::UserVerificationPolicySetting;
    const std::vector<Case> cases = {
        {"required", Setting(Setting::Kind::required), true, "current", WarningSign::requiredUVNotEnabled},
        {"preferred", Setting(Setting::Kind::preferred), true, "unlessIgnored", WarningSign::preferredUVNotEnabled},
        {"no setting", std::nullopt, true, "unlessIgnored", WarningSign::preferredUVNotEnabled},
        {"no org record", std::nullopt, false, "unlessIgnored", WarningSign::preferredUVNotEnabled},
    };
    const auto signOn = handOver();
    const auto corrupted = SecurityError::keyCorrupted(nullptr);
    for (const auto& c : cases) {
        auto org = makeOrg(kOrgId, "acme.example.test");
        org.uvSetting = c.setting;
        // The record changes after the hand-over, and one sign-on serves all four cases, so the
        // handler has to look the setting up when the message arrives and not keep what it read at
        // the start.
        c.orgRecord ? orgs_->storeOrg(kOrgId, org, nullptr) : orgs_->deleteOrg(kOrgId);
        users_->added.clear();
        signOn.callbacks.handleMessage(message(corrupted, "tx-1", log_));
        ASSERT_EQ(users_->added.size(), 1u) << c.label;
        EXPECT_EQ(users_->added[0], std::make_tuple(std::string("00u-first"), c.sign, std::string(c.how))) << c.label;
    }

    // Without a current account, and for other security errors, nothing is added.
    users_->added.clear();
    manager_->valid = true;
    // A request for an unknown org leaves the handler without a current account. The older
    // sign-on's callbacks work on that shared state, so even a corrupted key now has no user to be
    // noted for.
    handler_->beginAuthorization(challenge(R"({"orgId":"00o-unknown","iss":"https://u.example.test"})"));
    signOn.callbacks.handleMessage(message(corrupted, "tx-1", log_));
    signOn.callbacks.handleMessage(message(SecurityError::jwtError("bad"), "tx-1", log_));
    signOn.callbacks.handleMessage(message(std::nullopt, "tx-1", log_));
    EXPECT_TRUE(users_->added.empty());
}

// Expects a report only for code -4 in the LocalAuthentication domain. The first event is then the
// general one, and what follows names the cause: another transaction, a closed lid, a running
// system authentication, or a prompt that was not shown.
TEST_F(HandlerTest, ACancelledVerificationIsReportedByWhyTheSystemCancelledIt) {
    // Two codes are nested: the outer security error has status -1, and the system's error with
    // its own domain and code sits inside. The events quote the inner code and the log line at the
    // end quotes the outer one.
    const auto cancelled = [](const std::string& description, std::int64_t code = -4,
                              const std::string& domain = platform::kLAErrorDomain) {
        return SecurityError::generalEncryptionError(
            -1, std::make_shared<const platform::Error>(domain, code, description), "Error signing JWT with key");
    };
    const std::string single = "SSOerror(Single transaction -4)";
    // The properties that both "not shown" events share. The transaction id is expected in its
    // Optional(...) wrapping, while the org id, address and app name are plain text.
    const EventProperties challengeProperties{{"orgID", kOrgId},
                                              {"orgURL", "https://acme.example.test/app"},
                                              {"AppName", "Acme Mail"},
                                              {"transactionID", "Optional(\"tx-1\")"}};
    // Joins two sets of properties; the keys added below, value and pidPath, do not occur in the
    // shared set, so no entry competes with another.
    const auto with = [](EventProperties properties, EventProperties more) {
        properties.insert(more.begin(), more.end());
        return properties;
    };
    struct Case {
        const char* label;
        SecurityError error;
        std::optional<std::string> transactionId;
        bool clamshell;
        std::optional<std::string> path;
        std::vector<std::pair<std::string, EventProperties>> events;
    };
    // The handler's current transaction is tx-1. A challenge of tx-0 therefore counts as a
    // multi-transaction case, and so does a step without any challenge, whose org id is then
    // reported as "nil". When the transaction matches and neither the lid nor a running
    // authentication explains the cancellation, three events are sent, and the last one's name
    // tells whether the process path could be read.
    const std::vector<Case> cases = {
        {"another domain", cancelled("x", -4, "com.other"), "tx-1", false, "/p", {}},
        {"another code", cancelled("x", -2), "tx-1", false, "/p", {}},
        {"another request started since",
         cancelled("x"),
         "tx-0",
         false,
         "/p",
         {{"uvFailedWithCancelError", {{"value", "SSOerror(-4)"}, {"orgID", kOrgId}}},
          {"uvFailedWithCancelError", {{"value", "SSOerror(Multi transaction Scenario -4)"}, {"orgID", kOrgId}}}}},
        {"no challenge",
         cancelled("x"),
         std::nullopt,
         false,
         "/p",
         {{"uvFailedWithCancelError", {{"value", "SSOerror(-4)"}, {"orgID", "nil"}}},
          {"uvFailedWithCancelError", {{"value", "SSOerror(Multi transaction Scenario -4)"}, {"orgID", "nil"}}}}},
        {"lid closed",
         cancelled("x"),
         "tx-1",
         true,
         "/p",
         {{"uvFailedWithCancelError", {{"value", "SSOerror(-4)"}, {"orgID", kOrgId}}},
          {"uvFailedWithCancelError", {{"value", "SSOerror(Clamshell -4)"}, {"orgID", kOrgId}}}}},
        {"system authentication running",
         cancelled("System authentication is running."),
         "tx-1",
         false,
         "/p",
         {{"uvFailedWithCancelError", {{"value", "SSOerror(-4)"}, {"orgID", kOrgId}}},
          {"uvFailedWithCancelError", {{"value", "Loopbackerror(Sys Auth running -4)"}, {"orgID", kOrgId}}}}},
        {"prompt not shown, path read",
         cancelled("x"),
         "tx-1",
         false,
         "/usr/bin/gatewick",
         {{"uvFailedWithCancelError", {{"value", "SSOerror(-4)"}, {"orgID", kOrgId}}},
          {"uvFailedWithCancelErrorTouchIDNotShown",
           with(challengeProperties, {{"value", single}, {"pidPath", "/usr/bin/gatewick"}})},
          {"uvFailedWithCancelErrorTouchIDNotShownWithPidPath", with(challengeProperties, {{"value", single}})}}},
        {"prompt not shown, no path",
         cancelled("x"),
         "tx-1",
         false,
         std::nullopt,
         {{"uvFailedWithCancelError", {{"value", "SSOerror(-4)"}, {"orgID", kOrgId}}},
          {"uvFailedWithCancelErrorTouchIDNotShown", with(challengeProperties, {{"value", single}, {"pidPath", "nil"}})},
          {"uvFailedWithCancelErrorTouchIDNotShownWithoutPidPath", with(challengeProperties, {{"value", single}})}}},
    };
    // One hand-over serves all cases, so the current transaction stays tx-1 throughout.
    const auto signOn = handOver();
    for (const auto& c : cases) {
        biometrics_->clamshell = c.clamshell;
        processPath_ = c.path;
        // Skips the hand-over's own event and those of earlier cases, as the recorder keeps them
        // all.
        const auto before = metrics_->events().size();
        signOn.callbacks.handleMessage(message(c.error, c.transactionId, log_));
        const auto events = metrics_->events();
        std::vector<std::pair<std::string, EventProperties>> sent;
        for (auto i = before; i < events.size(); ++i) {
            EXPECT_EQ(events[i].type, "error") << c.label;
            // The report's context goes on in the request's scenario.
            EXPECT_EQ(events[i].contextProperties.at("scenario"), "authentication") << c.label;
            sent.emplace_back(events[i].name, events[i].properties);
        }
        // Compares names, properties, number and order together, so an extra event or a swapped
        // pair fails as well; for the first two cases it demands that nothing was sent.
        EXPECT_EQ(sent, c.events) << c.label;
    }
    EXPECT_TRUE(logged(Level::error, "Loopback",
                       "Failed during SSO for transactionID: Optional(\"tx-1\") Status: -1 Error: Optional(x) "
                       "Message: Error signing JWT with key"));
}

}  // namespace
}  // namespace quarnel
