/*
 * Collects the requested device readings into one profile, testing the request set before each
 * reading so that nothing unasked is probed. Screen lock and disk encryption need several steps
 * and have their own methods: the first falls from biometrics to owner authentication to the
 * account password, the second folds one verdict per mounted volume into a single value. Both
 * return no value when undecided, which is kept distinct from a definite none. The methods share
 * no state beyond what the caller passes in.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/Linux/VelkUnmanagedDeviceSignals.h"

#include <regex>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkEnvironment.h"

namespace velk::sdk {

namespace {

constexpr const char* kEvent = VelkUnmanagedDeviceSignals::kLogEventName;

}  // namespace

// Keeps three outcomes apart: true, false and no value. screenLockType turns false into none but
// no value into no answer, so an unknown must not be collapsed into false here.
std::optional<bool> VelkUnmanagedDeviceSignals::passcodeKeychainIsAccessible(
    const Logger& logger, const platform::AccountPasswordProbe& probe) {
    const auto answer = probe.userHasPassword();
    if (!answer.hasPassword) {
        VELK_LOG_INFO(logger, kEvent, "Cannot tell whether the account has a password: " + answer.reason);
    }
    return answer.hasPassword;
}

std::optional<ScreenLockValue> VelkUnmanagedDeviceSignals::screenLockType(const Logger& logger,
                                                                          const BasicSignalsHelper& helper) {
    const auto& context = *helper.localAuthContext();
    // Biometrics comes first because success settles the answer; the broader owner policy below
    // can succeed on the same device and would then report only passcode or none.
    if (context.canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics)) {
        return ScreenLockValue::biometric;
    }
    std::optional<platform::Error> ownerError;
    if (context.canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthentication, &ownerError)) {
        const auto hasPassword = passcodeKeychainIsAccessible(logger, *helper.passwordProbe());
        // Tests whether there is an answer, not what it is: a known false passes this line and
        // becomes none on the next.
        if (!hasPassword) return std::nullopt;
        return *hasPassword ? ScreenLockValue::passcode : ScreenLockValue::none;
    }
    // Only this code proves that no password is set. Any other refusal, or one without an error,
    // says nothing about the lock and ends in no value.
    if (ownerError && ownerError->code() == platform::LAErrorPasscodeNotSet) return ScreenLockValue::none;
    VELK_LOG_INFO(logger, kEvent,
                  "Cannot tell the screen lock: owner authentication unavailable (" +
                      (ownerError ? std::to_string(ownerError->code()) : std::string("no error")) + ")");
    return std::nullopt;
}

std::optional<VelkUnmanagedDeviceSignals::VolumeEncryption> VelkUnmanagedDeviceSignals::diskEncryptionTypeForVolume(
    const platform::MountedVolume& volume, const Logger& logger) {
    const std::string& url = volume.mountPoint;
    // The exclusions come before the encryption state, so a skipped volume cannot influence the
    // result, and the first match picks the log message: a volume both hidden and removable is
    // logged as hidden. The root gets no exemption; if it carries one of these flags, the caller
    // sees no system volume.
    if (volume.isHidden) {
        VELK_LOG_INFO(logger, kEvent, "Ignoring hidden volume URL: " + url);
        return std::nullopt;
    }
    if (volume.isRemovable) {
        VELK_LOG_INFO(logger, kEvent, "Ignoring removable volume URL: " + url);
        return std::nullopt;
    }
    if (volume.isExternal) {
        VELK_LOG_INFO(logger, kEvent, "Ignoring external volume URL: " + url);
        return std::nullopt;
    }
    if (volume.isAutomounted) {
        VELK_LOG_INFO(logger, kEvent, "Ignoring recovery(automounted) volume URL: " + url);
        return std::nullopt;
    }
    // The state is an optional bool. Comparing with false matches only a known false, while an
    // empty state goes to the second branch. Both are merely logged; the volume still counts.
    if (volume.isEncrypted == false) {
        VELK_LOG_INFO(logger, kEvent, "Volume " + url + " is not encrypted, volumeIsEncrypted is false");
    } else if (!volume.isEncrypted) {
        VELK_LOG_INFO(logger, kEvent, "Volume " + url + " has an unknown encryption state");
    }
    return VolumeEncryption{volume.isEncrypted, volume.isRootFileSystem};
}

std::optional<DiskEncryptionValue> VelkUnmanagedDeviceSignals::getVolumesEncruptionType(
    const Logger& logger, const platform::DeviceInfo& deviceInfo) {
    const auto volumes = deviceInfo.mountedVolumes();
    if (!volumes) {
        VELK_LOG_ERROR(logger, kEvent, "Could not read mounted volume URLs");
        return std::nullopt;
    }
    // Starts true because it is ANDed with each counted volume. With no counted volume it stays
    // true, so it means nothing until the system volume check after the loop has passed.
    bool everyCountedEncrypted = true;
    std::optional<bool> systemVolumeEncrypted;
    bool sawSystemVolume = false;
    for (const auto& volume : *volumes) {
        const auto counted = diskEncryptionTypeForVolume(volume, logger);
        if (!counted) continue;
        // An unknown state never counts as encrypted.
        everyCountedEncrypted = everyCountedEncrypted && counted->isEncrypted == true;
        if (counted->isRoot) {
            sawSystemVolume = true;
            systemVolumeEncrypted = counted->isEncrypted;
            // Only a root known to be unencrypted ends the loop. An unencrypted data volume just
            // clears the flag above, and a root of unknown state lets the loop go on and yields no
            // value afterwards.
            if (counted->isEncrypted == false) {
                VELK_LOG_INFO(logger, kEvent, "volumes are not encrypted, no need to check further volumes");
                return DiskEncryptionValue::none;
            }
        }
    }
    // The comparison also holds for an empty state. Encrypted root with a data volume of unknown
    // state: systemVolume. Root of unknown state with an encrypted data volume: no value.
    if (!sawSystemVolume || systemVolumeEncrypted != true) return std::nullopt;
    return everyCountedEncrypted ? DiskEncryptionValue::allInternal : DiskEncryptionValue::systemVolume;
}

std::string VelkUnmanagedDeviceSignals::removingTags(const std::string& text) {
    // Compiled once, on the first call. At least one character must stand between the brackets, so
    // "<b>Ann</b>" becomes "Ann" while "<>" and an unclosed "a < b" stay as they are.
    static const std::regex tag("<[^>]+>");
    return std::regex_replace(text, tag, "");
}

DeviceSignalsModel VelkUnmanagedDeviceSignals::retrieveDeviceSignals(
    const RequestableSignals& requestedSignals, const std::optional<DeviceSignals>& customDeviceSignals,
    const Logger& logger, const BasicSignalsHelper& signalsHelper) {
    const auto requested = [&](RequestableSignal signal) { return requestedSignals.contains(signal); };
    const auto& device = *signalsHelper.deviceInfo();
    DeviceSignalsModel profile;

    if (requested(RequestableSignal::platform)) profile.platform = PlatformValue::macOS;
    if (requested(RequestableSignal::osVersion)) {
        profile.osVersion = signalsHelper.osVersion();
        if (!profile.osVersion) VELK_LOG_INFO(logger, kEvent, "Could not read the operating-system version");
    }
    if (requested(RequestableSignal::displayName)) {
        std::string name;
        // Once the application supplies signals, its display name is used even when empty; the
        // host names and the fallback are not consulted.
        if (customDeviceSignals) {
            name = customDeviceSignals->displayName;
        } else if (auto pretty = device.prettyHostname()) {
            name = *pretty;
        } else if (auto host = device.localHostName()) {
            name = *host;
        } else {
            name = kFallbackDisplayName;
        }
        // Applies to every source of the name. The fallback is chosen before this step, so a name
        // made only of tags ends up empty.
        profile.displayName = removingTags(name);
    }
    if (requested(RequestableSignal::serialNumber)) {
        profile.serialNumber = device.productSerial();
        if (!profile.serialNumber) VELK_LOG_INFO(logger, kEvent, "Could not read the serial number");
    }
    if (requested(RequestableSignal::udid)) {
        // Unlike the display name, the application's identifier is optional: custom signals
        // without one still lead to the device's own.
        if (customDeviceSignals && customDeviceSignals->udid) {
            profile.udid = customDeviceSignals->udid;
        } else {
            profile.udid = device.productUUID();
            if (!profile.udid) VELK_LOG_INFO(logger, kEvent, "Could not read the platform UUID");
        }
    }
    if (requested(RequestableSignal::model)) {
        auto model = device.productName();
        if (!model) VELK_LOG_INFO(logger, kEvent, "Could not read the hardware model");
        // An unreadable model becomes empty text, whereas an unreadable serial number or
        // manufacturer stays without a value.
        profile.model = model.value_or("");
    }
    if (requested(RequestableSignal::manufacturer)) {
        profile.manufacturer = device.systemVendor();
        if (!profile.manufacturer) VELK_LOG_INFO(logger, kEvent, "Could not read the manufacturer");
    }
    if (requested(RequestableSignal::secureHardwarePresent)) {
        profile.secureHardwarePresent =
            VelkEnvironment::isSecureEnclaveAvailable(std::make_shared<platform::LAContext>());
    }
    // Attestations come only from the application; without custom signals the request is passed
    // over and nothing is logged.
    if (requested(RequestableSignal::deviceAttestation) && customDeviceSignals) {
        profile.deviceAttestation = customDeviceSignals->deviceAttestation;
    }
    if (requested(RequestableSignal::screenLockType)) {
        profile.screenLockType = screenLockType(logger, signalsHelper);
        if (profile.screenLockType) {
            VELK_LOG_INFO(logger, kEvent, std::string("screenLockType is ") + toString(*profile.screenLockType));
        } else {
            VELK_LOG_INFO(logger, kEvent, "screenLockType is left out: the screen lock cannot be told");
        }
    }
    if (requested(RequestableSignal::diskEncryptionType)) {
        profile.diskEncryptionType = getVolumesEncruptionType(logger, device);
        if (profile.diskEncryptionType) {
            VELK_LOG_INFO(logger, kEvent,
                          std::string("Diskencryption type is ") + caseName(*profile.diskEncryptionType));
        } else {
            // Also reached when the volumes were read but left the question undecided, for example
            // with no counted root.
            VELK_LOG_ERROR(logger, kEvent, "Failed to read diskencryption type");
        }
    }
    return profile;
}

}  // namespace velk::sdk
