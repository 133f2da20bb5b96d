#pragma once

#include <optional>
#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/BiometricEnrollmentSettings.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/DeviceToken.h"

namespace velk::sdk {

// The SDK's public enrollment options.
class EnrollmentParameters {
public:
    // No user-verification choice made, no settings, CIBA off.
    explicit EnrollmentParameters(DeviceToken deviceToken) : deviceToken_(std::move(deviceToken)) {}

    // The push token to register.
    const DeviceToken& deviceToken() const { return deviceToken_; }
    // Whether to create a user-verification key; none when no choice was made.
    const std::optional<bool>& enrollUserVerificationKey() const { return enrollUserVerificationKey_; }
    const std::optional<BiometricEnrollmentSettings>& userVerificationSettings() const {
        return userVerificationSettings_;
    }
    // Whether the push method accepts CIBA transactions.
    bool isCIBAEnabled() const { return isCIBAEnabled_; }

    // Records the user-verification choice and the settings of that key.
    void enrollUserVerificationKey(bool enroll, BiometricEnrollmentSettings settings) {
        enrollUserVerificationKey_ = enroll;
        userVerificationSettings_ = settings;
    }
    void setCIBAEnabled(bool enabled) { isCIBAEnabled_ = enabled; }

private:
    DeviceToken deviceToken_;
    std::optional<bool> enrollUserVerificationKey_;
    std::optional<BiometricEnrollmentSettings> userVerificationSettings_;
    bool isCIBAEnabled_ = false;
};

}  // namespace velk::sdk
