/*
 * Collects the values for enrolling a device or changing an enrollment, with a factory for each
 * usual combination. The factories all go through the one constructor, which sets the host, key,
 * tokens and signals; the push token and biometric choice start absent and are filled in
 * afterwards. Nothing is validated here, so an absent token passes through silently.
 */
#include "VelkDeviceSDK/Sources/QuarnelEnrollmentParameters.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/HexString.h"

namespace velk::sdk {

QuarnelEnrollmentParameters::QuarnelEnrollmentParameters(platform::Url orgHost, std::string authenticatorKey,
                                                         std::optional<std::string> accessToken,
                                                         std::optional<std::string> activationToken,
                                                         std::optional<DeviceSignals> deviceSignals,
                                                         std::optional<ApplicationSignals> applicationSignals)
    : orgHost_(std::move(orgHost)),
      authenticatorKey_(std::move(authenticatorKey)),
      accessToken_(std::move(accessToken)),
      activationToken_(std::move(activationToken)),
      deviceSignals_(std::move(deviceSignals)),
      applicationSignals_(std::move(applicationSignals)) {}

std::shared_ptr<QuarnelEnrollmentParameters> QuarnelEnrollmentParameters::withAccessToken(
    platform::Url orgHost, std::optional<std::string> accessToken, std::optional<DeviceSignals> deviceSignals,
    std::optional<ApplicationSignals> applicationSignals) {
    // The fourth argument is the activation token. Both tokens have the same type, so swapping the
    // two would still compile.
    return std::make_shared<QuarnelEnrollmentParameters>(std::move(orgHost), kDefaultAuthenticatorKey,
                                                         std::move(accessToken), std::nullopt, std::move(deviceSignals),
                                                         std::move(applicationSignals));
}

std::shared_ptr<QuarnelEnrollmentParameters> QuarnelEnrollmentParameters::withActivationToken(
    platform::Url orgHost, std::optional<std::string> activationToken, std::optional<DeviceSignals> deviceSignals,
    std::optional<ApplicationSignals> applicationSignals) {
    return std::make_shared<QuarnelEnrollmentParameters>(std::move(orgHost), kDefaultAuthenticatorKey, std::nullopt,
                                                         std::move(activationToken), std::move(deviceSignals),
                                                         std::move(applicationSignals));
}

std::shared_ptr<QuarnelEnrollmentParameters> QuarnelEnrollmentParameters::withPushToken(
    platform::Url orgHost, std::optional<std::string> accessToken, const platform::Bytes& pushToken) {
    // The constructor takes no push token, so the object is made first and the private member is
    // set on it after.
    auto parameters = std::make_shared<QuarnelEnrollmentParameters>(
        std::move(orgHost), kDefaultAuthenticatorKey, std::move(accessToken), std::nullopt, std::nullopt, std::nullopt);
    parameters->pushToken_ = hexString(pushToken);
    return parameters;
}

QuarnelEnrollmentParameters& QuarnelEnrollmentParameters::enableBiometricKey(BiometricEnrollmentSettings settings) {
    // Settings from an earlier call are replaced, not merged.
    enrollBiometricKey_ = true;
    biometricSettings_ = settings;
    return *this;
}

QuarnelEnrollmentParameters& QuarnelEnrollmentParameters::disableBiometricKey() {
    // False is an explicit refusal, not the same as the initial absent value;
    // setEnrollBiometricKey(std::nullopt) restores that one.
    enrollBiometricKey_ = false;
    return *this;
}

QuarnelEnrollmentParameters& QuarnelEnrollmentParameters::setPushToken(std::string pushToken) {
    // Stored as given, without conversion, so the caller must supply the lower-case hexadecimal
    // that pushToken() promises. Raw bytes go through withPushToken.
    pushToken_ = std::move(pushToken);
    return *this;
}

}  // namespace velk::sdk
