// The authenticators managers against the fake org: what a refused delete leaves on the device, what a refused
// update records and rolls back, what a sign-in challenge records or hands back and the order of its questions,
// and that every operation completes exactly once.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Tests/Facade/FacadeTestSupport.h"
#include "VelkDeviceSDK/Tests/Transactions/ChallengeTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;
using Code = ServerErrorCode::Kind;

// Drives the managers through a facade wired to a fake org. A test usually queues the org's next
// refusal with refuseNext, runs one operation, then compares what the caller got with the requests
// sent and with what the store still holds. onlyOutcome turns an operation's completion into plain
// values, so the tests read as straight-line code. Reading newExchanges consumes the exchanges, so
// where a test calls it decides which requests a later check sees. The challenge fixture further
// down extends this one and lets a ScriptedApplication answer the questions the SDK asks.
class AuthenticatorsManagerTest : public FakeOrgFacadeTest {
protected:
    // Runs the manager's delete with the access token; the outcome of its one completion.
    std::optional<DeviceAuthenticatorError> deleteWithToken(
        const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) {
        return std::get<0>(onlyOutcome<std::optional<DeviceAuthenticatorError>>(
            [&](auto done) { facade_->authenticatorsManager()->deleteEnrollment(enrollment, kAccessToken, done); }));
    }
};

// Each row enrolls anew, because a row that ends in a local removal leaves nothing for the next
// row to delete.
TEST_F(AuthenticatorsManagerTest, ARefusedDeleteRemovesLocallyOnlyWhenTheOrgNoLongerCountsTheEnrollment) {
    struct Case {
        // The code also picks the HTTP status of the refusal; a row without one is answered with a
        // plain 500.
        std::optional<ServerErrorCode> code;  // none: an answer without an error body
        bool removedLocally;
    };
    // The first seven rows end in a local removal and the last six keep the enrollment. Suspension
    // counts like deletion here, and enrollmentNotFound removes while resourceNotFound does not,
    // so the decision hangs on the exact code and not on a general "not found".
    const std::vector<Case> cases = {
        {Code::enrollmentDeleted, true},
        {Code::userDeleted, true},
        {Code::deviceDeleted, true},
        {Code::enrollmentSuspended, true},
        {Code::deviceSuspended, true},
        {Code::userSuspended, true},
        {Code::enrollmentNotFound, true},
        {Code::phishingAttemptDetected, false},
        {Code::resourceNotFound, false},
        {Code::biometricKeyEnrollmentComplianceError, false},
        {Code::invalidToken, false},
        {ServerErrorCode::unknown("E0000999"), false},
        {std::nullopt, false},
    };
    for (const auto& testCase : cases) {
        const std::string name = testCase.code ? testCase.code->rawValue() : "no error body";
        const auto enrollment = enroll();
        refuseNext("DELETE", "/idp/authenticators/", testCase.code ? testCase.code->expectedStatusCode() : 500,
                   testCase.code ? std::optional<std::string>(testCase.code->rawValue()) : std::nullopt);

        const auto error = deleteWithToken(enrollment);

        // Exactly one exchange also shows that a refused delete is not sent a second time.
        const auto exchanges = newExchanges();
        // A fatal check, since the next lines index the first exchange. It ends the whole test at
        // the first bad row, and the name in the message tells which row that was.
        ASSERT_EQ(exchanges.size(), 1u) << name;
        EXPECT_EQ(exchanges[0].method, "DELETE") << name;
        EXPECT_EQ(exchanges[0].header("Authorization"), std::string("Bearer ") + kAccessToken) << name;
        if (testCase.removedLocally) {
            // The caller sees success although the org refused: once the enrollment is gone
            // locally there is nothing left to report.
            EXPECT_FALSE(error) << name << ": " << printed(error);
            EXPECT_EQ(stored(enrollment->enrollmentId()), nullptr) << name;
            EXPECT_TRUE(
                logger_->contains(VelkLoggerLogLevel::warning, "Device deleted on server",
                                  "Device was deleted on server side, deleting enrollment locally, status - " + name))
                << name;
        } else {
            // The error is dereferenced on the next line, so its absence has to stop the test
            // here.
            ASSERT_TRUE(error) << name;
            EXPECT_EQ(error->kind(), DeviceAuthenticatorError::Kind::serverAPIError) << name;
            EXPECT_NE(stored(enrollment->enrollmentId()), nullptr) << name << " stays on the device";
        }
        // Checked for both outcomes: the failure is logged as an error even when the local removal
        // turns it into success for the caller.
        EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::error, "Delete flow failed")) << name;
    }
}

// The type of the enrollment is checked before any request is built, so a foreign object costs no
// network traffic and gives a plain message instead of a server error.
TEST_F(AuthenticatorsManagerTest, DeletingAnotherKindOfEnrollmentSendsNothing) {
    const auto error = deleteWithToken(std::make_shared<ForeignEnrollment>());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Invalid object type");
    EXPECT_TRUE(newExchanges().empty());
}

TEST_F(AuthenticatorsManagerTest, ARefusedUpdateRecordsTheCodeOnTheEnrollmentAndRollsItsKeysBack) {
    const auto enrollment = enroll();
    // Taken after enrolling and before the update, so the comparison at the end covers just the
    // keys the update adds.
    const auto keysBefore = keyTags();
    // The path stops before the enrollment id, which the real request appends, so the refusal has
    // to match the beginning of the target.
    refuseNext("PUT", "/idp/authenticators/", 400, "E0000180");

    auto [result] = onlyOutcome<VelkAuthenticator::EnrollmentResult>([&](auto done) {
        facade_->turnOnUserVerification(enrollment, {}, kAccessToken, DeviceSignals("Test machine"), done);
    });

    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.error().kind(), DeviceAuthenticatorError::Kind::serverAPIError);
    const auto exchanges = newExchanges();
    // Only the last exchange is pinned to the PUT; the update may send other requests ahead of it.
    ASSERT_FALSE(exchanges.empty());
    EXPECT_EQ(exchanges.back().method, "PUT");
    // Recorded on the object the caller holds and in the store.
    EXPECT_EQ(enrollment->state(), EnrollmentState::suspended);
    // Read again from the store, because the caller's object alone would not show that the code
    // was persisted.
    const auto reread = stored(enrollment->enrollmentId());
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->serverError(), ServerErrorCode(Code::enrollmentSuspended));
    // The refused update must not leave the enrollment claiming a user-verification key that the
    // rollback has deleted.
    EXPECT_FALSE(reread->userVerificationEnabled());
    EXPECT_EQ(keyTags(), keysBefore) << "the keys the update made are gone, the enrollment's own stay";

    // A later update that the org accepts clears the code.
    auto [accepted] = onlyOutcome<VelkAuthenticator::EnrollmentResult>([&](auto done) {
        facade_->turnOnUserVerification(enrollment, {}, kAccessToken, DeviceSignals("Test machine"), done);
    });
    // The text after the assertion is evaluated only when it fails, so error() is not called on a
    // successful result.
    ASSERT_FALSE(accepted.isFailure()) << accepted.error().debugDescription();
    EXPECT_EQ(stored(enrollment->enrollmentId())->serverError(), std::nullopt);
}

class DeviceChallengeManagerTest : public AuthenticatorsManagerTest {
protected:
    // A challenge through the loopback event's entry: the error of its one completion.
    std::optional<DeviceAuthenticatorError> postedChallenge(const std::string& challenge, ScriptedApplication& app) {
        // Index 1 is the error; index 0 holds the HTTP response, which these tests do not look at.
        return std::get<1>(
            onlyOutcome<std::shared_ptr<const HTTPURLResult>, std::optional<DeviceAuthenticatorError>>([&](auto done) {
                facade_->authenticatorsManager()->loopbackChallengeClosure(challenge, std::nullopt, std::nullopt,
                                                                           std::nullopt, app.onIdentityStep(), done);
            }));
    }

    // A challenge through the credential event's entry: the token and the error of its one completion.
    std::pair<std::optional<std::string>, std::optional<DeviceAuthenticatorError>> returnedChallenge(
        const std::string& challenge, ScriptedApplication& app) {
        // The completion carries three values, and the returned pair keeps the token and the
        // error.
        auto [token, error, enrollment] =
            onlyOutcome<std::optional<std::string>, std::optional<DeviceAuthenticatorError>,
                        std::shared_ptr<AuthenticatorEnrollment>>([&](auto done) {
                facade_->authenticatorsManager()->ssoCredentialChallengeClosure(challenge, std::nullopt, std::nullopt,
                                                                                app.onIdentityStep(), done);
            });
        return {token, error};
    }

    // A challenge whose login hint names nobody on this device, so the application is asked for the account.
    std::string challengeAskingForTheAccount() { return mintChallenge({{"loginHint", "someone.else@example.test"}}); }

    // Reading consumes every new exchange, the filtered-out ones too, so a test that needs other
    // requests must read them before calling this.
    std::vector<Exchange> verifications() {
        std::vector<Exchange> found;
        for (const auto& exchange : newExchanges()) {
            // rfind with position 0 is a prefix test, so a target that continues after the path
            // still counts.
            if (exchange.target.rfind("/idp/authenticators/challenge/verify", 0) == 0) found.push_back(exchange);
        }
        return found;
    }
};

// Two rounds on one enrollment: the refused answer stores the suspended code, and the accepted one
// must clear it again. The second round would prove nothing about clearing without the first.
TEST_F(DeviceChallengeManagerTest, APostedAnswerRecordsTheOrgsAnswerOnTheChosenEnrollment) {
    const auto enrollment = enroll();

    refuseNext("POST", "/idp/authenticators/challenge/verify", 400, "E0000180");
    ScriptedApplication refusedApp;
    const auto refused = postedChallenge(challengeAskingForTheAccount(), refusedApp);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), DeviceAuthenticatorError::Kind::serverAPIError);
    // This also consumes the refused post, so the count after the second round covers the second
    // answer alone.
    EXPECT_EQ(verifications().size(), 1u);
    EXPECT_EQ(stored(enrollment->enrollmentId())->serverError(), ServerErrorCode(Code::enrollmentSuspended));
    const auto refusedSteps = refusedApp.steps();
    // The account question and the signals request make at least two steps; the check guards the
    // index below.
    ASSERT_GE(refusedSteps.size(), 2u);
    EXPECT_EQ(refusedSteps[0], "account") << "the account comes first";
    EXPECT_EQ(std::count(refusedSteps.begin(), refusedSteps.end(), "signals"), 1);

    ScriptedApplication app;
    const auto accepted = postedChallenge(mintChallenge(), app);
    EXPECT_FALSE(accepted) << printed(accepted);
    const auto posted = verifications();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].status, 200);
    EXPECT_EQ(stored(enrollment->enrollmentId())->serverError(), std::nullopt) << "a successful answer clears it";
    // The last verification is the answer just posted, and its flag is the org's own verdict on
    // the signature, which a 200 status alone would not spell out.
    EXPECT_TRUE(control("GET", "/test/verifications", nlohmann::json::object()).back()["ok"].get<bool>())
        << "the org verified the answer";
}

// The posted refusal first puts a suspended code on the enrollment. With a clean status, an entry
// that wrongly cleared it would look the same as one that leaves it alone.
TEST_F(DeviceChallengeManagerTest, ACredentialChallengeHandsTheTokenBackAndRecordsNothing) {
    const auto enrollment = enroll();
    refuseNext("POST", "/idp/authenticators/challenge/verify", 400, "E0000180");
    ScriptedApplication first;
    ASSERT_TRUE(postedChallenge(mintChallenge(), first));
    // Drops the exchanges of the posted challenge; otherwise the check that nothing was sent would
    // find them.
    newExchanges();

    ScriptedApplication app;
    const auto [token, error] = returnedChallenge(challengeAskingForTheAccount(), app);
    EXPECT_FALSE(error) << printed(error);
    ASSERT_TRUE(token);
    EXPECT_EQ(tokenHeader(*token)["typ"], "velk-devicebind+jwt");
    EXPECT_TRUE(verifications().empty()) << "nothing is sent to the org";
    EXPECT_EQ(stored(enrollment->enrollmentId())->serverError(), ServerErrorCode(Code::enrollmentSuspended))
        << "the stored status is left as it was";
    EXPECT_EQ(app.steps().front(), "account");
}

// Both entries get the same unreadable challenge and must report the same error, before the
// application is asked anything.
TEST_F(DeviceChallengeManagerTest, AChallengeThatCannotBeReadEndsAtOnceWithoutAStep) {
    // With an enrollment present, the failure can only come from the challenge and not from an
    // empty device.
    enroll();
    for (const std::string challenge : {"not-a-token", ""}) {
        ScriptedApplication posting;
        const auto error = postedChallenge(challenge, posting);
        ASSERT_TRUE(error) << challenge;
        EXPECT_TRUE(posting.steps().empty()) << challenge;

        ScriptedApplication returning;
        const auto [token, returnedError] = returnedChallenge(challenge, returning);
        EXPECT_FALSE(token) << challenge;
        ASSERT_TRUE(returnedError) << challenge;
        EXPECT_EQ(returnedError->debugDescription(), error->debugDescription()) << challenge;
        EXPECT_TRUE(returning.steps().empty()) << challenge;
    }
    // Covers all four calls of the loop, two challenges through two entries each.
    EXPECT_TRUE(newExchanges().empty());
}

}  // namespace
}  // namespace velk::sdk
