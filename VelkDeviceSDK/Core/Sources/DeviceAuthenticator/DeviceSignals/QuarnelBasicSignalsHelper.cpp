/*
 * Answers single questions about the device without caching anything. Screen lock and disk
 * encryption go through the same static probes that fill the signals profile, and their results
 * are translated into this interface's own enums. The remaining answers come from the helper, its
 * device information or process-wide sources.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/QuarnelBasicSignalsHelper.h"

#include <utility>

#include "Platform/ProcessInfo.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkEnvironment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/Linux/VelkUnmanagedDeviceSignals.h"

namespace velk::sdk {

QuarnelBasicSignalsHelper::QuarnelBasicSignalsHelper(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                                     std::shared_ptr<BasicSignalsHelper> signalsHelper)
    : signalsHelper_(signalsHelper ? std::move(signalsHelper) : std::make_shared<BasicSignalsHelper>()),
      logger_(std::move(logger)) {}

QuarnelScreenLockValue QuarnelBasicSignalsHelper::screenLockType() const {
    // Undecided is merged into none, so callers cannot tell the two apart; only the log shows the
    // difference.
    switch (VelkUnmanagedDeviceSignals::screenLockType(logger_, *signalsHelper_).value_or(ScreenLockValue::none)) {
        case ScreenLockValue::biometric:
            return QuarnelScreenLockValue::biometric;
        case ScreenLockValue::passcode:
            return QuarnelScreenLockValue::passcode;
        case ScreenLockValue::none:
            break;
    }
    return QuarnelScreenLockValue::none;
}

bool QuarnelBasicSignalsHelper::secureHardwarePresent() const {
    return VelkEnvironment::isSecureEnclaveAvailable(std::make_shared<platform::LAContext>());
}

std::optional<std::string> QuarnelBasicSignalsHelper::osVersion() const {
    return signalsHelper_->osVersion();
}

std::optional<std::string> QuarnelBasicSignalsHelper::manufacturer() const {
    return signalsHelper_->deviceInfo()->systemVendor();
}

std::string QuarnelBasicSignalsHelper::model() const {
    // This differs from the profile's model, which is the product name from the device
    // information.
    return platform::ProcessInfo::machineHardwareName();
}

std::optional<std::string> QuarnelBasicSignalsHelper::teamIdentifier() const {
    return VelkCryptoManager::teamId();
}

std::optional<QuarnelDiskEncryptionValue> QuarnelBasicSignalsHelper::diskEncryptionType() const {
    const auto value = VelkUnmanagedDeviceSignals::getVolumesEncruptionType(logger_, *signalsHelper_->deviceInfo());
    // Here undecided stays visible as no value, unlike in screenLockType, so it is not mistaken
    // for an unencrypted disk.
    if (!value) return std::nullopt;
    switch (*value) {
        case DiskEncryptionValue::none:
            return QuarnelDiskEncryptionValue::none;
        // The probe above does not produce full; with this case the switch still covers each
        // enumerator.
        case DiskEncryptionValue::full:
            return QuarnelDiskEncryptionValue::full;
        case DiskEncryptionValue::allInternal:
            return QuarnelDiskEncryptionValue::allInternal;
        case DiskEncryptionValue::systemVolume:
            return QuarnelDiskEncryptionValue::systemVolume;
    }
    return std::nullopt;
}

std::optional<std::string> QuarnelBasicSignalsHelper::displayName() const {
    const auto& device = *signalsHelper_->deviceInfo();
    // The name is returned as read. The profile strips tags, so "<b>Ann</b>" stays whole here but
    // becomes "Ann" there.
    if (auto pretty = device.prettyHostname()) return pretty;
    return device.localHostName();
}

}  // namespace velk::sdk
