#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkCodableArbitaryType.h"

namespace velk::sdk {

class JSONMembers;

// Operating-system family. The wire keeps "MACOS" for this desktop client whatever system it runs on: the
// org knows the authenticator by that value.
enum class PlatformValue { iOS, macOS };
// How the screen is locked.
enum class ScreenLockValue { none, passcode, biometric };
// How the disks are encrypted.
enum class DiskEncryptionValue { none, full, allInternal, systemVolume };

const char* toString(PlatformValue value);
const char* toString(ScreenLockValue value);
const char* toString(DiskEncryptionValue value);
// The case name ("allInternal"), for log lines.
const char* caseName(DiskEncryptionValue value);
// The case whose wire text equals `text` exactly; no value otherwise.
std::optional<PlatformValue> platformValueFromString(std::string_view text);
std::optional<ScreenLockValue> screenLockValueFromString(std::string_view text);
std::optional<DiskEncryptionValue> diskEncryptionValueFromString(std::string_view text);

// The device profile: how the device describes itself to the org. It is the enroll request's "device", the
// profile of the enroll answer and the signals inside a signed challenge answer. Every member is optional and
// an absent member is left out of the JSON.
struct DeviceSignalsModel {
    using JSONObject = _VelkCodableArbitaryType::Dictionary;

    DeviceSignalsModel() = default;
    DeviceSignalsModel(std::optional<PlatformValue> platformValue, std::optional<std::string> osVersionValue,
                       std::optional<std::string> displayNameValue)
        : platform(platformValue), osVersion(std::move(osVersionValue)), displayName(std::move(displayNameValue)) {}

    // Members in the order of their JSON keys.
    std::optional<PlatformValue> platform;
    // Major, minor and patch joined by dots.
    std::optional<std::string> osVersion;
    std::optional<std::string> displayName;
    // The org's identifier of this device.
    std::optional<std::string> id;
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::optional<std::string> serialNumber;
    std::optional<std::string> udid;
    // Mobile identifiers, never filled on a desktop.
    std::optional<std::string> meid;
    std::optional<std::string> imei;
    std::optional<std::string> sid;
    std::optional<bool> secureHardwarePresent;
    std::optional<ScreenLockValue> screenLockType;
    std::optional<DiskEncryptionValue> diskEncryptionType;
    // Attestations by name ("managementHint", "clientInstanceKeyAttestation").
    std::optional<JSONObject> deviceAttestation;
    // The org's identifier of this installation of the SDK.
    std::optional<std::string> clientInstanceId;
    // That installation's public key as a JWK.
    std::optional<JSONObject> clientInstanceKey;
    std::optional<std::string> clientInstanceBundleId;
    std::optional<std::string> clientInstanceVersion;
    std::optional<std::string> clientInstanceDeviceSdkVersion;

    // Present members only, in declaration order; never fails.
    nlohmann::ordered_json toJson() const;
    // The same members written one by one (a signed token writes them straight into its text).
    void encode(JSONMembers& members) const;
    // Every key optional, a null member reads as absent, unknown keys are ignored. A present member of the
    // wrong JSON kind, or an enumeration text outside its table, throws platform::json::DecodingError naming
    // the member; nothing is returned then.
    static DeviceSignalsModel fromJson(const nlohmann::json& json);

    bool operator==(const DeviceSignalsModel&) const = default;
};

}  // namespace velk::sdk
