/*
 * Converts the device profile to JSON and back. One text table per enumeration serves both
 * directions, so writing and reading cannot differ in spelling. encode holds the only list of
 * written members: toJson runs it against a tree, and other writers can be passed to it directly.
 * fromJson keeps its own list of the same keys, so a new member needs a line in both. The local
 * helpers deal with absent values, enumeration texts and nested objects.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignalsModel.h"

#include <array>
#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/JSONEncoder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk {

namespace {

// The number in the type is the row count. A new enumeration case needs a row here and a higher
// count, or it has no text in either direction.
constexpr coding::TextTable<PlatformValue, 2> kPlatformTexts{
    {{PlatformValue::iOS, "IOS"}, {PlatformValue::macOS, "MACOS"}}};
constexpr coding::TextTable<ScreenLockValue, 3> kScreenLockTexts{{{ScreenLockValue::none, "NONE"},
                                                                  {ScreenLockValue::passcode, "PASSCODE"},
                                                                  {ScreenLockValue::biometric, "BIOMETRIC"}}};
// These texts are not simply the case names in capitals: allInternal is written
// ALL_INTERNAL_VOLUMES. caseName therefore cannot stand in for this table.
constexpr coding::TextTable<DiskEncryptionValue, 4> kDiskEncryptionTexts{
    {{DiskEncryptionValue::none, "NONE"},
     {DiskEncryptionValue::full, "FULL"},
     {DiskEncryptionValue::allInternal, "ALL_INTERNAL_VOLUMES"},
     {DiskEncryptionValue::systemVolume, "SYSTEM_VOLUME"}}};

// There are three outcomes: an absent key gives no value, a text from the table gives its case,
// and any other text throws. For screenLockType, "PASSCODE" gives passcode, while "PIN" throws
// with the message screenLockType: unknown value "PIN".
template <class Enum, std::size_t N>
std::optional<Enum> optionalEnum(const nlohmann::json& json, const char* key, const coding::TextTable<Enum, N>& table) {
    const auto text = platform::json::optionalString(json, key);
    if (!text) return std::nullopt;
    if (auto value = coding::caseOf(table, *text)) return value;
    throw platform::json::DecodingError(std::string(key) + ": unknown value \"" + *text + "\"");
}

// An object without members gives an empty dictionary, which is distinct from no value and
// survives being written again.
std::optional<DeviceSignalsModel::JSONObject> optionalJSONObject(const nlohmann::json& json, const char* key) {
    const auto* object = platform::json::optionalObject(json, key);
    if (!object) return std::nullopt;
    return coding::within(key, [&] {
        DeviceSignalsModel::JSONObject members;
        for (const auto& member : object->items()) {
            // Both the outer key and the member's own key go through coding::within, so a failure
            // deep in the object can be tied to its place.
            members.emplace(member.key(), coding::within(member.key(), [&] {
                                return _VelkCodableArbitaryType::fromJson(member.value());
                            }));
        }
        return members;
    });
}

// The test is for presence, not content: an empty string is still written, and an absent value
// leaves no key rather than a null.
void put(JSONMembers& members, std::string_view name, const std::optional<std::string>& value) {
    if (value) members.text(name, *value);
}

void put(JSONMembers& members, std::string_view name, const std::optional<DeviceSignalsModel::JSONObject>& value) {
    if (!value) return;
    // The callback fills the nested object through its own writer. Members follow the dictionary's
    // iteration order, and an empty dictionary still produces the key.
    members.object(name, [&](JSONMembers& object) {
        for (const auto& [memberName, member] : *value) object.value(memberName, member.toOrderedJson());
    });
}

}  // namespace

const char* toString(PlatformValue value) {
    return coding::textOf(kPlatformTexts, value);
}
const char* toString(ScreenLockValue value) {
    return coding::textOf(kScreenLockTexts, value);
}
const char* toString(DiskEncryptionValue value) {
    return coding::textOf(kDiskEncryptionTexts, value);
}

const char* caseName(DiskEncryptionValue value) {
    // Without a default, a compiler that checks enum switches can point out a new case; the empty
    // text is left for values outside the enum.
    switch (value) {
        case DiskEncryptionValue::none:
            return "none";
        case DiskEncryptionValue::full:
            return "full";
        case DiskEncryptionValue::allInternal:
            return "allInternal";
        case DiskEncryptionValue::systemVolume:
            return "systemVolume";
    }
    return "";
}

// Unlike optionalEnum, these lookups report an unknown text as no value and leave the decision to
// the caller.
std::optional<PlatformValue> platformValueFromString(std::string_view text) {
    return coding::caseOf(kPlatformTexts, text);
}
std::optional<ScreenLockValue> screenLockValueFromString(std::string_view text) {
    return coding::caseOf(kScreenLockTexts, text);
}
std::optional<DiskEncryptionValue> diskEncryptionValueFromString(std::string_view text) {
    return coding::caseOf(kDiskEncryptionTexts, text);
}

nlohmann::ordered_json DeviceSignalsModel::toJson() const {
    // encode must finish before takeTree, which hands over whatever has been written so far.
    JSONTreeMembers tree;
    encode(tree);
    return tree.takeTree();
}

// The order of these calls is the order of the keys in the output. A signed token writes the same
// sequence into its text, so moving a line changes the bytes that get signed.
void DeviceSignalsModel::encode(JSONMembers& members) const {
    if (platform) members.text("platform", toString(*platform));
    put(members, "osVersion", osVersion);
    put(members, "displayName", displayName);
    put(members, "id", id);
    put(members, "manufacturer", manufacturer);
    put(members, "model", model);
    put(members, "serialNumber", serialNumber);
    put(members, "udid", udid);
    put(members, "meid", meid);
    put(members, "imei", imei);
    put(members, "sid", sid);
    // A present false is written as false; only an unset value is left out.
    if (secureHardwarePresent) members.boolean("secureHardwarePresent", *secureHardwarePresent);
    if (screenLockType) members.text("screenLockType", toString(*screenLockType));
    if (diskEncryptionType) members.text("diskEncryptionType", toString(*diskEncryptionType));
    put(members, "deviceAttestation", deviceAttestation);
    put(members, "clientInstanceId", clientInstanceId);
    put(members, "clientInstanceKey", clientInstanceKey);
    put(members, "clientInstanceBundleId", clientInstanceBundleId);
    put(members, "clientInstanceVersion", clientInstanceVersion);
    put(members, "clientInstanceDeviceSdkVersion", clientInstanceDeviceSdkVersion);
}

DeviceSignalsModel DeviceSignalsModel::fromJson(const nlohmann::json& json) {
    using platform::json::optionalBool;
    using platform::json::optionalString;
    // Called for its check alone: anything but an object is turned away before the first key is
    // looked up.
    coding::asObject(json, "device profile");
    // The profile is filled locally, so a throw from a later member discards what was already
    // read.
    DeviceSignalsModel model;
    model.platform = optionalEnum(json, "platform", kPlatformTexts);
    model.osVersion = optionalString(json, "osVersion");
    model.displayName = optionalString(json, "displayName");
    model.id = optionalString(json, "id");
    model.manufacturer = optionalString(json, "manufacturer");
    model.model = optionalString(json, "model");
    model.serialNumber = optionalString(json, "serialNumber");
    model.udid = optionalString(json, "udid");
    model.meid = optionalString(json, "meid");
    model.imei = optionalString(json, "imei");
    model.sid = optionalString(json, "sid");
    model.secureHardwarePresent = optionalBool(json, "secureHardwarePresent");
    model.screenLockType = optionalEnum(json, "screenLockType", kScreenLockTexts);
    model.diskEncryptionType = optionalEnum(json, "diskEncryptionType", kDiskEncryptionTexts);
    model.deviceAttestation = optionalJSONObject(json, "deviceAttestation");
    model.clientInstanceId = optionalString(json, "clientInstanceId");
    // The key is a nested object like deviceAttestation, so a plain string here is a decoding
    // error, unlike for its neighbours.
    model.clientInstanceKey = optionalJSONObject(json, "clientInstanceKey");
    model.clientInstanceBundleId = optionalString(json, "clientInstanceBundleId");
    model.clientInstanceVersion = optionalString(json, "clientInstanceVersion");
    model.clientInstanceDeviceSdkVersion = optionalString(json, "clientInstanceDeviceSdkVersion");
    return model;
}

}  // namespace velk::sdk
