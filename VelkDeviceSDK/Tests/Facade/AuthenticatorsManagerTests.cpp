// The authenticators managers against the fake org: what a refused delete leaves on the device, what a refused
// update records and rolls back, and that every operation completes exactly once.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Tests/Facade/FacadeTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;
using quarnel::testsupport::CallRecorder;
using Code = ServerErrorCode::Kind;

class AuthenticatorsManagerTest : public FakeOrgFacadeTest {
protected:
    // Runs the manager's delete with the access token; the outcome of its one completion.
    std::optional<DeviceAuthenticatorError> deleteWithToken(
        const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) {
        CallRecorder<std::optional<DeviceAuthenticatorError>> calls;
        facade_->authenticatorsManager()->deleteEnrollment(enrollment, kAccessToken, calls.callback());
        auto [error] = calls.first();
        calls.waitUntilReleased();
        EXPECT_EQ(calls.count(), 1u) << "exactly one completion";
        return error;
    }
};

TEST_F(AuthenticatorsManagerTest, ARefusedDeleteRemovesLocallyOnlyWhenTheOrgNoLongerCountsTheEnrollment) {
    struct Case {
        std::optional<ServerErrorCode> code;  // none: an answer without an error body
        bool removedLocally;
    };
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

        const auto exchanges = newExchanges();
        ASSERT_EQ(exchanges.size(), 1u) << name;
        EXPECT_EQ(exchanges[0].method, "DELETE") << name;
        EXPECT_EQ(exchanges[0].header("Authorization"), std::string("Bearer ") + kAccessToken) << name;
        if (testCase.removedLocally) {
            EXPECT_FALSE(error) << name << ": " << printed(error);
            EXPECT_EQ(stored(enrollment->enrollmentId()), nullptr) << name;
            EXPECT_TRUE(logger_->contains(
                VelkLoggerLogLevel::warning, "Device deleted on server",
                "Device was deleted on server side, deleting enrollment locally, status - " + name))
                << name;
        } else {
            ASSERT_TRUE(error) << name;
            EXPECT_EQ(error->kind(), DeviceAuthenticatorError::Kind::serverAPIError) << name;
            EXPECT_NE(stored(enrollment->enrollmentId()), nullptr) << name << " stays on the device";
        }
        EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::error, "Delete flow failed")) << name;
    }
}

TEST_F(AuthenticatorsManagerTest, DeletingAnotherKindOfEnrollmentSendsNothing) {
    class Foreign : public AuthenticatorEnrollmentProtocol {
    public:
        std::string enrollmentId() const override { return "foreign"; }
        Organization organization() const override { return {"o", orgURL()}; }
        User user() const override { return {"u", std::nullopt}; }
        bool userVerificationEnabled() const override { return false; }
        void updateUserVerification(const std::optional<std::string>&, bool, Completion) override {}
        bool isCIBAEnabled() const override { return false; }
        void updateCIBATransactions(const std::optional<std::string>&, bool, Completion) override {}
        void updatePushToken(const platform::Bytes&, const std::optional<std::string>&, Completion) override {}
        void retrievePushChallenges(const AuthToken&, std::int64_t, PushChallengesCompletion) override {}
        void deleteFromDevice() override {}
    };
    const auto error = deleteWithToken(std::make_shared<Foreign>());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Invalid object type");
    EXPECT_TRUE(newExchanges().empty());
}

TEST_F(AuthenticatorsManagerTest, ARefusedUpdateRecordsTheCodeOnTheEnrollmentAndRollsItsKeysBack) {
    const auto enrollment = enroll();
    const auto keysBefore = keyTags();
    refuseNext("PUT", "/idp/authenticators/", 400, "E0000180");

    CallRecorder<VelkAuthenticator::EnrollmentResult> calls;
    facade_->turnOnUserVerification(enrollment, {}, kAccessToken, DeviceSignals("Test machine"), calls.callback());
    auto [result] = calls.first();
    calls.waitUntilReleased();
    EXPECT_EQ(calls.count(), 1u);

    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.error().kind(), DeviceAuthenticatorError::Kind::serverAPIError);
    const auto exchanges = newExchanges();
    ASSERT_FALSE(exchanges.empty());
    EXPECT_EQ(exchanges.back().method, "PUT");
    // Recorded on the object the caller holds and in the store.
    EXPECT_EQ(enrollment->state(), EnrollmentState::suspended);
    const auto reread = stored(enrollment->enrollmentId());
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->serverError(), ServerErrorCode(Code::enrollmentSuspended));
    EXPECT_FALSE(reread->userVerificationEnabled());
    EXPECT_EQ(keyTags(), keysBefore) << "the keys the update made are gone, the enrollment's own stay";

    // A later update that the org accepts clears the code.
    CallRecorder<VelkAuthenticator::EnrollmentResult> again;
    facade_->turnOnUserVerification(enrollment, {}, kAccessToken, DeviceSignals("Test machine"), again.callback());
    auto [accepted] = again.first();
    ASSERT_FALSE(accepted.isFailure()) << accepted.error().debugDescription();
    EXPECT_EQ(stored(enrollment->enrollmentId())->serverError(), std::nullopt);
}

}  // namespace
}  // namespace velk::sdk
