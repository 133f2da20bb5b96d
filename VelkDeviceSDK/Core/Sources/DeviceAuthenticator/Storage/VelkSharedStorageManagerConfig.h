#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"

namespace velk::sdk {

// How the SQLite store keeps its data.
struct SQLiteConfig {
    // The database file itself is encrypted with the file key; the store cannot be built without one.
    bool fullDatabaseEncryption;
    // A column key pair made by the store goes into secure hardware when the machine has any.
    bool prefersSecureEnclaveUsage;

    bool operator==(const SQLiteConfig&) const = default;
};

// One kind of store: the SQLite store, or the key-value store over a shared key-value storage.
class VelkStorageOption {
public:
    enum class Kind { sqlite, userDefaults };

    static VelkStorageOption sqlite(SQLiteConfig sqliteConfig) { return VelkStorageOption(sqliteConfig); }
    static VelkStorageOption userDefaults() { return VelkStorageOption(std::monostate{}); }

    Kind kind() const { return std::holds_alternative<SQLiteConfig>(payload_) ? Kind::sqlite : Kind::userDefaults; }
    // The SQLite settings; null for userDefaults.
    const SQLiteConfig* sqliteConfig() const { return std::get_if<SQLiteConfig>(&payload_); }

    // Same case; two sqlite options also need both flags to agree.
    bool operator==(const VelkStorageOption&) const = default;

private:
    using Payload = std::variant<std::monostate, SQLiteConfig>;
    explicit VelkStorageOption(Payload payload) : payload_(payload) {}

    Payload payload_;
};

// Which stores exist and how they are wired: a plain value the facade and the multi-storage manager
// each keep a copy of.
struct VelkSharedStorageManagerConfig {
    // Answers every read.
    VelkStorageOption storageReadSource;
    // Takes every write first; its failures reach the caller.
    VelkStorageOption primaryWriteDestination;
    // Take every write after the primary one, best effort.
    std::optional<std::vector<VelkStorageOption>> secondaryStorageWriteDestinations;
    // The application group: its container holds the SQLite file, its suite the key-value entries.
    std::string appGroupId;
    // Where the stores' keys are made and found.
    std::string keychainAccessGroupId;
    // False: the SDK refuses to start when a store needs a migration.
    bool allowsMigration;
    // The host's own shared storage; when present every userDefaults store is built over it.
    std::shared_ptr<_VelkSharedStorageProtocol> customSharedStorage;

    // Without a keychain access group, the application group serves as one.
    VelkSharedStorageManagerConfig(VelkStorageOption storageReadSourceValue,
                                   VelkStorageOption primaryWriteDestinationValue,
                                   std::optional<std::vector<VelkStorageOption>> secondaryStorageWriteDestinationsValue,
                                   std::string appGroupIdValue, std::optional<std::string> keychainAccessGroupIdValue,
                                   bool allowsMigrationValue,
                                   std::shared_ptr<_VelkSharedStorageProtocol> customSharedStorageValue)
        : storageReadSource(std::move(storageReadSourceValue)),
          primaryWriteDestination(std::move(primaryWriteDestinationValue)),
          secondaryStorageWriteDestinations(std::move(secondaryStorageWriteDestinationsValue)),
          appGroupId(std::move(appGroupIdValue)),
          keychainAccessGroupId(keychainAccessGroupIdValue ? std::move(*keychainAccessGroupIdValue) : this->appGroupId),
          allowsMigration(allowsMigrationValue),
          customSharedStorage(std::move(customSharedStorageValue)) {}
};

}  // namespace velk::sdk
