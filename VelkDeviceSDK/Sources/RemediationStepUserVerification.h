#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStep.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/UserVerificationChallengeRequirement.h"

namespace velk::sdk {

// How the application wants user verification presented: the prompt's texts, fixed when made, and how long a
// fingerprint match may be reused (seconds, 0 until set).
class VelkUserVerificationParameters {
public:
    VelkUserVerificationParameters(std::optional<std::string> localizedFallbackTitle,
                                   std::optional<std::string> localizedCancelTitle,
                                   std::optional<std::string> localizedReason)
        : localizedFallbackTitle_(std::move(localizedFallbackTitle)),
          localizedCancelTitle_(std::move(localizedCancelTitle)),
          localizedReason_(std::move(localizedReason)) {}

    double biometryAllowableReuseDuration = 0;

    const std::optional<std::string>& localizedFallbackTitle() const { return localizedFallbackTitle_; }
    const std::optional<std::string>& localizedCancelTitle() const { return localizedCancelTitle_; }
    const std::optional<std::string>& localizedReason() const { return localizedReason_; }

private:
    std::optional<std::string> localizedFallbackTitle_;
    std::optional<std::string> localizedCancelTitle_;
    std::optional<std::string> localizedReason_;
};

// Tells the application that the enrollment's user-verification key is about to be read, so it can set how the
// user is asked.
class RemediationStepUserVerification : public RemediationStep {
public:
    using CompletionClosure = platform::OnceCallback<void(VelkUserVerificationParameters)>;

    static constexpr const char* kLogEventName = "UserVerificationEvent";

    RemediationStepUserVerification(std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment,
                                    std::optional<UserVerificationChallengeRequirement> userVerificationType,
                                    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                    Closure defaultProcessClosure, CompletionClosure completionClosure);

    const std::optional<UserVerificationChallengeRequirement>& userVerificationType() const {
        return userVerificationType_;
    }
    void setUserVerificationType(std::optional<UserVerificationChallengeRequirement> value) {
        userVerificationType_ = value;
    }
    const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment() const { return enrollment_; }

    // Logs "Provide method is called" and resumes the transaction with the parameters unchanged; first answer
    // only.
    void provide(VelkUserVerificationParameters parameters);

private:
    std::optional<UserVerificationChallengeRequirement> userVerificationType_;
    const std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollment_;
    CompletionClosure completionClosure_;
};

}  // namespace velk::sdk
