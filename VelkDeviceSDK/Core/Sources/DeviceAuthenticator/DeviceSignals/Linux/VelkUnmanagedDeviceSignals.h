#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/DeviceInfo.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/BasicSignalsHelper.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignals.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignalsModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/RequestableSignal.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// The device's own readings (as opposed to the attestations the application adds): identity, screen lock
// and disk encryption, and the collector that turns requested signals into a profile. No probe fails its
// caller: what cannot be read is left out and the reason logged.
class VelkUnmanagedDeviceSignals {
public:
    using Logger = std::shared_ptr<velk::logger::VelkLoggerProtocol>;

    static constexpr const char* kLogEventName = "VelkUnmanagedDeviceSignals";
    static constexpr const char* kFallbackDisplayName = "Linux device";

    // A counted volume: whether it is encrypted (no value when the system cannot tell) and whether it holds
    // the root file system.
    struct VolumeEncryption {
        std::optional<bool> isEncrypted;
        bool isRoot = false;
    };

    // Whether the user's account has a login password; no value (and the reason logged) when nothing tells.
    static std::optional<bool> passcodeKeychainIsAccessible(const Logger& logger,
                                                            const platform::AccountPasswordProbe& probe);
    // biometric when the helper's context can verify the owner with biometrics; otherwise, when it can verify
    // the owner at all, passcode or none as the account's password says; none when the context says no
    // password is set (-5). No value, with the reason logged, when nothing can tell.
    static std::optional<ScreenLockValue> screenLockType(const Logger& logger, const BasicSignalsHelper& helper);

    // No value for a volume that does not count: hidden, removable, external or boot-support.
    static std::optional<VolumeEncryption> diskEncryptionTypeForVolume(const platform::MountedVolume& volume,
                                                                       const Logger& logger);
    // allInternal when every counted volume is encrypted and one of them is the root; systemVolume when only
    // the root is; none as soon as the root is found unencrypted; no value when there is no counted root, or
    // the root's state, or the volume list, cannot be read.
    static std::optional<DiskEncryptionValue> getVolumesEncruptionType(const Logger& logger,
                                                                       const platform::DeviceInfo& deviceInfo);

    // A profile holding the requested signals that the device can answer. Never fills "id", "meid", "imei",
    // "sid" or the client-instance members.
    static DeviceSignalsModel retrieveDeviceSignals(const RequestableSignals& requestedSignals,
                                                    const std::optional<DeviceSignals>& customDeviceSignals,
                                                    const Logger& logger, const BasicSignalsHelper& signalsHelper);

    // The text with every "<...>" tag removed.
    static std::string removingTags(const std::string& text);
};

}  // namespace velk::sdk
