/*
 * Defines the SDK storage's layout versions and the traits that let the generic version helpers
 * and the migrator work with them. With these cases nextVersion(v1) is v2 and nextVersion(v2) is
 * unknown, so a store at v1 needs one step.
 */
#pragma once

#include <array>
#include <cstdint>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkVersionType.h"

namespace velk::sdk {

// The layout version of the SDK's storage.
enum class DeviceSDKStorageVersion : std::int64_t { unknown = -1, v1 = 1, v2 = 2 };

template <>
struct VelkVersionTraits<DeviceSDKStorageVersion> {
    // A new case must be added here too: nextVersion searches this list, and a case left out would
    // be skipped as a migration step.
    static constexpr std::array allCases{DeviceSDKStorageVersion::unknown, DeviceSDKStorageVersion::v1,
                                         DeviceSDKStorageVersion::v2};
    static constexpr const char* name(DeviceSDKStorageVersion version) {
        switch (version) {
            case DeviceSDKStorageVersion::unknown:
                return "unknown";
            case DeviceSDKStorageVersion::v1:
                return "v1";
            case DeviceSDKStorageVersion::v2:
                return "v2";
        }
        return "unknown";
    }
};

static_assert(VelkVersionType<DeviceSDKStorageVersion>);

}  // namespace velk::sdk
