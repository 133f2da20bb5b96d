/*
 * Defines the versions that tell key-value storage from SQLite, with the traits the generic
 * version helpers need. Moving from keyValueStorage (1) to sqliteStorage (2) is a distance of 1
 * and a single migration step.
 */
#pragma once

#include <array>
#include <cstdint>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkVersionType.h"

namespace velk::sdk {

// Where the product keeps the SDK's data: still in the key-value store, or moved to SQLite.
enum class QuarnelStorageVersion : std::int64_t { unknown = -1, keyValueStorage = 1, sqliteStorage = 2 };

template <>
struct VelkVersionTraits<QuarnelStorageVersion> {
    static constexpr std::array allCases{QuarnelStorageVersion::unknown, QuarnelStorageVersion::keyValueStorage,
                                         QuarnelStorageVersion::sqliteStorage};
    static constexpr const char* name(QuarnelStorageVersion version) {
        switch (version) {
            case QuarnelStorageVersion::unknown:
                return "unknown";
            case QuarnelStorageVersion::keyValueStorage:
                return "keyValueStorage";
            case QuarnelStorageVersion::sqliteStorage:
                return "sqliteStorage";
        }
        // Reached only by a value that matches no enumerator, such as one cast from the raw number
        // 3.
        return "unknown";
    }
};

// Checks at compile time that the raw type is signed, that unknown is -1 and that the traits are
// complete.
static_assert(VelkVersionType<QuarnelStorageVersion>);

}  // namespace velk::sdk
