#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/BiometricEnrollmentSettings.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/DeviceToken.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkCodableArbitaryType.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignals.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/TransactionType.h"

namespace velk::sdk {

// Everything the caller supplies for one enroll or update attempt. Tokens are secrets: never log them.
struct EnrollmentContext {
    using ApplicationSignals = std::map<std::string, _VelkCodableArbitaryType>;

    // Stores every value as given, except that absent biometric settings become the default flags (8), so
    // the field is never absent afterwards.
    EnrollmentContext(std::optional<std::string> accessTokenValue, std::optional<std::string> activationTokenValue,
                      platform::Url orgHostValue, std::string authenticatorKeyValue,
                      std::optional<std::string> oidcClientIdValue, std::optional<DeviceSignals> deviceSignalsValue,
                      std::optional<ApplicationSignals> applicationSignalsValue,
                      std::optional<BiometricEnrollmentSettings> biometricSettingsValue, DeviceToken pushTokenValue,
                      std::optional<bool> enrollBiometricKeyValue, std::optional<TransactionType> transactionTypesValue)
        : accessToken(std::move(accessTokenValue)),
          activationToken(std::move(activationTokenValue)),
          orgHost(std::move(orgHostValue)),
          authenticatorKey(std::move(authenticatorKeyValue)),
          oidcClientId(std::move(oidcClientIdValue)),
          deviceSignals(std::move(deviceSignalsValue)),
          applicationSignals(std::move(applicationSignalsValue)),
          biometricSettings(biometricSettingsValue.value_or(BiometricEnrollmentSettings{})),
          pushToken(std::move(pushTokenValue)),
          enrollBiometricKey(enrollBiometricKeyValue),
          transactionTypes(transactionTypesValue) {}

    // The signed-in user's access token; authorises requests of the access-token kind.
    std::optional<std::string> accessToken;
    // Used only when there is no access token, and never for an update request.
    std::optional<std::string> activationToken;
    // The org's base URL.
    platform::Url orgHost;
    // Sent with the authenticator-metadata download.
    std::string authenticatorKey;
    std::optional<std::string> oidcClientId;
    // What the application adds to the device profile.
    std::optional<DeviceSignals> deviceSignals;
    std::optional<ApplicationSignals> applicationSignals;
    std::optional<BiometricEnrollmentSettings> biometricSettings;
    DeviceToken pushToken;
    // Absent: keep whatever user-verification key exists; true: make sure one is enrolled; false: remove it.
    std::optional<bool> enrollBiometricKey;
    // With the CIBA bit, methods are enrolled for LOGIN and CIBA.
    std::optional<TransactionType> transactionTypes;
};

}  // namespace velk::sdk
