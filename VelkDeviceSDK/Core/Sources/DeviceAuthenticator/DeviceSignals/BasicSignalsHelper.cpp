/*
 * Reads the system version and the screen lock from the sources handed over at construction. It
 * keeps no answer itself, so each call asks its source again; deviceInfo_ and localAuthContext_
 * are used unchecked and must not be null.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/BasicSignalsHelper.h"

#include <utility>

#include "Platform/ProcessInfo.h"

namespace velk::sdk {

BasicSignalsHelper::BasicSignalsHelper(std::shared_ptr<platform::DeviceInfo> deviceInfo,
                                       std::shared_ptr<platform::AccountPasswordProbe> passwordProbe,
                                       std::shared_ptr<platform::LAContext> localAuthContext)
    : deviceInfo_(std::move(deviceInfo)),
      passwordProbe_(std::move(passwordProbe)),
      localAuthContext_(std::move(localAuthContext)) {}

std::optional<std::string> BasicSignalsHelper::osVersion() const {
    const auto version = platform::ProcessInfo::operatingSystemVersion(deviceInfo_->root());
    if (!version) return std::nullopt;
    return version->string();
}

ScreenLockValue BasicSignalsHelper::basicScreenLockValue() const {
    // Biometrics are asked for first because the general owner policy can hold on such a device
    // too; in the other order it would be reported as passcode.
    if (localAuthContext_->canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics)) {
        return ScreenLockValue::biometric;
    }
    if (localAuthContext_->canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthentication)) {
        return ScreenLockValue::passcode;
    }
    return ScreenLockValue::none;
}

}  // namespace velk::sdk
