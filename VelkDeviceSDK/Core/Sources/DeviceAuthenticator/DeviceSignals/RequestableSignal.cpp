/*
 * Maps requestable signals to their names and back through one table, which also supplies the set
 * of all signals. A new signal needs an enumerator and a row here, or it has no name, cannot be
 * parsed and is absent from the full set.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/RequestableSignal.h"

#include <array>
#include <utility>

namespace velk::sdk {

namespace {

using Signal = RequestableSignal;

// Raise the size together with the rows. Too many rows fail to compile, but too few leave trailing
// entries with a null name, which the lookup by name would then compare against.
constexpr std::array<std::pair<Signal, const char*>, 18> kNames{{
    {Signal::displayName, "displayName"},
    {Signal::platform, "platform"},
    {Signal::manufacturer, "manufacturer"},
    {Signal::model, "model"},
    {Signal::osVersion, "osVersion"},
    {Signal::serialNumber, "serialNumber"},
    {Signal::udid, "udid"},
    {Signal::sid, "sid"},
    {Signal::imei, "imei"},
    {Signal::meid, "meid"},
    {Signal::secureHardwarePresent, "secureHardwarePresent"},
    {Signal::deviceAttestation, "deviceAttestation"},
    {Signal::diskEncryptionType, "diskEncryptionType"},
    {Signal::screenLockType, "screenLockType"},
    {Signal::clientInstanceBundleId, "clientInstanceBundleId"},
    {Signal::clientInstanceDeviceSdkVersion, "clientInstanceDeviceSdkVersion"},
    {Signal::clientInstanceId, "clientInstanceId"},
    {Signal::clientInstanceVersion, "clientInstanceVersion"},
}};

}  // namespace

const char* toString(RequestableSignal signal) {
    for (const auto& [candidate, name] : kNames) {
        if (candidate == signal) return name;
    }
    // Reached only for a value without a row, such as one cast from an integer.
    return "";
}

std::optional<RequestableSignal> requestableSignalFromString(std::string_view name) {
    for (const auto& [signal, candidate] : kNames) {
        if (name == candidate) return signal;
    }
    return std::nullopt;
}

const RequestableSignals& allRequestableSignals() {
    // Built once, on first use, so the returned reference stays valid. The set sorts by enumerator
    // value, so row order does not matter.
    static const RequestableSignals all = [] {
        RequestableSignals signals;
        for (const auto& [signal, name] : kNames) signals.insert(signal);
        return signals;
    }();
    return all;
}

}  // namespace velk::sdk
