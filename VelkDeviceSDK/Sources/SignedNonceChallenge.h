#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorMethod.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserMediationType.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/ChallengeProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransaction.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/UserVerificationChallengeRequirement.h"

namespace velk::sdk {

// A signed-nonce challenge as the application sees it: what it may show and what it is asked for.
class SignedNonceChallengeProtocol : public ChallengeProtocol {
public:
    virtual std::string organizationId() const = 0;
    virtual std::vector<VelkKeyType> keyTypes() const = 0;
    virtual std::optional<UserVerificationChallengeRequirement> userVerification() const = 0;
    virtual std::optional<_UserMediationType> userMediation() const = 0;
    virtual std::optional<std::string> loginHint() const = 0;
};

// The plain description of a device challenge that the device-challenge transaction hands to the application
// inside its questions and inside accountNotFoundForChallenge. Every field is fixed when it is made, so it may be
// read from any thread. It is answered through its binding event, never through resolve().
class SignedNonceChallenge : public SignedNonceChallengeProtocol {
public:
    struct Fields {
        std::optional<platform::Url> originURL;
        platform::Date transactionTime;
        std::string organizationId;
        std::string transactionId;
        AuthenticationMethodType factorType = AuthenticationMethodType::unknown;
        std::vector<VelkKeyType> keyTypes;
        std::optional<std::string> appInstanceName;
        std::optional<UserVerificationChallengeRequirement> userVerification;
        std::optional<_UserMediationType> userMediation;
        std::optional<std::string> loginHint;
    };

    explicit SignedNonceChallenge(Fields fields) : fields_(std::move(fields)) {}

    std::string transactionId() const override { return fields_.transactionId; }
    std::optional<platform::Url> originURL() const override { return fields_.originURL; }
    platform::Date transactionTime() const override { return fields_.transactionTime; }
    std::optional<std::string> appInstanceName() const override { return fields_.appInstanceName; }
    // Does nothing and calls neither callback.
    void resolve(IdentityStepCallback onIdentityStep, Completion onCompletion) override;

    std::string organizationId() const override { return fields_.organizationId; }
    std::vector<VelkKeyType> keyTypes() const override { return fields_.keyTypes; }
    std::optional<UserVerificationChallengeRequirement> userVerification() const override {
        return fields_.userVerification;
    }
    std::optional<_UserMediationType> userMediation() const override { return fields_.userMediation; }
    std::optional<std::string> loginHint() const override { return fields_.loginHint; }

    AuthenticationMethodType factorType() const { return fields_.factorType; }

private:
    const Fields fields_;
};

}  // namespace velk::sdk
