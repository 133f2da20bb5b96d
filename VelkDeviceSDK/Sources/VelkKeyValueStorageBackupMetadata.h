#pragma once

#include <string>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"

namespace velk::sdk {

// A backup of the key-value store: every key it copied, and for each, at the same position, the key that
// holds the copy (the backup prefix followed by the original key).
struct VelkKeyValueStorageBackupMetadata : public VelkStorageBackup {
    static constexpr const char* kBackupPrefix = "DeviceSDKKeyValueStorageBackup_";

    // The backup keys follow from the original keys.
    explicit VelkKeyValueStorageBackupMetadata(std::vector<std::string> originalKeys);
    VelkKeyValueStorageBackupMetadata(std::vector<std::string> originalKeys, std::vector<std::string> backupKeys);

    // VelkKeyValueStorageBackupMetadata(originalKeys: [...], backupKeys: [...]).
    std::string debugDescription() const;

    std::string backupPrefix = kBackupPrefix;
    std::vector<std::string> originalKeys;
    std::vector<std::string> backupKeys;
};

}  // namespace velk::sdk
