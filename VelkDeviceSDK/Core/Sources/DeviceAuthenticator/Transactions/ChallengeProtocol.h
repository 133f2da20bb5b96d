#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Date.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"

namespace velk::sdk {

class RemediationStep;

// A parsed sign-in challenge that the application can show and answer: a signed-nonce challenge that came
// through a binding event, or a push challenge. Consent and message steps carry one, and so does the error
// accountNotFoundForChallenge.
class ChallengeProtocol {
public:
    using IdentityStepCallback = std::function<void(std::shared_ptr<RemediationStep>)>;
    // No error when the answer reached the org.
    using Completion = std::function<void(std::optional<DeviceAuthenticatorError>)>;

    virtual ~ChallengeProtocol() = default;

    virtual std::string transactionId() const = 0;
    // Where the sign-in started, when the challenge names a URL.
    virtual std::optional<platform::Url> originURL() const = 0;
    virtual platform::Date transactionTime() const = 0;
    virtual std::optional<std::string> appInstanceName() const = 0;
    // Answers the challenge, asking the application through onIdentityStep on the way.
    virtual void resolve(IdentityStepCallback onIdentityStep, Completion onCompletion) = 0;
};

}  // namespace velk::sdk
