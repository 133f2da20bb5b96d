// The possession-challenge engine, driven by a subclass whose hooks follow a script: which keys a challenge asks
// for, the fall back from the user-verification key to the proof-of-possession key, the consent question the
// user mediation inserts, the second collection of integrations, where the answer is signed, and that every run
// ends in exactly one completion.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/TransactionSigningQueue.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionPossessionChallenge.h"
#include "VelkDeviceSDK/Sources/SignedNonceFirstKeyTags.h"
#include "VelkDeviceSDK/Tests/Transactions/ChallengeTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;
using KeyType = VelkBindJWT::KeyType;
using Kind = DeviceAuthenticatorError::Kind;
using Reason = RemediationStepMessageReasonType;
using Completions = CallRecorder<std::shared_ptr<const HTTPURLResult>, std::optional<DeviceAuthenticatorError>,
                                 std::shared_ptr<AuthenticatorEnrollment>>;

// What the scripted hooks do.
struct Script {
    // make() fills this with a method naming the stored "uv" and "pop" keys. A test that needs
    // another enrollment assigns it after make(), or the default overwrites it.
    std::shared_ptr<AuthenticatorEnrollment> enrollment;
    // When set, the account step completes the run with this error, so no enrollment reaches the
    // context and the remaining steps don't run.
    std::optional<DeviceAuthenticatorError> selectError;
    // Unset and empty differ here: unset leaves the context's requirements alone, so the claims
    // decide, while an empty list is handed over as it is and ends the run with "No key types
    // provided".
    std::optional<std::vector<KeyType>> storedRequirements;
    VelkUserConsentValue consentAnswer = VelkUserConsentValue::approved;
    // Makes the user-verification read complete with neither a key nor an error, a combination the
    // engine still has to turn into a failure.
    bool userVerificationAnswersNothing = false;
};

// One postRemediationMessage() call as the engine made it. The tests count these to tell whether a
// fallback was announced, and read the reason to tell a cancelled prompt from a missing key.
struct Message {
    std::string text;
    Reason reason;
    DeviceAuthenticatorError error;
};

// The hooks answer synchronously from the script and pass the remaining steps back through run(),
// so the base class keeps control of the order of steps. A hook that neither calls run() nor
// completes the context would leave the run without an end.
class ScriptedChallenge : public VelkTransactionPossessionChallengeBase {
public:
    using VelkTransactionPossessionChallengeBase::derivedKeyRequirements;
    using VelkTransactionPossessionChallengeBase::VelkTransactionPossessionChallengeBase;

    Script script;
    // Counts how often the engine reached the consent step, whatever the scripted answer was; 0
    // means the question was skipped.
    int consentSteps = 0;
    std::vector<Message> messages;
    // One entry for each attempt to build the answer, including an attempt whose signing then
    // fails.
    std::vector<bool> signedOnSigningQueue;

protected:
    void handleSelectAccountStep(const ContextRef& context, RemediationRequirements rest) override {
        if (script.selectError) {
            // Completing here without calling run() is what ends the run; doing both would risk a
            // second completion.
            context->complete(std::nullopt, script.selectError, nullptr);
            return;
        }
        context->setEnrollment(script.enrollment);
        // Stored requirements take the place of those derived from the claims, which lets a test
        // set up lists the claims wouldn't give, such as an empty one.
        if (script.storedRequirements) context->setKeyRequirements(script.storedRequirements);
        run(std::move(rest), context);
    }
    void handleUserConsentStep(const ContextRef& context, RemediationRequirements rest) override {
        ++consentSteps;
        // The answer is stored before the run goes on, because the later steps put it into the
        // signed response as the userConsent value. A denial also continues: it is reported to the
        // org and doesn't abort the run.
        context->setUserConsentResponseValue(script.consentAnswer);
        run(std::move(rest), context);
    }
    void handleDeviceSignalsStep(const ContextRef& context, RemediationRequirements rest) override {
        // Passes straight on and sets no device signals on the context.
        run(std::move(rest), context);
    }
    void postRemediationMessage(const std::string& message, Reason reason, const DeviceAuthenticatorError& error,
                                const ContextRef&) override {
        messages.push_back({message, reason, error});
    }
    // Reads the key by its tag and hands it on unsigned. A cancelled or failed fingerprint prompt
    // therefore doesn't show up here but later, when the key signs, so the engine has to handle
    // the fallback at both points.
    void tryReadUserVerificationKey(const std::string& keyTag, std::optional<UserVerificationChallengeRequirement>,
                                    const std::shared_ptr<AuthenticatorEnrollment>&, const IdentityStepClosure&,
                                    KeyCompletion onCompletion) override {
        if (script.userVerificationAnswersNothing) {
            onCompletion(std::nullopt, std::nullopt);
            return;
        }
        // The key signs through the transaction's context, which asks the presence provider then.
        auto key = cryptoManager()->get(CryptoKeyType::privateKey, keyTag, localAuthenticationContext());
        // A tag without a stored key lands here. The text is the same as the one expected for a
        // missing proof-of-possession key, so the text alone doesn't tell which of the two keys
        // was absent.
        if (!key) {
            onCompletion(std::nullopt, DeviceAuthenticatorError::genericError(
                                           "Can't find crypto factor silent key in secure storage"));
            return;
        }
        // The fingerprint reference ends up in the answer's "amr" claim as "fpt". Answers signed
        // with the proof-of-possession key carry an empty list instead.
        onCompletion(KeyData{keyTag, *key, {AuthenticationMethodReference::fingerPrint}, KeyType::userVerification},
                     std::nullopt);
    }
    // This and the next two hooks look at the enrollment's first signed-nonce method, so the key
    // tags and the enrollment id come from the same method. An enrollment without such a method
    // yields nothing, which the engine reports as a missing enrolled key.
    std::optional<std::string> getProofOfPossessionKeyTag(VelkBindJWT::MethodType,
                                                          const AuthenticatorEnrollment& enrollment) override {
        const auto method = firstSignedNonceMethod(enrollment);
        if (!method) return std::nullopt;
        return method->factorData()->proofOfPossessionKeyTag();
    }
    std::optional<std::string> getUserVerificationKeyTag(VelkBindJWT::MethodType,
                                                         const AuthenticatorEnrollment& enrollment) override {
        const auto method = firstSignedNonceMethod(enrollment);
        // Yields nothing in two cases: there is no signed-nonce method, or the method was enrolled
        // without a user-verification key.
        return method ? method->factorData()->userVerificationKeyTag() : std::nullopt;
    }
    std::optional<std::string> getMethodEnrollmentId(const AuthenticatorEnrollment& enrollment) override {
        const auto method = firstSignedNonceMethod(enrollment);
        if (!method) return std::nullopt;
        return method->factorData()->id();
    }
    std::string generateResponseJWT(const VelkBindJWT& challengeRequest, const KeyData& key,
                                    const AuthenticatorEnrollment& enrollment,
                                    const std::optional<DeviceSignals>& deviceSignals, VelkUserConsentValue userConsent,
                                    const std::optional<std::vector<_IntegrationData>>& integrations,
                                    const std::optional<std::vector<_IntegrationData>>& signalProviders) override {
        // Recorded before the base class signs, so that a signing that fails, as after a cancelled
        // prompt, is still counted.
        signedOnSigningQueue.push_back(transactionSigningQueue()->isCurrent());
        return VelkTransactionPossessionChallengeBase::generateResponseJWT(
            challengeRequest, key, enrollment, deviceSignals, userConsent, integrations, signalProviders);
    }
};

// One finished run.
struct Finished {
    // Kept so that a test can pass a temporary to verify() and still read the consent count,
    // messages and signing record afterwards.
    std::shared_ptr<ScriptedChallenge> transaction;
    std::shared_ptr<const HTTPURLResult> result;
    std::optional<DeviceAuthenticatorError> error;
    // Total number of completion calls, where anything but 1 breaks the engine's contract.
    std::size_t completions = 0;
};

class PossessionChallengeTest : public ChallengeTransactionTest {
protected:
    // Stores keys under the two tags enrollmentWith() uses by default. Any other tag, such as
    // "pop-not-in-keychain", names a key that doesn't exist, which is how the tests stage a
    // missing key. GoogleTest builds a new fixture for each test, so this runs once per test.
    PossessionChallengeTest() {
        generateKey(*crypto_, "pop");
        generateKey(*crypto_, "uv", true);
    }

    // Passing std::nullopt for the user-verification tag means the method has no such key at all;
    // passing an unknown tag means it claims one that can't be found. The engine meets these as
    // different cases.
    std::shared_ptr<AuthenticatorEnrollment> enrollmentWith(std::optional<std::string> uvTag = "uv",
                                                            const std::string& popTag = "pop") {
        return makeEnrollment(crypto_, {signedNonceMethod(crypto_, popTag, std::move(uvTag))});
    }

    // Hands over api_ and storage_ as they are at this moment, so a test that replaces either must
    // do so before calling make().
    std::shared_ptr<ScriptedChallenge> make(const Json& claims, std::optional<std::string> stateHandle = std::nullopt) {
        auto transaction = VelkTransactionPossessionChallengeBase::make<ScriptedChallenge>(
            config_, unsignedChallenge(claims), std::move(stateHandle), std::nullopt, std::nullopt, storage_, crypto_,
            signals_, api_, logger_);
        transaction->script.enrollment = enrollmentWith();
        return transaction;
    }

    Finished verify(const std::shared_ptr<ScriptedChallenge>& transaction) {
        Completions completions;
        // Scripted hooks answer everything themselves, so a remediation step reaching the caller
        // means the engine bypassed them.
        transaction->verify([](std::shared_ptr<RemediationStep>) { ADD_FAILURE() << "the script asks nothing"; },
                            completions.callback());
        completions.waitUntilReleased();  // no call can come after this
        auto [result, error, enrollment] = completions.first();
        // The count is read after the wait, so a late second completion is included, while result
        // and error are those of the first.
        return {transaction, result, error, completions.count()};
    }

    // The answer the org received, as claims.
    Json answer() const { return tokenPayload(api_->onlyAnswerToken()); }

    // Tests with several rows replace this for each row, since onlyAnswerToken() is meant for a
    // run that sent one answer.
    std::shared_ptr<RecordingVerifyAPI> api_ = std::make_shared<RecordingVerifyAPI>(logger_);
};

// The userVerification claim wins over keyTypes whenever it is present: "NONE" with
// ["userVerification"] gives just the proof-of-possession key, and "REQUIRED" with
// ["proofOfPossession"] gives both keys, user verification first. An unrecognised value counts
// like "NONE". Without the claim, keyTypes is taken over in its own order, duplicates and unknown
// types included.
TEST_F(PossessionChallengeTest, KeyRequirementsFollowTheUserVerificationClaimThenTheKeyTypes) {
    constexpr auto pop = KeyType::proofOfPossession;
    constexpr auto uv = KeyType::userVerification;
    struct Row {
        std::optional<const char*> userVerification;
        Json keyTypes;
        std::vector<KeyType> expected;
    };
    const std::vector<Row> rows = {
        {"NONE", Json::array({"userVerification"}), {pop}},
        {"DISCOURAGED", Json::array({"userVerification"}), {pop}},
        {"SOMETHING_NEW", Json::array({"userVerification"}), {pop}},
        {"PREFERRED", Json::array(), {uv, pop}},
        {"REQUIRED", Json::array({"proofOfPossession"}), {uv, pop}},
        {std::nullopt, Json::array(), {pop}},
        {std::nullopt, Json::array({"userVerification"}), {uv, pop}},
        {std::nullopt, Json::array({"proofOfPossession", "userVerification"}), {pop, uv}},
        {std::nullopt, Json::array({"userVerification", "userVerification"}), {uv, uv}},
        {std::nullopt, Json::array({"unknown"}), {KeyType::unknown}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.userVerification.value_or("absent") + std::string(" ") + row.keyTypes.dump());
        auto claims = deviceChallengeClaims();
        if (row.userVerification) claims["userVerification"] = *row.userVerification;
        claims["keyTypes"] = row.keyTypes;
        // Checks the derivation directly on the parsed challenge; no run is started, so neither
        // keys nor hooks play a part.
        EXPECT_EQ(ScriptedChallenge::derivedKeyRequirements(*make(claims)->challengeRequestJWT()), row.expected);
    }
}

// Covers both ways the first key can fail: it is absent when read, or its prompt fails when it
// signs. The reason for the failure also decides whether consent is asked before the second key is
// used.
TEST_F(PossessionChallengeTest, UserVerificationFallsBackToTheProofOfPossessionKey) {
    struct Row {
        const char* name;
        // False gives the enrollment a tag with no key behind it, so the read fails before a
        // prompt could appear.
        bool userVerificationKeyStored;
        // Without a value nothing is queued, and the prompt succeeds, as the "verified" row shows.
        std::optional<std::int64_t> presence;  // the outcome of the fingerprint prompt
        std::optional<const char*> userMediation;
        std::optional<Reason> reason;  // of the fallback message; none: no fallback
        int consentSteps;
        const char* userConsent;
        const char* kid;
        Json amr;
    };
    // A cancelled prompt counts as the user's answer: consent isn't asked even when mediation is
    // "REQUIRED", and the org is told "CANCELLED_USER_VERIFICATION". A missing key says nothing
    // about the user, so consent is asked unless mediation is "NONE" or unknown; lowercase "none"
    // is unknown and behaves like "NONE".
    const std::vector<Row> rows = {
        {"verified", true, std::nullopt, std::nullopt, std::nullopt, 0, "APPROVED_USER_VERIFICATION", "uv",
         Json::array({"fpt"})},
        {"cancelled", true, platform::LAErrorUserCancel, std::nullopt, Reason::userVerificationCancelledByUser, 0,
         "CANCELLED_USER_VERIFICATION", "pop", Json::array()},
        {"cancelled, mediation required", true, platform::LAErrorUserCancel, "REQUIRED",
         Reason::userVerificationCancelledByUser, 0, "CANCELLED_USER_VERIFICATION", "pop", Json::array()},
        {"missing, mediation absent", false, std::nullopt, std::nullopt, Reason::userVerificationKeyCorruptedOrMissing,
         1, "DENIED_CONSENT_PROMPT", "pop", Json::array()},
        {"missing, mediation optional", false, std::nullopt, "OPTIONAL", Reason::userVerificationKeyCorruptedOrMissing,
         1, "DENIED_CONSENT_PROMPT", "pop", Json::array()},
        {"missing, mediation required", false, std::nullopt, "REQUIRED", Reason::userVerificationKeyCorruptedOrMissing,
         1, "DENIED_CONSENT_PROMPT", "pop", Json::array()},
        {"missing, mediation none", false, std::nullopt, "NONE", Reason::userVerificationKeyCorruptedOrMissing, 0,
         "NONE", "pop", Json::array()},
        {"missing, mediation unknown", false, std::nullopt, "none", Reason::userVerificationKeyCorruptedOrMissing, 0,
         "NONE", "pop", Json::array()},
        {"failed otherwise", true, platform::LAErrorAuthenticationFailed, "NONE",
         Reason::userVerificationKeyCorruptedOrMissing, 0, "NONE", "pop", Json::array()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto claims = deviceChallengeClaims();
        // "REQUIRED" derives the list user verification, then proof of possession, which gives the
        // engine a second key to fall back to.
        claims["userVerification"] = "REQUIRED";
        if (row.userMediation) claims["userMediation"] = *row.userMediation;
        api_ = std::make_shared<RecordingVerifyAPI>(logger_);  // each row's answer on its own
        auto transaction = make(claims);
        transaction->script.enrollment = enrollmentWith(row.userVerificationKeyStored ? "uv" : "uv-not-in-keychain");
        // Differs from the script's default of approved, so "DENIED_CONSENT_PROMPT" in the answer
        // proves that the scripted value travelled through. It also shows that a denial is still
        // signed and sent without an error.
        transaction->script.consentAnswer = VelkUserConsentValue::denied;
        if (row.presence) presence_->enqueueOutcome(*row.presence);

        const auto run = verify(transaction);
        ASSERT_FALSE(run.error) << run.error->debugDescription();
        EXPECT_EQ(run.completions, 1u);
        if (row.reason) {
            ASSERT_EQ(transaction->messages.size(), 1u);
            // The text is the same for a cancelled prompt and a missing key; only the reason
            // checked next separates them.
            EXPECT_EQ(transaction->messages[0].text,
                      "Failed to sign with key userVerification, falling back to "
                      "proofOfPossession");
            EXPECT_EQ(transaction->messages[0].reason, *row.reason);
        } else {
            EXPECT_TRUE(transaction->messages.empty());
        }
        EXPECT_EQ(transaction->consentSteps, row.consentSteps);
        const auto claimsSent = answer();
        EXPECT_EQ(claimsSent["challengeResponseContext"]["userConsent"], row.userConsent);
        EXPECT_EQ(claimsSent["keyType"], row.kid == std::string("uv") ? "userVerification" : "proofOfPossession");
        EXPECT_EQ(claimsSent["amr"], row.amr);
        // The key id in the token header is the tag of the key that signed, so this confirms the
        // key actually used, beyond the keyType the claims declare.
        EXPECT_EQ(tokenHeader(api_->onlyAnswerToken())["kid"], row.kid);
    }
}

// Matching is exact and case-sensitive: "OPTIONAL" asks, "Optional" doesn't. An absent claim asks
// as well, so leaving it out is not the same as sending "NONE".
TEST_F(PossessionChallengeTest, UserMediationDecidesWhetherConsentIsAskedBeforeTheProofOfPossessionKey) {
    struct Row {
        std::optional<const char*> userMediation;
        int consentSteps;
        const char* userConsent;
    };
    const std::vector<Row> rows = {
        {"OPTIONAL", 1, "APPROVED_CONSENT_PROMPT"},
        {"REQUIRED", 1, "APPROVED_CONSENT_PROMPT"},
        {std::nullopt, 1, "APPROVED_CONSENT_PROMPT"},
        {"NONE", 0, "NONE"},
        {"Optional", 0, "NONE"},  // any other text is unknown
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.userMediation.value_or("absent"));
        auto claims = deviceChallengeClaims();
        if (row.userMediation) claims["userMediation"] = *row.userMediation;
        api_ = std::make_shared<RecordingVerifyAPI>(logger_);
        const auto run = verify(make(claims));
        ASSERT_FALSE(run.error) << run.error->debugDescription();
        EXPECT_EQ(run.transaction->consentSteps, row.consentSteps);
        EXPECT_EQ(answer()["challengeResponseContext"]["userConsent"], row.userConsent);
    }
}

// Each pass collects twice, first integrations and then signal providers. The pass before consent
// takes collections 1 and 2, the pass after it 3 and 4, and the answer must carry the later pair,
// so data gathered before the user answered is replaced.
TEST_F(PossessionChallengeTest, IntegrationsAreCollectedAgainWhenConsentBringsTheRunBack) {
    auto claims = deviceChallengeClaims();
    // The second entry has no name and is dropped, which is why one integration is expected in the
    // answer although two were asked for.
    claims["integrations"] = Json::array({{{"name", "plugin-a"}}, {{"type", "nameless"}}});
    claims["signalProviders"] = Json::array({{{"name", "plugin-b"}}});
    const auto run = verify(make(claims));  // mediation absent: consent, then a second pass
    ASSERT_FALSE(run.error) << run.error->debugDescription();
    EXPECT_EQ(run.transaction->consentSteps, 1);
    // Two passes times two kinds of collection. A count of 2 would mean that the second pass
    // reused the first one's data.
    EXPECT_EQ(signals_->collections(), 4);
    const auto sent = answer();
    ASSERT_EQ(sent["integrations"].size(), 1u);
    EXPECT_EQ(sent["integrations"][0]["signal"], "collection-3");
    EXPECT_EQ(sent["signalProviders"][0]["signal"], "collection-4");
}

TEST_F(PossessionChallengeTest, EveryAnswerIsSignedOnTheSigningQueue) {
    auto claims = deviceChallengeClaims();
    claims["userVerification"] = "REQUIRED";
    // The prompt is answered when the key signs, so the cancellation strikes inside the first
    // attempt to build the answer and the fallback makes a second.
    presence_->enqueueOutcome(platform::LAErrorUserCancel);  // two signings: the failed one and the fallback
    const auto run = verify(make(claims));
    ASSERT_FALSE(run.error) << run.error->debugDescription();
    // Comparing the whole list checks the number of attempts along with the queue each one ran on.
    EXPECT_EQ(run.transaction->signedOnSigningQueue, (std::vector<bool>{true, true}));
}

// Failures are staged at different depths, from the account step to the org's reply. Wherever the
// run stops, the caller must hear of it once, with an error of the expected kind.
TEST_F(PossessionChallengeTest, EveryFailureEndsTheRunWithExactlyOneCompletion) {
    struct Row {
        const char* name;
        // Runs before the transaction exists, so it can change the claims, the script and also the
        // fixture's storage_ and api_.
        std::function<void(Json& claims, Script& script)> arrange;
        Kind kind;
        std::string text;  // the message, or "" for errors without one
        // Fallback messages posted before the failure. A 1 means that the engine moved on to the
        // second key and failed there too.
        std::size_t messages;
    };
    const std::vector<Row> rows = {
        {"no key types", [](Json&, Script& script) { script.storedRequirements = std::vector<KeyType>{}; },
         Kind::internalError, "No key types provided", 0},
        {"an unknown key type", [](Json& claims, Script&) { claims["keyTypes"] = Json::array({"unknown"}); },
         Kind::internalError, "Unknown key type provided by the server", 0},
        {"no signed-nonce method",
         [this](Json& claims, Script& script) {
             // Switches the consent step off, so the run goes directly to looking up the key.
             claims["userMediation"] = "NONE";
             script.enrollment = makeEnrollment(crypto_, {});
         },
         Kind::genericError, "Can't find enrolled proof of possession key in enrollment object", 0},
        {"no user-verification tag, then no proof-of-possession key",
         [this](Json& claims, Script& script) {
             claims["userMediation"] = "NONE";
             claims["userVerification"] = "PREFERRED";
             // "PREFERRED" asks for both keys. The absent user-verification tag triggers the
             // fallback and its one message, then the proof-of-possession tag finds no key, and
             // that last error is the one reported.
             script.enrollment = enrollmentWith(std::nullopt, "pop-not-in-keychain");
         },
         Kind::genericError, "Can't find crypto factor silent key in secure storage", 1},
        {"the user-verification read answers nothing",
         [](Json&, Script& script) {
             // With a single requirement there is nothing to fall back to, so the empty answer
             // ends the run without a message.
             script.storedRequirements = std::vector<KeyType>{KeyType::userVerification};
             script.userVerificationAnswersNothing = true;
         },
         Kind::internalError, "Can't find encryption keys", 0},
        {"consent first, then the only key is missing: no fallback",
         [this](Json& claims, Script& script) {
             claims["keyTypes"] = Json::array({"proofOfPossession", "userVerification"});
             claims["userMediation"] = "OPTIONAL";
             // The "uv" key exists and is listed second, yet the run ends without a message: after
             // consent, a missing proof-of-possession key doesn't lead on to the user-verification
             // key.
             script.enrollment = enrollmentWith("uv", "pop-not-in-keychain");
         },
         Kind::genericError, "Can't find crypto factor silent key in secure storage", 0},
        {"no device enrollment for the org",
         [this](Json& claims, Script&) {
             claims["userMediation"] = "NONE";
             storage_ = std::make_shared<ChallengeStorage>();
         },
         Kind::storageError, "", 0},
        {"the account step fails",
         [](Json&, Script& script) {
             script.selectError = DeviceAuthenticatorError::genericError("Operation cancelled");
         },
         Kind::genericError, "Operation cancelled", 0},
        {"the org refuses the answer",
         [this](Json& claims, Script&) {
             claims["userMediation"] = "NONE";
             api_->status = 403;
         },
         Kind::serverAPIError, "", 0},
    };
    // One row swaps the fixture's storage for a new one, so the original is kept here and put back
    // at the start of each row. Otherwise the rows after it would fail for want of a device
    // enrollment.
    const auto storage = storage_;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        storage_ = storage;
        // Has to come before arrange(), which may set a status on it; a fresh object also keeps
        // the 403 from reaching another row.
        api_ = std::make_shared<RecordingVerifyAPI>(logger_);
        auto claims = deviceChallengeClaims();
        Script script;
        // Needed because assigning the whole script below discards the enrollment that make() put
        // in.
        script.enrollment = enrollmentWith();
        row.arrange(claims, script);
        auto transaction = make(claims);
        transaction->script = script;

        const auto run = verify(transaction);
        EXPECT_EQ(run.completions, 1u);
        // Stops the test here, since the checks that follow dereference the error.
        ASSERT_TRUE(run.error);
        EXPECT_EQ(run.error->kind(), row.kind) << run.error->debugDescription();
        if (!row.text.empty()) {
            EXPECT_EQ(run.error->message(), row.text);
        }
        EXPECT_EQ(transaction->messages.size(), row.messages);
        // Only the org's refusal comes with the exchange.
        EXPECT_EQ(run.result != nullptr, row.kind == Kind::serverAPIError);
    }
}

// Three limits on what reaches the log: info level gets status and size, debug level gets the
// beginning of the body, and the signed token appears at no level.
TEST_F(PossessionChallengeTest, TheOrgsAnswerIsLoggedByStatusAndLengthWithItsBodyOnlyAtDebugLevel) {
    auto claims = deviceChallengeClaims();
    // Without a consent step the run makes one pass, so each message is expected once.
    claims["userMediation"] = "NONE";
    // The length works out as 10 characters before the filler, 3000 of filler and 2 after it:
    // 3012, the number expected in the info message. It is also well above the 1024 logged at
    // debug level, so the cut is visible.
    api_->answerBody = "{\"state\":\"" + std::string(3000, 's') + "\"}";
    ASSERT_FALSE(verify(make(claims)).error);

    const auto logged = [&](velk::logger::VelkLoggerLogLevel level) {
        std::vector<std::string> messages;
        for (const auto& entry : logger_->entries(level)) {
            // Other parts of the run may log under their own event names; filtering lets the lists
            // below be compared exactly. An entry without a message still counts, as an empty
            // string.
            if (entry.eventName == "Verify challenge transaction") messages.push_back(entry.message.value_or(""));
        }
        return messages;
    };
    EXPECT_EQ(logged(velk::logger::VelkLoggerLogLevel::info),
              (std::vector<std::string>{"Handling verify challenge transaction",
                                        "Verify challenge response - status 200, 3012 bytes"}));
    const auto debug = logged(velk::logger::VelkLoggerLogLevel::debug);
    ASSERT_EQ(debug.size(), 1u);
    // The body is cut after its first 1024 characters, here the 10 leading ones and 1014 of the
    // filler, with nothing appended to mark the cut.
    EXPECT_EQ(debug[0], "Verify challenge response - " + api_->answerBody.substr(0, 1024));
    // The answer token itself is never logged.
    for (const auto& entry : logger_->entries()) {
        EXPECT_EQ(entry.message.value_or("").find(api_->onlyAnswerToken()), std::string::npos);
    }
}

}  // namespace
}  // namespace velk::sdk
