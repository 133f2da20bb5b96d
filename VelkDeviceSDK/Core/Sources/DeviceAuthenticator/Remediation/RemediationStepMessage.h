#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStep.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/ChallengeProtocol.h"

namespace velk::sdk {

enum class RemediationStepMessageType { information = 0, nonFatalError = 1 };
enum class RemediationStepMessageReasonType {
    userVerificationCancelledByUser = 0,
    userVerificationKeyCorruptedOrMissing = 1
};

// The case of a raw value; no value for any other number.
std::optional<RemediationStepMessageType> remediationStepMessageTypeFromRawValue(int rawValue);
std::optional<RemediationStepMessageReasonType> remediationStepMessageReasonTypeFromRawValue(int rawValue);

// A message to the application: it informs and resumes nothing (process() does nothing), and the transaction
// goes on by itself. Everything is fixed when it is made.
class RemediationStepMessage : public RemediationStep {
public:
    RemediationStepMessage(RemediationStepMessageType messageType, RemediationStepMessageReasonType reasonType,
                           std::optional<std::string> message, std::shared_ptr<ChallengeProtocol> challenge,
                           std::optional<DeviceAuthenticatorError> error,
                           std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    RemediationStepMessageType messageType() const { return messageType_; }
    RemediationStepMessageReasonType reasonType() const { return reasonType_; }
    const std::optional<std::string>& message() const { return message_; }
    // May be null.
    const std::shared_ptr<ChallengeProtocol>& challenge() const { return challenge_; }
    const std::optional<DeviceAuthenticatorError>& error() const { return error_; }

private:
    const RemediationStepMessageType messageType_;
    const RemediationStepMessageReasonType reasonType_;
    const std::optional<std::string> message_;
    const std::shared_ptr<ChallengeProtocol> challenge_;
    const std::optional<DeviceAuthenticatorError> error_;
};

}  // namespace velk::sdk
