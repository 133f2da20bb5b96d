#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignals.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/BiometricEnrollmentSettings.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkCodableArbitaryType.h"

namespace velk::sdk {

// What the application hands the facade to enroll the device with an org, or to change an enrollment. The
// tokens are secrets: never log them.
//
// Not synchronised: one caller fills it in and hands it over. Make with std::make_shared; the modifiers change
// the object in place and return it, so calls chain.
class QuarnelEnrollmentParameters {
public:
    using ApplicationSignals = std::map<std::string, _VelkCodableArbitaryType>;

    // The authenticator key of every convenience initialiser.
    static constexpr const char* kDefaultAuthenticatorKey = "quarnel";

    QuarnelEnrollmentParameters(platform::Url orgHost, std::string authenticatorKey,
                                std::optional<std::string> accessToken, std::optional<std::string> activationToken,
                                std::optional<DeviceSignals> deviceSignals,
                                std::optional<ApplicationSignals> applicationSignals);

    // The application's enrollment: an access token, no activation token.
    static std::shared_ptr<QuarnelEnrollmentParameters> withAccessToken(
        platform::Url orgHost, std::optional<std::string> accessToken, std::optional<DeviceSignals> deviceSignals,
        std::optional<ApplicationSignals> applicationSignals);
    // An activation token in place of an access token.
    static std::shared_ptr<QuarnelEnrollmentParameters> withActivationToken(
        platform::Url orgHost, std::optional<std::string> activationToken, std::optional<DeviceSignals> deviceSignals,
        std::optional<ApplicationSignals> applicationSignals);
    // A push-token change: no signals; the token's bytes are kept as lower-case hexadecimal text.
    static std::shared_ptr<QuarnelEnrollmentParameters> withPushToken(platform::Url orgHost,
                                                                      std::optional<std::string> accessToken,
                                                                      const platform::Bytes& pushToken);

    // enrollBiometricKey true, with a user-verification key made under these access-control flags.
    QuarnelEnrollmentParameters& enableBiometricKey(BiometricEnrollmentSettings settings);
    // enrollBiometricKey false; the biometric settings stay as they are.
    QuarnelEnrollmentParameters& disableBiometricKey();
    QuarnelEnrollmentParameters& setPushToken(std::string pushToken);

    const platform::Url& orgHost() const { return orgHost_; }
    const std::string& authenticatorKey() const { return authenticatorKey_; }
    const std::optional<std::string>& accessToken() const { return accessToken_; }
    const std::optional<std::string>& activationToken() const { return activationToken_; }
    const std::optional<DeviceSignals>& deviceSignals() const { return deviceSignals_; }

    const std::optional<ApplicationSignals>& applicationSignals() const { return applicationSignals_; }
    void setApplicationSignals(std::optional<ApplicationSignals> signals) { applicationSignals_ = std::move(signals); }
    const std::optional<BiometricEnrollmentSettings>& biometricSettings() const { return biometricSettings_; }
    void setBiometricSettings(std::optional<BiometricEnrollmentSettings> settings) { biometricSettings_ = settings; }
    // Lower-case hexadecimal.
    const std::optional<std::string>& pushToken() const { return pushToken_; }
    // None leaves the choice to the enroll transaction; true adds a user-verification key; false enrolls or
    // keeps the methods without one.
    const std::optional<bool>& enrollBiometricKey() const { return enrollBiometricKey_; }
    void setEnrollBiometricKey(std::optional<bool> enroll) { enrollBiometricKey_ = enroll; }

private:
    const platform::Url orgHost_;
    const std::string authenticatorKey_;
    const std::optional<std::string> accessToken_;
    const std::optional<std::string> activationToken_;
    const std::optional<DeviceSignals> deviceSignals_;
    std::optional<ApplicationSignals> applicationSignals_;
    std::optional<BiometricEnrollmentSettings> biometricSettings_;
    std::optional<std::string> pushToken_;
    std::optional<bool> enrollBiometricKey_;
};

}  // namespace velk::sdk
