/*
 * Gives each storage set-up error its platform error code and its printable name, both derived
 * from the same kind.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/QuarnelStorageError.h"

#include <cstdint>

namespace velk::sdk {

// The code is the enumerator's position: migrationFailed is 0, unsupportedStorageConfig is 1 and
// the last case is 2. Reordering Kind would change the codes.
QuarnelStorageError::QuarnelStorageError(Kind kind)
    : platform::Error(kDomain, static_cast<std::int64_t>(kind)), kind_(kind) {}

std::string QuarnelStorageError::debugDescription() const { return toString(kind_); }

const char* toString(QuarnelStorageError::Kind kind) {
    switch (kind) {
        case QuarnelStorageError::Kind::migrationFailed:
            return "migrationFailed";
        case QuarnelStorageError::Kind::unsupportedStorageConfig:
            return "unsupportedStorageConfig";
        case QuarnelStorageError::Kind::sdkUninitializedDueToStorageMigrationsNotAllowed:
            return "sdkUninitializedDueToStorageMigrationsNotAllowed";
    }
    return "unknown";
}

}  // namespace velk::sdk
