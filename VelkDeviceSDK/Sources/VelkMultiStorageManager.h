#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Keychain.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkSharedStorageManagerConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkStorageMigrator.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

class ServerAPIProtocol;
class VelkSharedSQLite;

// The storage of a host that passes a storage configuration: one store answers every read, a primary store
// takes every write, and secondary stores take each write after it, best effort. Its factory is the one
// place where a store is assembled from a VelkStorageOption: the key-value store over the host's shared
// storage (or the group's user-defaults suite), or the product's SQLite store in the group's container.
//
// Reads go to the read store only, its answer or failure unchanged. A write goes to the primary store first,
// whose failure reaches the caller and stops the write there; then to each secondary store in order until one
// fails: that failure is logged at error level ("Secondary storage write failed") and not reported, and the
// later secondary stores miss the write.
//
// Holds no lock: each store guards its own data. The stores are made at construction, on the caller's thread,
// during the SDK's set-up.
class VelkMultiStorageManager : public PersistentStorageProtocol {
public:
    static constexpr const char* kSecondaryWriteFailedEvent = "Secondary storage write failed";
    static constexpr const char* kMissingFileKeyMessage =
        "Can't proceed with Full DB Encryption because of No SQLite File Encryption Key is stored";

    // The stores a manager forwards to.
    struct Stores {
        std::shared_ptr<PersistentStorageProtocol> readStorage;
        std::shared_ptr<PersistentStorageProtocol> primaryWriteStorage;
        // Absent and empty forward alike.
        std::optional<std::vector<std::shared_ptr<PersistentStorageProtocol>>> secondaryWriteStorages;
    };

    // Makes the read store, the primary store and the secondary stores in list order with makeStorage();
    // the first failure is thrown and no manager results. Keys go to `keychain` (by default the process's as
    // it is now).
    VelkMultiStorageManager(const VelkSharedStorageManagerConfig& storageManagerConfig,
                            std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                            std::shared_ptr<ServerAPIProtocol> restAPIClient,
                            std::shared_ptr<ApplicationConfig> applicationConfig,
                            std::shared_ptr<platform::Keychain> keychain = platform::Keychain::standard());
    // Over stores made elsewhere.
    VelkMultiStorageManager(Stores stores, VelkSharedStorageManagerConfig storageManagerConfig,
                            std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    // A new store for the option, with a new key manager for the configuration's keychain access group:
    //   userDefaults  the key-value store over customSharedStorage, else over the group's user-defaults suite
    //                 (storageError(missingAppGroupEntitlement) when the platform has no suite for it)
    //   sqlite        the product's SQLite store over "Library/DeviceSDK/SQLite/db" in the group's container
    //                 (internalError when there is none). Full-database encryption needs the file key, which
    //                 the keychain layer never hands out: it fails with securityError(invalidSecKey(
    //                 kMissingFileKeyMessage)) rather than keep the data in a plain file.
    static std::shared_ptr<PersistentStorageProtocol> makeStorage(
        const VelkStorageOption& option, const VelkSharedStorageManagerConfig& storageManagerConfig,
        std::shared_ptr<ServerAPIProtocol> restAPIClient, std::shared_ptr<ApplicationConfig> applicationConfig,
        std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
        std::shared_ptr<platform::Keychain> keychain = platform::Keychain::standard());

    const std::shared_ptr<PersistentStorageProtocol>& readStorage() const { return stores_.readStorage; }
    const std::shared_ptr<PersistentStorageProtocol>& primaryWriteStorage() const {
        return stores_.primaryWriteStorage;
    }
    const std::optional<std::vector<std::shared_ptr<PersistentStorageProtocol>>>& secondaryWriteStorages() const {
        return stores_.secondaryWriteStorages;
    }
    // The read store, the primary store, then the secondary stores in order (one store may appear twice).
    const std::vector<std::shared_ptr<PersistentStorageProtocol>>& storages() const { return storages_; }
    const VelkSharedStorageManagerConfig& storageManagerConfig() const { return storageManagerConfig_; }
    VelkStorageMigrator& storageMigrator() { return storageMigrator_; }

    // The first of storages() that is an SQLite store (the product's included); null when none is.
    std::shared_ptr<VelkSharedSQLite> sqliteStorage() const;

    // True at the first SQLite or key-value store that the migrator finds behind its current version. Never
    // throws: a store whose version cannot be judged counts as needing nothing here (the migration run that
    // follows reports it).
    bool isMigrationNeeded();

    // --- Reads: the read store ---

    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> allEnrollments() override;
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollmentById(const std::string& enrollmentId) override;
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> enrollmentsByOrgId(const std::string& orgId) override;
    std::optional<std::int64_t> enrollmentsCount() override;
    std::vector<std::string> getAllDeviceEnrollmentsOrgIds() override;
    VelkDeviceEnrollment deviceEnrollmentByOrgId(const std::string& orgId) override;
    std::vector<std::string> getAllAuthenticatorPoliciesOrgIds() override;
    std::shared_ptr<AuthenticatorPolicyProtocol> authenticatorPolicyForOrgId(const std::string& orgId) override;

    // --- Writes: the primary store, then the secondary stores ---

    void storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) override;
    void deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) override;
    void storeDeviceEnrollment(const VelkDeviceEnrollment& deviceEnrollment, const std::string& orgId) override;
    void deleteDeviceEnrollmentForOrgId(const std::string& orgId) override;
    void storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>& policy,
                                  const std::string& orgId) override;
    void deleteAuthenticatorPolicyForOrgId(const std::string& orgId) override;

private:
    static Stores makeStores(const VelkSharedStorageManagerConfig& storageManagerConfig,
                             const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger,
                             const std::shared_ptr<ServerAPIProtocol>& restAPIClient,
                             const std::shared_ptr<ApplicationConfig>& applicationConfig,
                             const std::shared_ptr<platform::Keychain>& keychain);
    static std::vector<std::shared_ptr<PersistentStorageProtocol>> listed(const Stores& stores);
    template <class Write>
    void writeEverywhere(const char* operation, const Write& write);

    const Stores stores_;
    const std::vector<std::shared_ptr<PersistentStorageProtocol>> storages_;
    const VelkSharedStorageManagerConfig storageManagerConfig_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    VelkStorageMigrator storageMigrator_;
};

}  // namespace velk::sdk
