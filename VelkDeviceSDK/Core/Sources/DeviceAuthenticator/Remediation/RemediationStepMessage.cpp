/*
 * Maps raw numbers to message and reason types, and builds a remediation step that carries a
 * message instead of a decision. The mappings reject unknown numbers with an empty optional, and
 * the constructor stores its details beside the base class's answer handling.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepMessage.h"

namespace velk::sdk {

std::optional<RemediationStepMessageType> remediationStepMessageTypeFromRawValue(int rawValue) {
    switch (rawValue) {
        case 0:
            return RemediationStepMessageType::information;
        case 1:
            return RemediationStepMessageType::nonFatalError;
        // Numbers such as 2 or -1 end here, so callers must check the result before using it.
        default:
            return std::nullopt;
    }
}

std::optional<RemediationStepMessageReasonType> remediationStepMessageReasonTypeFromRawValue(int rawValue) {
    switch (rawValue) {
        case 0:
            return RemediationStepMessageReasonType::userVerificationCancelledByUser;
        case 1:
            return RemediationStepMessageReasonType::userVerificationKeyCorruptedOrMissing;
        default:
            return std::nullopt;
    }
}

// The base gets a default closure that does nothing, so process() marks the message as answered
// and resumes no transaction; a second call only logs the warning. The text and the error may each
// be absent.
RemediationStepMessage::RemediationStepMessage(RemediationStepMessageType messageType,
                                               RemediationStepMessageReasonType reasonType,
                                               std::optional<std::string> message,
                                               std::shared_ptr<ChallengeProtocol> challenge,
                                               std::optional<DeviceAuthenticatorError> error,
                                               std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : RemediationStep(std::move(logger), [] {}),
      messageType_(messageType),
      reasonType_(reasonType),
      message_(std::move(message)),
      challenge_(std::move(challenge)),
      error_(std::move(error)) {}

}  // namespace velk::sdk
