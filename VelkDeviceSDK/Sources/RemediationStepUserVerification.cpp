/*
 * Keeps the enrollment and the verification requirement for the application to read, and passes
 * the application's prompt parameters to the transaction through the closure given at
 * construction.
 */
#include "VelkDeviceSDK/Sources/RemediationStepUserVerification.h"

namespace velk::sdk {

RemediationStepUserVerification::RemediationStepUserVerification(
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment,
    std::optional<UserVerificationChallengeRequirement> userVerificationType,
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, Closure defaultProcessClosure,
    CompletionClosure completionClosure)
    : RemediationStep(std::move(logger), std::move(defaultProcessClosure)),
      userVerificationType_(userVerificationType),
      enrollment_(std::move(enrollment)),
      completionClosure_(std::move(completionClosure)) {}

void RemediationStepUserVerification::provide(VelkUserVerificationParameters parameters) {
    // The claim comes first, so a call that is refused neither logs nor reaches the closure.
    if (!claimAnswer(kLogEventName, "provide")) return;
    VELK_LOG_INFO(logger(), kLogEventName, "Provide method is called");
    answer(completionClosure_, std::move(parameters));
}

}  // namespace velk::sdk
