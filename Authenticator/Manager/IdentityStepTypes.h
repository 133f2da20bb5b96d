#pragma once

#include <memory>
#include <optional>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserMediationType.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/UserVerificationChallengeRequirement.h"

namespace velk::sdk {
class RemediationStepUserConsent;
class RemediationStepUserVerification;
enum class UserConsentResponse;
}  // namespace velk::sdk

namespace quarnel {

// The consent answer the flows work with; in order, the SDK's UserConsentResponse approved, denied and none.
enum class UserConsentResult { APPROVE, DENIED, NONE };

// The SDK's answer that carries the consent.
velk::sdk::UserConsentResponse consentResponse(UserConsentResult consent);

// One consent question of a running sign-in, for the flow that asks the user. The flow answers through the step.
struct UserConsentHandler {
    std::shared_ptr<velk::sdk::RemediationStepUserConsent> identityStep;
    std::optional<velk::sdk::_UserMediationType> userMediationType;
};

// One user-verification question of a running sign-in; the type is the step's own, unchanged.
struct UserVerificationHandler {
    std::shared_ptr<velk::sdk::RemediationStepUserVerification> identityStep;
    std::optional<velk::sdk::UserVerificationChallengeRequirement> userVerificationType;
};

}  // namespace quarnel
