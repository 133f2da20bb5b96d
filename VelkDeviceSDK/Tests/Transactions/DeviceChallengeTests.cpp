// The device challenge: which enrollment a challenge is for, the org its token is validated against, the consent,
// signals and user-verification steps as the application answers them, and the challenge it is shown.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"
#include "VelkDeviceSDK/Sources/RemediationStepSelectAccount.h"
#include "VelkDeviceSDK/Sources/RemediationStepSignalsRequested.h"
#include "VelkDeviceSDK/Sources/RemediationStepUserVerification.h"
#include "VelkDeviceSDK/Sources/VelkTransactionDeviceChallenge.h"
#include "VelkDeviceSDK/Tests/Transactions/ChallengeTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;
using Kind = DeviceAuthenticatorError::Kind;
using Completions = CallRecorder<std::shared_ptr<const HTTPURLResult>, std::optional<DeviceAuthenticatorError>,
                                 std::shared_ptr<AuthenticatorEnrollment>>;

// A challenge whose validation records the issuer it was given instead of fetching the org's keys.
class RecordingBindJWT : public VelkBindJWT {
public:
    // The issuer list is shared with the transaction that creates this object, so a test can read
    // it without getting hold of the JWT itself.
    RecordingBindJWT(const std::string& token, std::shared_ptr<std::vector<std::string>> issuers, Logger logger)
        : VelkBindJWT(token, std::nullopt, true, {}, "velk-devicebind+jwt", 60, std::move(logger)),
          issuers_(std::move(issuers)) {}
    // Returning without throwing counts as a successful validation, which is what lets the
    // unsigned challenges of these tests through. The method is const, yet it may append, because
    // only the pointer is const here and not the vector behind it.
    void validate(const std::string& issuer) const override { issuers_->push_back(issuer); }

private:
    std::shared_ptr<std::vector<std::string>> issuers_;
};

// The real device challenge with one step replaced: the token is parsed into a RecordingBindJWT.
// Everything after that, from choosing the account to posting the answer, is the code under test.
class TestDeviceChallenge : public VelkTransactionDeviceChallenge {
public:
    using VelkTransactionDeviceChallenge::VelkTransactionDeviceChallenge;
    // Created with the object and handed to each JWT it parses. It stays empty until a validation
    // happens and gets one entry for each.
    std::shared_ptr<std::vector<std::string>> validatedIssuers = std::make_shared<std::vector<std::string>>();

protected:
    // Takes effect only on a completely constructed object: a call from a base class constructor
    // would not reach this override, and validatedIssuers would not exist yet.
    std::shared_ptr<const VelkBindJWT> parseChallengeRequest(const std::string& challengeRequest) override {
        return std::make_shared<RecordingBindJWT>(challengeRequest, validatedIssuers, logger());
    }
};

// The part of an enrollment in which the tests' accounts differ. A missing userName stands for a
// user the org gave no name, and orgURL matters only where validation against a particular org is
// checked.
struct Account {
    std::string enrollmentId;
    std::string userId;
    std::optional<std::string> userName;
    std::string orgURL = kOrgURL;
};

class DeviceChallengeTest : public ChallengeTransactionTest {
protected:
    // Both keys exist before any enrollment is stored, under the tags that store() gives to every
    // account's signed-nonce method. The accounts share them, as no test here tells accounts apart
    // by key.
    DeviceChallengeTest() {
        generateKey(*crypto_, "pop");
        generateKey(*crypto_, "uv", true);
    }

    // Every account gets the same organization id, even when its URL differs, so all of them are
    // candidates for one challenge. The returned pointer is the stored object, which a test can
    // hand back as the application's selection.
    std::shared_ptr<AuthenticatorEnrollment> store(const Account& account) {
        auto enrollment = std::make_shared<AuthenticatorEnrollment>(
            Organization{kChallengeOrgId, *platform::Url::parse(account.orgURL)},
            User{account.userId, account.userName}, account.enrollmentId, "guo-device", std::nullopt,
            platform::Date(1714566896), AuthenticatorEnrollment::Factors{signedNonceMethod(crypto_, "pop", "uv")},
            crypto_, nullptr, nullptr, nullptr, nullptr);
        storage_->storeEnrollment(enrollment);
        return enrollment;
    }

    // The two nullopt arguments are the state handle and the forwarded headers, so answers take
    // the form without either. storage_ and api_ are passed as they are at this moment; a test
    // that replaces them for a row has to do so before calling this.
    std::shared_ptr<TestDeviceChallenge> make(const Json& claims, std::optional<std::string> pageHint = std::nullopt) {
        return VelkTransactionPossessionChallengeBase::make<TestDeviceChallenge>(
            config_, unsignedChallenge(claims), std::nullopt, std::nullopt, std::move(pageHint), storage_, crypto_,
            signals_, api_, logger_);
    }

    // Stands in for the server and keeps the verify requests, from which the tests read the signed
    // answer.
    std::shared_ptr<RecordingVerifyAPI> api_ = std::make_shared<RecordingVerifyAPI>(logger_);
};

TEST_F(DeviceChallengeTest, TheAccountIsChosenByUserIdThenByLoginHintElseTheApplicationIsAsked) {
    // The names are chosen for their overlaps: alice and aliceB have the same local part apart
    // from case, but different domains, so "alice" fits both while a full user name fits one.
    const Account alice{"aen-alice", "00u-alice", "alice@a.example"};
    const Account bob{"aen-bob", "00u-bob", "bob@b.example"};
    const Account aliceB{"aen-alice-b", "00u-alice-b", "Alice@b.example"};
    const Account nameless{"aen-nameless", "00u-nameless", std::nullopt};
    // What the choice comes to: an enrollment chosen, the account step raised, or no account.
    struct Expected {
        // Exactly one of chosen, askedWith and notFound is set by the three helpers below; hint
        // has a meaning only with the latter two.
        std::optional<std::string> chosen;
        std::optional<std::vector<std::string>> askedWith;  // the step's enrollments
        std::optional<std::string> hint;  // the step's login hint, or the one of accountNotFoundForChallenge
        bool notFound;
    };
    const auto chosen = [](std::string id) { return Expected{std::move(id), std::nullopt, std::nullopt, false}; };
    const auto asked = [](std::vector<std::string> ids, std::optional<std::string> hint) {
        return Expected{std::nullopt, std::move(ids), std::move(hint), false};
    };
    const auto notFound = [](std::string hint) { return Expected{std::nullopt, std::nullopt, std::move(hint), true}; };
    struct Row {
        const char* name;
        std::vector<Account> accounts;
        // The user id and the token hint travel inside the challenge as claims, while the page
        // hint is handed to the transaction beside it.
        std::optional<std::string> userId, pageHint, tokenHint;
        Expected expected;
    };
    const std::vector<Row> rows = {
        {"user id, no hints", {alice, bob}, "00u-bob", std::nullopt, std::nullopt, chosen("aen-bob")},
        {"local part of the page hint", {alice, bob}, std::nullopt, "Alice", std::nullopt, chosen("aen-alice")},
        {"page hint of nobody",
         {alice, bob},
         std::nullopt,
         "carol",
         std::nullopt,
         asked({"aen-alice", "aen-bob"}, "carol")},
        {"two local parts alike",
         {alice, aliceB},
         std::nullopt,
         "alice",
         std::nullopt,
         asked({"aen-alice", "aen-alice-b"}, std::nullopt)},
        {"a full user name tells them apart",
         {alice, aliceB},
         std::nullopt,
         "ALICE@b.example",
         std::nullopt,
         chosen("aen-alice-b")},
        {"one enrollment, nothing else", {alice}, std::nullopt, std::nullopt, std::nullopt, chosen("aen-alice")},
        {"one enrollment, a token hint of another user",
         {alice},
         std::nullopt,
         std::nullopt,
         "zed@z.example",
         asked({"aen-alice"}, "zed@z.example")},
        {"one enrollment, its own token hint",
         {alice},
         std::nullopt,
         std::nullopt,
         "alice@a.example",
         chosen("aen-alice")},
        {"a user without a name never matches",
         {nameless, alice},
         std::nullopt,
         "nameless",
         std::nullopt,
         asked({"aen-nameless", "aen-alice"}, "nameless")},
        {"several, no hints",
         {alice, bob},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         asked({"aen-alice", "aen-bob"}, std::nullopt)},
        {"user id, token hint unlike the page hint: the page hint decides",
         {alice, bob},
         "00u-bob",
         "alice",
         "bob@b.example",
         chosen("aen-alice")},
        {"user id, token hint like the page hint: the user id decides",
         {alice, bob},
         "00u-bob",
         "bob",
         "BOB@elsewhere.example",
         chosen("aen-bob")},
        {"user id of nobody, page hint", {alice, bob}, "00u-carol", "carol", "carol@c.example", notFound("carol")},
        {"user id of nobody, token hint only",
         {alice, bob},
         "00u-carol",
         std::nullopt,
         "carol@c.example",
         notFound("carol@c.example")},
        {"no enrollment of the org", {}, std::nullopt, "alice", std::nullopt, notFound("alice")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new storage for each row, since accounts left over from the previous one would turn up
        // as further candidates. It has to be in place before store() and make() use it.
        storage_ = std::make_shared<ChallengeStorage>();
        for (const auto& account : row.accounts) store(account);
        auto claims = deviceChallengeClaims();
        // Absent values leave the claim out altogether instead of setting it to null.
        if (row.userId) claims["userId"] = *row.userId;
        if (row.tokenHint) claims["loginHint"] = *row.tokenHint;
        const auto transaction = make(claims, row.pageHint);

        std::vector<std::shared_ptr<RemediationStep>> steps;
        CallRecorder<std::shared_ptr<AuthenticatorEnrollment>, std::optional<DeviceAuthenticatorError>> outcome;
        // Calls the selection alone, without verify(), so no validation or later step gets in the
        // way. The outcome is read straight after the call, with no wait.
        transaction->findAuthenticatorEnrollment(
            *transaction->challengeRequestJWT(), [&](std::shared_ptr<RemediationStep> step) { steps.push_back(step); },
            outcome.callback());

        if (row.expected.askedWith) {
            // The step is left unanswered, so the selection must still be pending.
            EXPECT_EQ(outcome.count(), 0u);
            ASSERT_EQ(steps.size(), 1u);
            const auto step = std::dynamic_pointer_cast<RemediationStepSelectAccount>(steps[0]);
            ASSERT_TRUE(step);
            std::vector<std::string> listed;
            for (const auto& enrollment : step->foundAuthenticators()) listed.push_back(enrollment->enrollmentId());
            // Compares the order as well: the enrollments are listed in the order in which they
            // were stored.
            EXPECT_EQ(listed, *row.expected.askedWith);
            // The hint is passed on only if it matched nobody. "carol" reaches the step, while
            // "alice", which matched two accounts, gives a step without a hint.
            EXPECT_EQ(step->loginHint(), row.expected.hint);
            // Nothing has completed in this case, so the checks of an outcome below do not apply.
            continue;
        }
        EXPECT_TRUE(steps.empty());
        ASSERT_EQ(outcome.count(), 1u);
        const auto [choice, error] = outcome.first();
        if (row.expected.notFound) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), Kind::accountNotFoundForChallenge);
            const auto challenge = std::dynamic_pointer_cast<SignedNonceChallenge>(error->challenge());
            ASSERT_TRUE(challenge);
            EXPECT_EQ(challenge->loginHint(), row.expected.hint);
            EXPECT_TRUE(logger_->contains(
                velk::logger::VelkLoggerLogLevel::warning, "Authentication Transaction",
                std::string("Can't find associated authenticator object for orgId: ") + kChallengeOrgId));
        } else {
            ASSERT_FALSE(error) << error->debugDescription();
            ASSERT_TRUE(choice);
            EXPECT_EQ(choice->enrollmentId(), *row.expected.chosen);
        }
    }
}

TEST_F(DeviceChallengeTest, TheApplicationsChoiceIsValidatedAgainstThatEnrollmentsOrg) {
    // Two accounts and no hint make the transaction ask, and the two URLs make it visible which
    // org the token is validated against.
    store({"aen-one", "00u-one", "one@a.example", "https://one.example.com"});
    const auto two = store({"aen-two", "00u-two", "two@b.example", "https://two.example.com/tenant"});
    const auto transaction = make(deviceChallengeClaims());

    std::vector<std::shared_ptr<RemediationStep>> steps;
    Completions completions;
    transaction->verify(
        [&](std::shared_ptr<RemediationStep> step) {
            // Keeps every step but answers only the account step. The signals step that follows
            // stays open, which holds the run at that point for the checks below.
            steps.push_back(step);
            if (auto select = std::dynamic_pointer_cast<RemediationStepSelectAccount>(step)) select->select(two);
        },
        completions.callback());

    // One validation in all, made after the choice and with the chosen enrollment's full URL, its
    // path included. An entry for one.example.com would mean that the token had been checked
    // against the wrong org.
    EXPECT_EQ(*transaction->validatedIssuers, (std::vector<std::string>{"https://two.example.com/tenant"}));
    EXPECT_TRUE(logger_->contains(velk::logger::VelkLoggerLogLevel::info, "Authentication Transaction",
                                  "Application responded with selected authenticator, id: aen-two"));
    // The run went on to the signals step, which carries what the management attestation needs.
    ASSERT_EQ(steps.size(), 2u);
    // The cast to the macOS step is part of the check, as the factor id, nonce and org id are read
    // through that type.
    const auto signalsStep = std::dynamic_pointer_cast<VelkIdentityStepSignalsRequestedMacOS>(steps[1]);
    ASSERT_TRUE(signalsStep);
    EXPECT_EQ(signalsStep->factorId(), "sn-pop");
    EXPECT_EQ(signalsStep->nonce(), "n-0ZsMsT");
    EXPECT_EQ(signalsStep->orgId(), kChallengeOrgId);
    // With the signals step unanswered the transaction must neither succeed nor fail.
    EXPECT_EQ(completions.count(), 0u);
}

TEST_F(DeviceChallengeTest, UnansweredStepsEndTheRunOnce) {
    // With two accounts and no hint every row starts at the account step, so each can stop the run
    // at a different point.
    store({"aen-one", "00u-one", "one@a.example"});
    store({"aen-two", "00u-two", "two@b.example"});
    struct Row {
        const char* name;
        std::function<void(const std::shared_ptr<RemediationStep>&)> answer;
        Kind kind;
        std::string message;
        // Whether the completion names an enrollment: it can do so only once an account has been
        // chosen.
        bool enrollment;
    };
    const std::vector<Row> rows = {
        {"account step left to its default", [](const auto& step) { step->process(); }, Kind::genericError,
         "Operation cancelled", false},
        {"no account selected",
         [](const auto& step) {
             if (auto select = std::dynamic_pointer_cast<RemediationStepSelectAccount>(step)) select->select(nullptr);
         },
         Kind::accountNotFoundForChallenge, "Account not found", false},
        {"signals step left to its default",
         [](const auto& step) {
             // Gets past the account step by choosing the first account, so that the default
             // handling falls on the step after it.
             if (auto select = std::dynamic_pointer_cast<RemediationStepSelectAccount>(step)) {
                 select->select(select->foundAuthenticators().front());
             } else {
                 step->process();
             }
         },
         Kind::genericError, "Operation cancelled", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Completions completions;
        // The only pointer to the transaction here is a temporary that ends with this statement,
        // so the run must keep itself alive until it completes.
        make(deviceChallengeClaims())->verify(row.answer, completions.callback());
        // Waits for the callback to be released before counting, so a second completion would be
        // noticed.
        completions.waitUntilReleased();
        ASSERT_EQ(completions.count(), 1u);
        const auto [result, error, enrollment] = completions.first();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), row.kind);
        EXPECT_EQ(error->errorDescription(), row.message);
        EXPECT_EQ(enrollment != nullptr, row.enrollment);
        EXPECT_FALSE(result);
    }
    // The logger and api_ serve all the rows, so these checks cover the whole loop: a cancellation
    // was logged, and no row got as far as sending an answer.
    EXPECT_TRUE(logger_->contains(velk::logger::VelkLoggerLogLevel::warning, "Transaction cancelled",
                                  "Transaction cancelled: genericError(\"Operation cancelled\")"));
    EXPECT_TRUE(api_->requests().empty());
}

TEST_F(DeviceChallengeTest, ConsentIsRecordedAsAnsweredAndTheAnswerIsSignedEitherWay) {
    // A single account is chosen without an account step, which leaves only the signals and
    // consent steps to answer.
    store({"aen-one", "00u-one", "one@a.example"});
    struct Row {
        std::optional<UserConsentResponse> answer;  // none: left to its default
        const char* userConsent;
    };
    // The last two rows expect the same claim: leaving the step to its default is recorded just
    // like an explicit answer of none.
    for (const auto& row : std::vector<Row>{{UserConsentResponse::approved, "APPROVED_CONSENT_PROMPT"},
                                            {UserConsentResponse::denied, "DENIED_CONSENT_PROMPT"},
                                            {UserConsentResponse::none, "NONE"},
                                            {std::nullopt, "NONE"}}) {
        SCOPED_TRACE(row.userConsent);
        // A new recorder for each row, set before make() takes it, so that the one answer read
        // below belongs to this row.
        api_ = std::make_shared<RecordingVerifyAPI>(logger_);
        Completions completions;
        int consentSteps = 0;
        make(deviceChallengeClaims())
            ->verify(
                [&](std::shared_ptr<RemediationStep> step) {
                    if (auto signals = std::dynamic_pointer_cast<RemediationStepSignalsRequested>(step)) {
                        // Answers with no signals, since the default for this step would cancel
                        // the run before consent is asked for.
                        signals->provide(std::nullopt);
                    } else if (auto consent = std::dynamic_pointer_cast<RemediationStepUserConsent>(step)) {
                        ++consentSteps;
                        EXPECT_EQ(consent->enrollment()->enrollmentId(), "aen-one");
                        row.answer ? consent->provide(*row.answer) : consent->process();
                    }
                },
                completions.callback());
        // The step handler captures consentSteps and row by reference, so the run has to be over
        // before this iteration ends.
        completions.waitUntilReleased();
        const auto [result, error, enrollment] = completions.first();
        ASSERT_FALSE(error) << error->debugDescription();
        EXPECT_EQ(consentSteps, 1);
        // Read from the payload of the token that was sent, which shows that a denial, too, is
        // signed and posted rather than ending the run with an error.
        EXPECT_EQ(tokenPayload(api_->onlyAnswerToken())["challengeResponseContext"]["userConsent"], row.userConsent);
    }
}

TEST_F(DeviceChallengeTest, UserVerificationParametersSetTheTransactionsContext) {
    store({"aen-one", "00u-one", "one@a.example"});
    auto claims = deviceChallengeClaims();
    // Makes the transaction raise the user-verification step whose answer is examined here.
    claims["userVerification"] = "REQUIRED";
    struct Row {
        const char* name;
        std::optional<VelkUserVerificationParameters> parameters;  // none: left to its default
        // What the context must hold after the run, listed as reason, cancel, fallback. The
        // constructor of the parameters takes the texts the other way round: fallback, cancel,
        // reason.
        double reuse;
        std::string reason, cancel, fallback;
    };
    VelkUserVerificationParameters texts("Use password", "Not now", "Sign in to Acme");
    texts.biometryAllowableReuseDuration = 12;
    // The reuse duration is written whenever parameters are provided, so 30 becomes 0 in the first
    // row although nothing else was given. A text is written only if present, hence "before"
    // survives there. Leaving the step to its default changes neither.
    const std::vector<Row> rows = {
        {"reuse 0 and no texts", VelkUserVerificationParameters(std::nullopt, std::nullopt, std::nullopt), 0, "before",
         "before", "before"},
        {"texts", texts, 12, "Sign in to Acme", "Not now", "Use password"},
        {"default", std::nullopt, 30, "before", "before", "before"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto transaction = make(claims);
        const auto& context = transaction->localAuthenticationContext();
        // Starting values that no row provides, so an untouched setting can be told from one that
        // was written. They must be set before verify() runs.
        context->setTouchIDAuthenticationAllowableReuseDuration(30);
        context->setLocalizedReason("before");
        context->setLocalizedCancelTitle("before");
        context->setLocalizedFallbackTitle("before");
        Completions completions;
        transaction->verify(
            [&](std::shared_ptr<RemediationStep> step) {
                if (auto signals = std::dynamic_pointer_cast<RemediationStepSignalsRequested>(step)) {
                    signals->provide(std::nullopt);
                } else if (auto verification = std::dynamic_pointer_cast<RemediationStepUserVerification>(step)) {
                    EXPECT_EQ(verification->userVerificationType(), UserVerificationChallengeRequirement::required);
                    row.parameters ? verification->provide(*row.parameters) : verification->process();
                }
            },
            completions.callback());
        completions.waitUntilReleased();
        // Element 1 of the completion is the error; the texts and duration are worth comparing
        // only if the run succeeded.
        ASSERT_FALSE(std::get<1>(completions.first()));
        EXPECT_EQ(context->touchIDAuthenticationAllowableReuseDuration(), row.reuse);
        EXPECT_EQ(context->localizedReason(), row.reason);
        EXPECT_EQ(context->localizedCancelTitle(), row.cancel);
        EXPECT_EQ(context->localizedFallbackTitle(), row.fallback);
    }
}

TEST_F(DeviceChallengeTest, TheAmrOfTheUserVerificationKeyComesFromWhatTheContextCanEvaluate) {
    store({"aen-one", "00u-one", "one@a.example"});
    auto claims = deviceChallengeClaims();
    claims["userVerification"] = "REQUIRED";
    struct Row {
        platform::LABiometryType biometry;
        // The error code the context reports when it cannot evaluate the policy; nullopt means
        // that it can.
        std::optional<std::int64_t> cannotEvaluate;
        const char* amr;
    };
    // The biometry type counts only when the policy can be evaluated: touchID gives "fpt" in the
    // first row but "none" in the last, where no passcode is set. With no biometry and a usable
    // policy the result is "pin".
    for (const auto& row :
         std::vector<Row>{{platform::LABiometryType::touchID, std::nullopt, "fpt"},
                          {platform::LABiometryType::faceID, std::nullopt, "face"},
                          {platform::LABiometryType::none, std::nullopt, "pin"},
                          {platform::LABiometryType::touchID, platform::LAErrorPasscodeNotSet, "none"}}) {
        SCOPED_TRACE(row.amr);
        // presence_ is kept from row to row, so both settings are written each time, nullopt
        // included, and before the transaction starts.
        presence_->setBiometryType(row.biometry);
        presence_->setCanEvaluate(platform::LAPolicy::deviceOwnerAuthentication, row.cannotEvaluate);
        api_ = std::make_shared<RecordingVerifyAPI>(logger_);
        Completions completions;
        make(claims)->verify(provideNoSignalsElseDefault, completions.callback());
        completions.waitUntilReleased();
        ASSERT_FALSE(std::get<1>(completions.first()));
        // The claim is an array even for its single value.
        EXPECT_EQ(tokenPayload(api_->onlyAnswerToken())["amr"], Json::array({row.amr}));
    }
}

TEST_F(DeviceChallengeTest, TheChallengeShownTakesItsValuesFromTheToken) {
    // No enrollment is stored in this test: the challenge shown is built from the claims and the
    // page hint alone.
    auto claims = deviceChallengeClaims();
    claims["keyTypes"] = Json::array({"userVerification", "proofOfPossession"});
    claims["appInstanceName"] = "Acme Mail";
    claims["loginHint"] = "token@a.example";
    claims["userMediation"] = "REQUIRED";
    const auto plain = make(claims)->makeSignedNonceChallenge(std::nullopt);
    EXPECT_EQ(plain->originURL()->string(), kOrgURL);  // the issuer, without "requestReferrer"
    EXPECT_EQ(plain->userVerification(), UserVerificationChallengeRequirement::none);
    EXPECT_EQ(plain->userMediation(), _UserMediationType::required);
    EXPECT_EQ(plain->keyTypes(),
              (std::vector<VelkKeyType>{VelkKeyType::userVerification, VelkKeyType::proofOfPossession}));
    EXPECT_EQ(plain->factorType(), AuthenticationMethodType::signedNonce);
    EXPECT_EQ(plain->organizationId(), kChallengeOrgId);
    EXPECT_EQ(plain->transactionId(), "ftx-42");
    EXPECT_EQ(plain->appInstanceName(), "Acme Mail");
    EXPECT_EQ(plain->loginHint(), "token@a.example");

    claims["requestReferrer"] = "https://portal.example.org/start";
    claims["userVerification"] = "PREFERRED";
    const auto referred = make(claims)->makeSignedNonceChallenge("page@a.example");
    EXPECT_EQ(referred->originURL()->string(), "https://portal.example.org/start");
    EXPECT_EQ(referred->userVerification(), UserVerificationChallengeRequirement::preferred);
    EXPECT_EQ(referred->loginHint(), "page@a.example");

    // A referrer that is present but cannot be parsed leaves the origin empty; there is no
    // fallback to the issuer as there is when the claim is missing.
    claims["requestReferrer"] = "not a url";
    EXPECT_FALSE(make(claims)->makeSignedNonceChallenge(std::nullopt)->originURL());

    // Answered only through its binding event: resolve calls nothing.
    bool called = false;
    // Both callbacks set the same flag, so a call to either of them would be seen.
    referred->resolve([&](auto) { called = true; }, [&](auto) { called = true; });
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace velk::sdk
