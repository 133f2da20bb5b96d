// Push and pull challenges against the fake org: challenges the org minted with PyJWT under its own RSA key are
// answered, and the org checks each ES256 answer with PyJWT against the key registered for it; pending lists the
// org serves are pulled through the enrollment. What reaches the org is read from its records.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/SuiteResource.h"
#include "Platform/HttpSession.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkEnrollmentTransactionFactory.h"
#include "VelkDeviceSDK/Tests/Transactions/FakeOrgChallengeTest.h"
#include "VelkDeviceSDK/Tests/Push/PushTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;
using Kind = DeviceAuthenticatorError::Kind;
using ChallengesResult =
    platform::Result<std::vector<std::shared_ptr<PushChallengeProtocol>>, DeviceAuthenticatorError>;

// The registered keys, the minted claims and the enrollment object all use this id. They have to
// agree, or the org could not match an answer to its key.
constexpr const char* kPushEnrollment = "aen-push-1";
constexpr const char* kPullToken = "pull-access-token";

// Ties the two ends of a push together. The device side signs with keys held in crypto_, while the
// org is given the same keys as JWKs and checks the answers by itself.
class PushFakeOrgTest : public FakeOrgChallengeTest<PushFakeOrgTest> {
public:
    // The Bearer entry has to equal kPullToken, which pull() sends. With any other token a pull
    // ends in serverAPIError, as the last part of PullFailuresReachTheCallerOnce shows.
    static constexpr const char* kOrgConfiguration =
        R"({"orgId": "00o-fake-org", "tokens": {"Bearer": "pull-access-token"}, "authenticators": {},
            "appAuthenticatorConfiguration": {}})";

protected:
    // The base set-up runs first because the calls below already talk to the org. Recording starts
    // last, after the set-up's own control calls.
    void SetUp() override {
        FakeOrgChallengeTest::SetUp();
        // Each test's keys have tags of their own, so the org's registry finds this test's keys first.
        popTag_ = "pop-" + tagSuffix();
        uvTag_ = "uv-" + tagSuffix();
        // Both keys go under one enrollment. The org reports the signing key as kid, which equals
        // the tag, so a test can tell a proof of possession signature from a user verification
        // one.
        control("POST", "/test/keys",
                Json{{"enrollmentId", kPushEnrollment},
                     {"keys", Json::array({Json::parse(jwkJson(generateKey(*crypto_, popTag_))),
                                           Json::parse(jwkJson(generateKey(*crypto_, uvTag_, true)))})}});
        // Starts each test with an empty pending list, whatever was served before.
        control("POST", "/test/pending", Json{{"json", Json::array()}});
        startRecording();
    }

    // The enrollment of the org with a push method (its pending link at the org, unless told otherwise) or none.
    std::shared_ptr<AuthenticatorEnrollment> enrollment(bool withPushMethod = true,
                                                        std::optional<std::string> pendingLink = std::nullopt) {
        AuthenticatorEnrollment::Factors factors;
        // Without this factor the enrollment has no pending link at all, which is one of the two
        // ways a pull can fail before sending.
        if (withPushMethod) {
            VelkFactorMetadataPush::Links links;
            links.pendingLink = pendingLink.value_or(org_->base() + "/idp/authenticators/" + kPushEnrollment +
                                                     "/methods/pfm-1/pending");
            // The factor names its keys by tag only. The keys themselves were generated in crypto_
            // by SetUp, so the tags must be the ones of the running test.
            factors.push_back(std::make_shared<VelkFactorPush>(
                std::make_shared<VelkFactorMetadataPush>("pfm-1", popTag_, uvTag_, links, std::nullopt), crypto_,
                nullptr, nullptr));
        }
        return std::make_shared<AuthenticatorEnrollment>(
            Organization{kFakeOrgId, *platform::Url::parse(org_->base())}, User{"00u-user", "user@example.test"},
            kPushEnrollment, "guo-device", std::nullopt, platform::Date(1714566896), std::move(factors), crypto_, api_,
            storage_, config_, logger_, std::make_shared<VelkEnrollmentTransactionFactory>());
    }

    // A push challenge minted by the org with the given claims set.
    Json mint(const Json& claims) const {
        // These are defaults: a claim passed in replaces the one of the same name and leaves the
        // others. With {{"method", "signed_nonce"}} the method changes, while the enrollment id
        // and the context stay.
        Json all{{"method", "push"},
                 {"authenticatorEnrollmentId", kPushEnrollment},
                 {"challengeContext", Json{{"transactionType", "LOGIN"}}}};
        // A call of mint({}) passes a null Json, not an empty object, and update throws on null.
        if (claims.is_object()) all.update(claims);
        return control("POST", "/test/challenges", {{"claims", all}, {"typ", PushChallenge::kPushBindJWTType}});
    }

    // Does by hand what the manager does for a notification: parse, attach an enrollment, set the
    // answer. The context is dereferenced unchecked, so the minted token must have an object
    // there, as the defaults of mint provide.
    std::shared_ptr<PushChallenge> challenge(const std::string& token, PushChallengeUserResponse response) {
        auto parsed = PushChallenge::parse(pushPayload(token), 60, true, kGroupA, logger_);
        auto made = std::make_shared<PushChallenge>(parsed, *PushChallenge::challengeContextOf(*parsed), storage_,
                                                    config_, crypto_, signals_, api_, logger_, 60);
        // Must come before resolve; without an enrollment the transaction stops with "Invalid
        // enrollment object".
        made->setEnrollment(enrollment());
        made->setUserResponse(response);
        return made;
    }

    // Resolves the challenge, answering each step with `answer`; the outcome once it has come.
    std::optional<DeviceAuthenticatorError> resolve(const std::shared_ptr<PushChallenge>& challenge,
                                                    std::function<void(std::shared_ptr<RemediationStep>)> answer) {
        CallRecorder<std::optional<DeviceAuthenticatorError>> completions;
        challenge->resolve(
            [this, answer](std::shared_ptr<RemediationStep> step) {
                // Kept before it is answered, so the step is counted even if the answer ends the
                // transaction. The list is not emptied here; a test that resolves more than once
                // clears it between rows.
                steps_.push_back(step);
                answer(step);
            },
            completions.callback());
        // The recorder lives on this stack frame, so the helper must not return while the callback
        // is still held elsewhere.
        completions.waitUntilReleased();
        EXPECT_EQ(completions.count(), 1u);
        return std::get<0>(completions.first());
    }


    // Returns the list or the error just as the caller of the enrollment would get it. It suits
    // pulls that send kPullToken; another token needs a direct call.
    ChallengesResult pull(const std::shared_ptr<AuthenticatorEnrollment>& enrollment) {
        CallRecorder<ChallengesResult> completions;
        enrollment->retrievePushChallenges(AuthToken::bearer(kPullToken), 60, completions.callback());
        completions.waitUntilReleased();
        EXPECT_EQ(completions.count(), 1u);
        return std::get<0>(completions.first());
    }

    // Counts whole messages that are equal, over everything logged since the last clear.
    std::size_t logCount(const std::string& message) const {
        std::size_t count = 0;
        for (const auto& entry : logger_->entries()) count += entry.message == message ? 1 : 0;
        return count;
    }

    std::string popTag_;
    std::string uvTag_;
    // The steps of all resolve calls since the last clear. An empty list proves that the user was
    // asked nothing.
    std::vector<std::shared_ptr<RemediationStep>> steps_;
};

// --- Answers ------------------------------------------------------------------------------------------------------

TEST_F(PushFakeOrgTest, AnAnswerFromTheNotificationChoosesTheKeyAndIsVerifiedByTheOrg) {
    struct Row {
        const char* name;
        PushChallengeUserResponse response;
        const char* userConsent;
        bool signedWithUserVerificationKey;
    };
    // The challenge requires user verification, yet only an approval is signed with the user
    // verification key. A denial uses the proof of possession key, so the user need not verify to
    // say no.
    const std::vector<Row> rows = {
        {"approved", PushChallengeUserResponse::userApproved, "APPROVED_USER_VERIFICATION", true},
        {"denied", PushChallengeUserResponse::userDenied, "DENIED_CONSENT_PROMPT", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        steps_.clear();
        const auto minted = mint({{"userVerification", "REQUIRED"}});
        // The handler would let any step go on, so an unexpected question does not hang the test
        // but shows up in steps_ below.
        const auto error = resolve(challenge(minted["token"], row.response), [](auto step) { step->process(); });
        ASSERT_FALSE(error) << error->debugDescription();
        EXPECT_TRUE(steps_.empty());  // the answer was known: no consent question

        // The org's own verdict on the last answer it received, so the signature is judged by code
        // other than the SDK's.
        const auto verification = lastVerification();
        EXPECT_TRUE(verification["ok"]) << verification.dump();
        EXPECT_EQ(verification["kid"], row.signedWithUserVerificationKey ? uvTag_ : popTag_);
        // The answer carries the id of the challenge it belongs to, which keeps it from standing
        // for another transaction.
        EXPECT_EQ(verification["claims"]["tx"], minted["claims"]["transactionId"]);
        EXPECT_EQ(verification["claims"]["challengeResponseContext"]["userConsent"], row.userConsent);
        EXPECT_EQ(verification["bodyMembers"], Json::array({"method", "challengeResponse"}));
    }
    // Two rows, two requests: each answer was sent once.
    const auto exchanges = exchangesFrom("/idp/authenticators/challenge/verify");
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(Json::parse(exchanges[0].body)["method"], "push");
}

TEST_F(PushFakeOrgTest, AnUnansweredPushAsksForConsentOnceAndCollectsTheIntegrationsAgain) {
    struct Row {
        const char* name;
        std::function<void(const std::shared_ptr<RemediationStepUserConsent>&)> answer;
        PushChallengeUserResponse response;
        const char* userConsent;
    };
    // No user verification is asked for, so an approval is reported as a consent prompt and signed
    // with the proof of possession key. Going on without an answer counts as userDenied on the
    // device, but the org is told "NONE", not a denial.
    const std::vector<Row> rows = {
        {"approved", [](const auto& step) { step->provide(UserConsentResponse::approved); },
         PushChallengeUserResponse::userApproved, "APPROVED_CONSENT_PROMPT"},
        {"left to its default", [](const auto& step) { step->process(); }, PushChallengeUserResponse::userDenied,
         "NONE"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        steps_.clear();
        // The counter runs on over both rows, so only the difference belongs to this one.
        const int collectionsBefore = signals_->collections();
        auto push = challenge(mint({{"integrations", Json::array({Json{{"name", "com.example.agent"}}})}})["token"],
                              PushChallengeUserResponse::userNotResponded);
        const auto error = resolve(push, [&](auto step) {
            auto consent = std::dynamic_pointer_cast<RemediationStepUserConsent>(step);
            ASSERT_TRUE(consent);
            // The cast brings both sides to the same pointer type; the step must refer to this
            // very challenge object.
            EXPECT_EQ(consent->challenge(), std::static_pointer_cast<ChallengeProtocol>(push));
            row.answer(consent);
        });
        ASSERT_FALSE(error) << error->debugDescription();
        EXPECT_EQ(steps_.size(), 1u);
        // One resolve collects twice when the challenge names integrations and the user had to be
        // asked.
        EXPECT_EQ(signals_->collections() - collectionsBefore, 2);
        // The answer given to the step is written back to the challenge.
        EXPECT_EQ(push->userResponse(), row.response);

        const auto verification = lastVerification();
        EXPECT_TRUE(verification["ok"]) << verification.dump();
        EXPECT_EQ(verification["kid"], popTag_);
        EXPECT_EQ(verification["claims"]["challengeResponseContext"]["userConsent"], row.userConsent);
    }
}

// The token type is still that of a push, so parsing accepts it. The mismatch is found when a key
// is sought: the enrollment has a push factor only, and none for signed_nonce.
TEST_F(PushFakeOrgTest, ASignedNonceChallengeAnsweredAsAPushFindsNoKeyAndSendsNothing) {
    const auto error =
        resolve(challenge(mint({{"method", "signed_nonce"}})["token"], PushChallengeUserResponse::userApproved),
                [](auto step) { step->process(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Can't find enrolled proof of possession key in enrollment object");
    EXPECT_EQ(logCount("Unexpected factor - signed_nonce"), 1u);
    EXPECT_TRUE(exchangesFrom("/idp/authenticators/challenge/verify").empty());
}

TEST_F(PushFakeOrgTest, APushTheOrgDidNotSignIsRefusedBeforeAnythingIsSent) {
    std::string token = mint({})["token"];
    // Keeps everything up to and including the last dot and replaces the signature, so "aa.bb.cc"
    // would become "aa.bb." and the new text. The header and claims are still the org's own, which
    // leaves the signature as the only thing wrong.
    token = token.substr(0, token.rfind('.') + 1) + "c2lnbmVkIGJ5IG5vYm9keQ";
    const auto error =
        resolve(challenge(token, PushChallengeUserResponse::userApproved), [](auto step) { step->process(); });
    ASSERT_TRUE(error);
    // The helper could still parse this token, so the bad signature is noticed in resolve and
    // arrives as an error, not as an exception.
    EXPECT_EQ(error->kind(), Kind::securityError) << error->debugDescription();
    EXPECT_TRUE(exchangesFrom("/idp/authenticators/challenge/verify").empty());
}

// --- Pulls --------------------------------------------------------------------------------------------------------

TEST_F(PushFakeOrgTest, APullTurnsTheOrgsPendingListIntoChallengesInOrderSkippingBadEntries) {
    const auto first = mint({});
    const auto third = mint({});
    // The middle entry has a good token and only a wrong version, so its version alone makes it
    // bad. The third uses the prefixed keys, which a pull must accept just as a notification does.
    control("POST", "/test/pending",
            Json{{"json", Json::array({Json{{"payloadVersion", "KPZv1"}, {"challenge", first["token"]}},
                                       Json{{"payloadVersion", "KPZv2"}, {"challenge", mint({})["token"]}},
                                       Json{{"velk.payloadVersion", "KPZv1"}, {"velk.challenge", third["token"]}}})}});
    // Held in a variable because the pulled challenges are later compared with this same object.
    const auto pulling = enrollment();
    const auto result = pull(pulling);
    ASSERT_FALSE(result.ifError()) << result.ifError()->debugDescription();
    const auto& challenges = result.value();
    // One bad entry does not fail the pull; it is left out and the others keep the order of the
    // list.
    ASSERT_EQ(challenges.size(), 2u);
    EXPECT_EQ(challenges[0]->transactionId(), first["claims"]["transactionId"]);
    EXPECT_EQ(challenges[1]->transactionId(), third["claims"]["transactionId"]);
    for (const auto& pulled : challenges) {
        EXPECT_EQ(pulled->userResponse(), PushChallengeUserResponse::userNotResponded);
        EXPECT_EQ(std::dynamic_pointer_cast<PushChallenge>(pulled)->enrollment(), pulling);
    }
    // The skipped entry leaves both messages, once each, and the two good entries leave neither.
    EXPECT_EQ(logCount("Failed to parse JWT. Payload is invalid or expired"), 1u);
    EXPECT_EQ(logCount("Push notification has unsupported payload version"), 1u);

    // The whole list comes with a single request; no entry causes one of its own.
    const auto requests = exchangesFrom("/idp/authenticators/");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kPullToken);
}

// The enrollment is not given signals_, unlike the challenges built by challenge(). For each of
// the two integrations the answer then holds a record saying that the plugins are not initialized,
// and the org still accepts the answer.
TEST_F(PushFakeOrgTest, APulledChallengeIsAnsweredWithNotInitialisedIntegrationRecords) {
    control(
        "POST", "/test/pending",
        Json{{"json",
              Json::array({Json{
                  {"payloadVersion", "KPZv1"},
                  {"challenge",
                   mint({{"integrations", Json::array({Json{{"name", "a"}}, Json{{"name", "b"}}})}})["token"]}}})}});
    const auto result = pull(enrollment());
    ASSERT_EQ(result.value().size(), 1u);
    // The helper resolve() takes the concrete type, while the pull hands out the protocol.
    auto pulled = std::dynamic_pointer_cast<PushChallenge>(result.value().front());
    pulled->setUserResponse(PushChallengeUserResponse::userApproved);
    logger_->clear();
    const auto error = resolve(pulled, [](auto step) { step->process(); });
    ASSERT_FALSE(error) << error->debugDescription();
    const auto verification = lastVerification();
    EXPECT_TRUE(verification["ok"]) << verification.dump();
    ASSERT_EQ(verification["claims"]["integrations"].size(), 2u) << verification.dump();
    EXPECT_NE(verification["claims"]["integrations"][0].dump().find("signal plugins not yet initialized"),
              std::string::npos)
        << verification.dump();
}

// Only a payload that is no list of objects fails the pull as a whole. An empty list is a success
// with no challenges, and an object with a bad version is merely skipped, as the test above shows.
TEST_F(PushFakeOrgTest, PullFailuresReachTheCallerOnce) {
    struct Row {
        const char* name;
        // An empty message marks the row that must succeed, and its kind is then never read.
        Json pending;  // what the org serves
        Kind kind;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"an empty list", Json{{"json", Json::array()}}, Kind::genericError, ""},
        {"an object", Json{{"json", Json::object()}}, Kind::genericError, "Failed to decode server payload"},
        {"a list of texts", Json{{"json", Json::array({"KPZv1"})}}, Kind::genericError,
         "Failed to decode server payload"},
        {"no JSON", Json{{"text", "<html>"}}, Kind::genericError, "Failed to decode server payload"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        control("POST", "/test/pending", row.pending);
        const auto result = pull(enrollment());
        if (row.message.empty()) {
            ASSERT_FALSE(result.ifError()) << result.ifError()->debugDescription();
            EXPECT_TRUE(result.value().empty());
            continue;
        }
        ASSERT_TRUE(result.ifError());
        EXPECT_EQ(result.ifError()->kind(), row.kind);
        EXPECT_EQ(result.ifError()->message(), row.message);
    }

    // A token the org does not know: the server API's error.
    CallRecorder<ChallengesResult> refused;
    // Calls the enrollment directly because pull() always sends the token the org knows.
    enrollment()->retrievePushChallenges(AuthToken::bearer("not-the-token"), 60, refused.callback());
    refused.waitUntilReleased();
    ASSERT_EQ(refused.count(), 1u);
    EXPECT_EQ(std::get<0>(refused.first()).ifError()->kind(), Kind::serverAPIError);
}

// Both enrollments lack a usable link: one has no push factor, the other has a link text that
// forms no URL. They end in the same error.
TEST_F(PushFakeOrgTest, WithoutAPendingLinkAPullFailsAtOnceOnTheCallersThread) {
    for (const auto& pulling : {enrollment(false), enrollment(true, "not a link")}) {
        // The prefix "/" takes in every recorded path, so the equal count at the end shows that no
        // request at all went out.
        const auto requestsBefore = exchangesFrom("/").size();
        CallRecorder<ChallengesResult> completions;
        pulling->retrievePushChallenges(AuthToken::bearer(kPullToken), 60, completions.callback());
        ASSERT_EQ(completions.count(), 1u);  // before the call returned
        const auto result = std::get<0>(completions.first());
        ASSERT_TRUE(result.ifError());
        EXPECT_EQ(result.ifError()->message(), "Failed to read update push token url");
        EXPECT_EQ(exchangesFrom("/").size(), requestsBefore);
    }
}

}  // namespace
}  // namespace velk::sdk
