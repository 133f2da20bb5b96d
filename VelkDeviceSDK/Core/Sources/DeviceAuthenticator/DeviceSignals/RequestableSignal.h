#pragma once

#include <optional>
#include <set>
#include <string_view>

namespace velk::sdk {

// A signal an org may ask for by name. Each name is the JSON key of the profile member it stands for; "id"
// and "clientInstanceKey" have none: the SDK supplies them itself.
enum class RequestableSignal {
    displayName,
    platform,
    manufacturer,
    model,
    osVersion,
    serialNumber,
    udid,
    sid,
    imei,
    meid,
    secureHardwarePresent,
    deviceAttestation,
    diskEncryptionType,
    screenLockType,
    clientInstanceBundleId,
    clientInstanceDeviceSdkVersion,
    clientInstanceId,
    clientInstanceVersion,
};

using RequestableSignals = std::set<RequestableSignal>;

const char* toString(RequestableSignal signal);
// The signal whose name equals `name` exactly (letter case counts); no value otherwise.
std::optional<RequestableSignal> requestableSignalFromString(std::string_view name);
// Every signal, in declaration order.
const RequestableSignals& allRequestableSignals();

}  // namespace velk::sdk
