/*
 * Brings the user's consent decision back to the transaction that asked for it. The step is built
 * with two closures: the default one goes to the base class, and the completion one stays here
 * until provide() hands it the answer.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"

namespace velk::sdk {

std::optional<UserConsentResponse> userConsentResponseFromRawValue(int rawValue) {
    switch (rawValue) {
        case 0:
            return UserConsentResponse::approved;
        case 1:
            return UserConsentResponse::denied;
        case 2:
            return UserConsentResponse::none;
        default:
            return std::nullopt;
    }
}

RemediationStepUserConsent::RemediationStepUserConsent(std::shared_ptr<ChallengeProtocol> challenge,
                                                       std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment,
                                                       std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                                       Closure defaultProcessClosure,
                                                       CompletionClosure completionClosure)
    : RemediationStep(std::move(logger), std::move(defaultProcessClosure)),
      challenge_(std::move(challenge)),
      enrollment_(std::move(enrollment)),
      completionClosure_(std::move(completionClosure)) {}

void RemediationStepUserConsent::provide(UserConsentResponse response) {
    // The claim comes before the log line and the closure, so a refused call returns here with
    // nothing logged by this method and nothing resumed. The completion closure is a OnceCallback
    // and must not be run twice.
    if (!claimAnswer(kLogEventName, "provide")) return;
    VELK_LOG_INFO(logger(), kLogEventName, "Provide method is called");
    answer(completionClosure_, response);
}

}  // namespace velk::sdk
