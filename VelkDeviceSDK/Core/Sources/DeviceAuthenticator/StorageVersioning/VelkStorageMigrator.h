#pragma once

#include <exception>
#include <memory>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkMigratableStorage.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkVersionType.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// Brings a store's data to the version its code is written for: a start hook, one step per version after
// the stored one, and a finish hook. `type` names the store in log and error texts
// ("VelkKeyValueStorageManager").
//
// Every failure is logged once as "Migration Error" and thrown on (the check's own failures as
// DeviceAuthenticatorError storageError(storageMigrationError)). Holds no lock; runs on the caller's
// thread during set-up.
class VelkStorageMigrator {
public:
    explicit VelkStorageMigrator(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    virtual ~VelkStorageMigrator() = default;

    // False when the stored version is the current one (logged as "No storage migration needed"); true
    // when it is older. Throws when the stored version is newer than the code ("Storage is not backward
    // compatible!") or the store declares no current version.
    template <VelkVersionType Version>
    bool isMigrationToTargetVersionNeeded(VelkMigratableStorage<Version>& migratableStorage, const std::string& type);

    // Runs the store's migration sequence when one is needed, else only its finish hook. A stored version of
    // `unknown` has no first step: it fails with storageMigrationError before the start hook runs, so the
    // store is left as it is. A failing hook or step ends the sequence without the finish hook.
    template <VelkVersionType Version>
    void migrateToTargetVersion(VelkMigratableStorage<Version>& migratableStorage, const std::string& type);

protected:
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }

private:
    void logNoMigrationNeeded(const char* current, const char* last, const std::string& type);
    void logMigrationError(const std::exception& error);
    // Logs the text as "Migration Error" and throws it as storageError(storageMigrationError(text)).
    [[noreturn]] void failWithMigrationError(const std::string& text);

    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
};

template <VelkVersionType Version>
bool VelkStorageMigrator::isMigrationToTargetVersionNeeded(VelkMigratableStorage<Version>& migratableStorage,
                                                          const std::string& type) {
    const Version last = migratableStorage.lastKnownVersion();
    const Version current = migratableStorage.currentVersion();
    if (rawValue(current) == rawValue(last)) {
        logNoMigrationNeeded(toString(current), toString(last), type);
        return false;
    }
    if (rawValue(current) > rawValue(last)) {
        if (current == Version::unknown) {
            failWithMigrationError(std::string("Current storage version can't be ") + toString(Version::unknown) +
                                   ". Specify the current storage version for " + type);
        }
        return true;
    }
    failWithMigrationError(std::string("Storage is not backward compatible! Current version: ") + toString(current) +
                           ", last known version: " + toString(last) + " for " + type);
}

template <VelkVersionType Version>
void VelkStorageMigrator::migrateToTargetVersion(VelkMigratableStorage<Version>& migratableStorage,
                                                 const std::string& type) {
    const Version start = migratableStorage.lastKnownVersion();
    const Version end = migratableStorage.currentVersion();
    if (!isMigrationToTargetVersionNeeded(migratableStorage, type)) {
        migratableStorage.didFinishStorageIncrementalMigrationSequence(start, end);
        return;
    }
    if (start == Version::unknown) {
        failWithMigrationError(std::string("Last known storage version is ") + toString(start) +
                               ", no migration path to " + toString(end) + " for " + type);
    }
    try {
        migratableStorage.willStartIncrementalStorageMigrationSequence(start, end);
        // Every known version after the stored one, up to the current one, in ascending raw-value order.
        for (Version version = nextVersion(start); version != Version::unknown && rawValue(version) <= rawValue(end);
             version = nextVersion(version)) {
            migratableStorage.performIncrementalStorageMigration(version);
        }
    } catch (const std::exception& error) {
        logMigrationError(error);
        throw;
    }
    migratableStorage.didFinishStorageIncrementalMigrationSequence(start, end);
}

}  // namespace velk::sdk
