#pragma once

#include <optional>
#include <string>
#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkCodableArbitaryType.h"

namespace velk::sdk {

// What the application adds to the device profile: the name it shows for the device, a device identifier of
// its choosing and attestations such as the management hint. Copied by value into enrollments and
// transactions.
struct DeviceSignals {
    explicit DeviceSignals(std::string displayNameValue) : displayName(std::move(displayNameValue)) {}

    std::string displayName;
    std::optional<std::string> udid;
    std::optional<_VelkCodableArbitaryType::Dictionary> deviceAttestation;

    bool operator==(const DeviceSignals&) const = default;
};

// The product layer's wrapper of the application's signals.
struct QuarnelDeviceSignals {
    DeviceSignals signals;

    bool operator==(const QuarnelDeviceSignals&) const = default;
};

}  // namespace velk::sdk
