#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Result.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthToken.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/Organization.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/ServerErrorCode.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/User.h"

namespace velk::sdk {

// Defined with the push challenges and the product's method views.
class PushChallengeProtocol;
class PushMethod;
class SignedNonceMethod;
class TOTPMethod;

// One enrollment of this device, as stores, transactions and the facade hand it around. Every completion
// is called exactly once.
class AuthenticatorEnrollmentProtocol {
public:
    using Completion = std::function<void(platform::Result<void, DeviceAuthenticatorError>)>;
    using PushChallengesCompletion = std::function<void(
        platform::Result<std::vector<std::shared_ptr<PushChallengeProtocol>>, DeviceAuthenticatorError>)>;

    virtual ~AuthenticatorEnrollmentProtocol() = default;

    // The org's identifier of the enrollment.
    virtual std::string enrollmentId() const = 0;
    virtual Organization organization() const = 0;
    virtual User user() const = 0;
    // Whether any enrolled method holds a user-verification key.
    virtual bool userVerificationEnabled() const = 0;
    // Adds (enable) or removes the user-verification key by re-enrolling.
    virtual void updateUserVerification(const std::optional<std::string>& accessToken, bool enable,
                                        Completion onCompletion) = 0;
    virtual bool isCIBAEnabled() const = 0;
    virtual void updateCIBATransactions(const std::optional<std::string>& accessToken, bool enable,
                                        Completion onCompletion) = 0;
    virtual void updatePushToken(const platform::Bytes& token, const std::optional<std::string>& accessToken,
                                 Completion onCompletion) = 0;
    // The org's pending push challenges for this enrollment.
    virtual void retrievePushChallenges(const AuthToken& authenticationToken, std::int64_t allowedClockSkewInSeconds,
                                        PushChallengesCompletion onCompletion) = 0;
    // Removes the enrollment from this device only; throws the store's error.
    virtual void deleteFromDevice() = 0;
};

// The enrollment as the product's facade and the application read it.
class QuarnelAuthenticatorEnrollmentProtocol : public AuthenticatorEnrollmentProtocol {
public:
    virtual platform::Url orgURL() const = 0;
    virtual std::string userId() const = 0;
    virtual std::optional<std::string> userName() const = 0;
    // The org's identifier of this device.
    virtual std::string deviceId() const = 0;
    // The first enrolled method of each kind, or null when the enrollment has none.
    virtual std::shared_ptr<PushMethod> pushMethod() const = 0;
    virtual std::shared_ptr<SignedNonceMethod> signedNonceMethod() const = 0;
    virtual std::shared_ptr<TOTPMethod> totpMethod() const = 0;
    // Follows from the last server error.
    virtual EnrollmentState state() const = 0;
    // Set or clear the last server error, in memory only.
    virtual void updateServerError(const ServerErrorCode& serverError) = 0;
    virtual void clearServerError() = 0;
};

}  // namespace velk::sdk
