#pragma once

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkVersionType.h"

namespace velk::sdk {

// A store with a stored layout version and an incremental migration; the storage migrator drives it.
template <VelkVersionType VersionType>
class VelkMigratableStorage {
public:
    using Version = VersionType;

    virtual ~VelkMigratableStorage() = default;

    // The version of the data as stored now.
    virtual Version lastKnownVersion() = 0;
    // The version this code writes and reads; never unknown.
    virtual Version currentVersion() const = 0;
    // Runs once before the steps of a sequence; throws on failure.
    virtual void willStartIncrementalStorageMigrationSequence(Version startVersion, Version endVersion) = 0;
    // One step: brings the data to `version`; throws on failure.
    virtual void performIncrementalStorageMigration(Version version) = 0;
    // Runs once after a sequence, also when no step was needed; does not fail.
    virtual void didFinishStorageIncrementalMigrationSequence(Version startVersion, Version endVersion) = 0;
};

}  // namespace velk::sdk
