#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/AccountPassword.h"
#include "Platform/DeviceInfo.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignalsModel.h"

namespace velk::sdk {

// Where the device probes read: the machine's facts, the account's password state and the authentication
// context through which the screen lock is judged. One helper serves one collection of signals.
class BasicSignalsHelper {
public:
    explicit BasicSignalsHelper(
        std::shared_ptr<platform::DeviceInfo> deviceInfo = std::make_shared<platform::DeviceInfo>(),
        std::shared_ptr<platform::AccountPasswordProbe> passwordProbe =
            std::make_shared<platform::AccountsServicePasswordProbe>(),
        std::shared_ptr<platform::LAContext> localAuthContext = std::make_shared<platform::LAContext>());

    const std::shared_ptr<platform::LAContext>& localAuthContext() const { return localAuthContext_; }
    const std::shared_ptr<platform::DeviceInfo>& deviceInfo() const { return deviceInfo_; }
    const std::shared_ptr<platform::AccountPasswordProbe>& passwordProbe() const { return passwordProbe_; }

    // The distribution's release as major.minor.patch ("12.8.0"); no value when the system names none.
    std::optional<std::string> osVersion() const;
    // biometric when the context can verify the owner with biometrics, else passcode when it can verify the
    // owner at all, else none. The screen-lock decision refines passcode with the account's password.
    ScreenLockValue basicScreenLockValue() const;

private:
    std::shared_ptr<platform::DeviceInfo> deviceInfo_;
    std::shared_ptr<platform::AccountPasswordProbe> passwordProbe_;
    std::shared_ptr<platform::LAContext> localAuthContext_;
};

}  // namespace velk::sdk
