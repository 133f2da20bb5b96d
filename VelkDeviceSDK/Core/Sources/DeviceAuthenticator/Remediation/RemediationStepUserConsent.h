#pragma once

#include <memory>
#include <optional>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStep.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/ChallengeProtocol.h"

namespace velk::sdk {

// The user's answer to a consent question.
enum class UserConsentResponse { approved = 0, denied = 1, none = 2 };

// The case of a raw value; no value for any other number.
std::optional<UserConsentResponse> userConsentResponseFromRawValue(int rawValue);

// Asks whether the user consents to answering the challenge with the chosen enrollment. Everything is fixed
// when it is made.
class RemediationStepUserConsent : public RemediationStep {
public:
    using CompletionClosure = platform::OnceCallback<void(UserConsentResponse)>;

    static constexpr const char* kLogEventName = "UserConsentEvent";

    RemediationStepUserConsent(std::shared_ptr<ChallengeProtocol> challenge,
                               std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment,
                               std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, Closure defaultProcessClosure,
                               CompletionClosure completionClosure);

    const std::shared_ptr<ChallengeProtocol>& challenge() const { return challenge_; }
    const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment() const { return enrollment_; }

    // Logs "Provide method is called" and resumes the transaction with the answer unchanged; first answer only.
    void provide(UserConsentResponse response);

private:
    const std::shared_ptr<ChallengeProtocol> challenge_;
    const std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment_;
    CompletionClosure completionClosure_;
};

}  // namespace velk::sdk
