/*
 * Assembles the stores a configuration asks for and spreads persistence calls over them.
 * Construction runs makeStores, which calls makeStorage once per configured option; the delegated
 * constructor then flattens the result into one list, and the migration check and the SQLite
 * lookup walk that list. Each read override is a single forwarded call to the read store. Each
 * write override wraps its call in a lambda and hands it to writeEverywhere, the one place that
 * decides write order and what a failure does. The set of stores is fixed once the manager is
 * constructed.
 */
#include "VelkDeviceSDK/Sources/VelkMultiStorageManager.h"

#include <exception>
#include <utility>

#include "Platform/FileManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecKeyHelper.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSQLiteEncryptionManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSQLitePersistentStorage.h"
#include "VelkDeviceSDK/Sources/QuarnelSharedSQLite.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageManager.h"
#include "VelkDeviceSDK/Sources/VelkSharedUserDefaultsStorage.h"

namespace velk::sdk {

// Delegating puts the making of the stores ahead of any member initialization, so a throw from
// makeStores leaves no half-built manager. The logger is copied, not moved, into the last
// argument: the order in which arguments are evaluated is unspecified, and a move could empty it
// before makeStores reads it.
VelkMultiStorageManager::VelkMultiStorageManager(const VelkSharedStorageManagerConfig& storageManagerConfig,
                                                 std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                                 std::shared_ptr<ServerAPIProtocol> restAPIClient,
                                                 std::shared_ptr<ApplicationConfig> applicationConfig,
                                                 std::shared_ptr<platform::Keychain> keychain)
    : VelkMultiStorageManager(makeStores(storageManagerConfig, logger, restAPIClient, applicationConfig, keychain),
                              storageManagerConfig, logger) {}

// Members initialize in the order the header declares them, and this list depends on that order.
// The storages_ list is built from the member stores_, because the parameter has already been
// moved from, and storageMigrator_ reads logger_ for the same reason. Moving either declaration
// above its source would read a member that does not exist yet.
VelkMultiStorageManager::VelkMultiStorageManager(Stores stores, VelkSharedStorageManagerConfig storageManagerConfig,
                                                 std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : stores_(std::move(stores)),
      storages_(listed(stores_)),
      storageManagerConfig_(std::move(storageManagerConfig)),
      logger_(std::move(logger)),
      storageMigrator_(logger_) {}

VelkMultiStorageManager::Stores VelkMultiStorageManager::makeStores(
    const VelkSharedStorageManagerConfig& storageManagerConfig,
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger,
    const std::shared_ptr<ServerAPIProtocol>& restAPIClient,
    const std::shared_ptr<ApplicationConfig>& applicationConfig, const std::shared_ptr<platform::Keychain>& keychain) {
    // Every store made through this lambda shares the API client, application configuration,
    // logger and keychain; makeStorage takes its own copies of those pointers and gives each store
    // a separate crypto manager.
    const auto make = [&](const VelkStorageOption& option) {
        return makeStorage(option, storageManagerConfig, restAPIClient, applicationConfig, logger, keychain);
    };
    Stores stores;
    // Equal options are not merged. When the read source and the primary destination name the same
    // option, makeStorage runs twice and two store objects result.
    stores.readStorage = make(storageManagerConfig.storageReadSource);
    stores.primaryWriteStorage = make(storageManagerConfig.primaryWriteDestination);
    // Keeps an absent list apart from an empty one, because secondaryWriteStorages() hands the
    // optional to callers as it is.
    if (const auto& secondaries = storageManagerConfig.secondaryStorageWriteDestinations) {
        stores.secondaryWriteStorages.emplace();
        for (const auto& option : *secondaries) stores.secondaryWriteStorages->push_back(make(option));
    }
    return stores;
}

// The order of this list carries meaning: sqliteStorage() returns the first match and
// isMigrationNeeded() stops at the first store that is behind. With two secondary stores the list
// has four entries: read, primary, first secondary, second secondary.
std::vector<std::shared_ptr<PersistentStorageProtocol>> VelkMultiStorageManager::listed(const Stores& stores) {
    std::vector<std::shared_ptr<PersistentStorageProtocol>> all{stores.readStorage, stores.primaryWriteStorage};
    if (stores.secondaryWriteStorages) {
        all.insert(all.end(), stores.secondaryWriteStorages->begin(), stores.secondaryWriteStorages->end());
    }
    return all;
}

std::shared_ptr<PersistentStorageProtocol> VelkMultiStorageManager::makeStorage(
    const VelkStorageOption& option, const VelkSharedStorageManagerConfig& storageManagerConfig,
    std::shared_ptr<ServerAPIProtocol> restAPIClient, std::shared_ptr<ApplicationConfig> applicationConfig,
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::shared_ptr<platform::Keychain> keychain) {
    // Both kinds of store need the crypto manager, so it is made before the branch. The logger is
    // copied because it is used again below, while the keychain has its last use here and can be
    // moved.
    auto cryptoManager = std::make_shared<VelkCryptoManager>(
        storageManagerConfig.keychainAccessGroupId, std::make_shared<SecKeyHelper>(), logger, std::move(keychain));
    // A null SQLite configuration is what selects the key-value store; the kind of the option is
    // not tested in any other way.
    const SQLiteConfig* sqliteConfig = option.sqliteConfig();
    if (!sqliteConfig) {
        // A custom shared storage takes precedence over the group's suite. Its pointer is copied
        // from the configuration, so several key-value options of one configuration end up working
        // on the same custom object.
        std::shared_ptr<_VelkSharedStorageProtocol> sharedStorage = storageManagerConfig.customSharedStorage;
        if (!sharedStorage) {
            sharedStorage = std::make_shared<VelkSharedUserDefaultsStorage>(storageManagerConfig.appGroupId, logger);
        }
        return std::make_shared<VelkKeyValueStorageManager>(std::move(sharedStorage), std::move(cryptoManager),
                                                            std::move(restAPIClient), std::move(applicationConfig),
                                                            std::move(logger));
    }

    // The crypto manager is copied here and moved only in the final return, so column encryption
    // and the store work with the same instance.
    auto columnEncryption =
        std::make_shared<VelkSQLiteEncryptionManager>(cryptoManager, sqliteConfig->prefersSecureEnclaveUsage);
    std::optional<platform::Bytes> fileKey;
    if (sqliteConfig->fullDatabaseEncryption) {
        // The key is fetched before the database is opened, so a missing key stops the work before
        // sharedStorage is called. Without full-database encryption no key is asked for and the
        // empty optional is passed on.
        fileKey = columnEncryption->fileEncryptionKey();
        if (!fileKey) {
            throw DeviceAuthenticatorError::securityError(SecurityError::invalidSecKey(kMissingFileKeyMessage));
        }
    }
    auto databaseFile = VelkSQLitePersistentStorage::sharedStorage(
        DeviceSDKStorageVersion::v2, VelkSQLitePersistentStorage::kRelativePath, storageManagerConfig.appGroupId,
        platform::FileManager::defaultManager(), std::move(fileKey), logger);
    return std::make_shared<QuarnelSharedSQLite>(std::move(databaseFile), std::move(cryptoManager),
                                                 std::move(restAPIClient), std::move(columnEncryption),
                                                 std::move(applicationConfig), std::move(logger));
}

std::shared_ptr<VelkSharedSQLite> VelkMultiStorageManager::sqliteStorage() const {
    // The cast accepts classes derived from VelkSharedSQLite as well. Following the list order, an
    // SQLite read store is preferred to the primary one, and the primary one to any secondary.
    for (const auto& store : storages_) {
        if (auto sqlite = std::dynamic_pointer_cast<VelkSharedSQLite>(store)) return sqlite;
    }
    return nullptr;
}

bool VelkMultiStorageManager::isMigrationNeeded() {
    for (const auto& store : storages_) {
        // The try block sits inside the loop so that one failing store does not hide another that
        // needs work: if the read store throws and the primary store is behind, the answer is
        // still true.
        try {
            // The migrator is given the concrete store together with its type name, hence one
            // branch per store type. A store of any other type, which can come in through the
            // constructor that takes ready-made stores, is passed over.
            if (auto sqlite = std::dynamic_pointer_cast<VelkSharedSQLite>(store)) {
                if (storageMigrator_.isMigrationToTargetVersionNeeded(*sqlite, VelkSharedSQLite::kTypeName)) {
                    return true;
                }
            } else if (auto keyValue = std::dynamic_pointer_cast<VelkKeyValueStorageManager>(store)) {
                if (storageMigrator_.isMigrationToTargetVersionNeeded(*keyValue,
                                                                      VelkKeyValueStorageManager::kTypeName)) {
                    return true;
                }
            }
        } catch (const std::exception&) {
            // The migrator has logged its own refusals; a store that cannot tell its version fails again, and
            // is reported, when the set-up runs its migration.
            continue;
        }
    }
    return false;
}

// Runs the same call on one store after another, on the caller's thread, and returns when the last
// one is done. The operation name serves the log text alone.
template <class Write>
void VelkMultiStorageManager::writeEverywhere(const char* operation, const Write& write) {
    // Stands outside the try block on purpose: an exception leaves from here before any secondary
    // store is touched, so the secondaries are not given a write that the primary refused.
    write(*stores_.primaryWriteStorage);
    if (!stores_.secondaryWriteStorages) return;
    const auto& secondaries = *stores_.secondaryWriteStorages;
    for (std::size_t index = 0; index < secondaries.size(); ++index) {
        try {
            write(*secondaries[index]);
        } catch (const std::exception& error) {
            // Positions are logged counting from 1. With three secondaries and a failure at index
            // 1, the text reads "failed on secondary storage 2 of 3", and the third store is not
            // called. Stores written earlier keep the write, as nothing is rolled back.
            VELK_LOG_ERROR(logger_, kSecondaryWriteFailedEvent,
                           std::string(operation) + " failed on secondary storage " + std::to_string(index + 1) +
                               " of " + std::to_string(secondaries.size()) +
                               ", the storages after it are skipped: " + error.what());
            return;
        }
    }
}

// None of the reads falls back to another store. A write shows up in them only when the read store
// works on the same data as one of the stores that writes go to.
std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> VelkMultiStorageManager::allEnrollments() {
    return stores_.readStorage->allEnrollments();
}

std::shared_ptr<AuthenticatorEnrollmentProtocol> VelkMultiStorageManager::enrollmentById(
    const std::string& enrollmentId) {
    return stores_.readStorage->enrollmentById(enrollmentId);
}

std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> VelkMultiStorageManager::enrollmentsByOrgId(
    const std::string& orgId) {
    return stores_.readStorage->enrollmentsByOrgId(orgId);
}

std::optional<std::int64_t> VelkMultiStorageManager::enrollmentsCount() {
    return stores_.readStorage->enrollmentsCount();
}

std::vector<std::string> VelkMultiStorageManager::getAllDeviceEnrollmentsOrgIds() {
    return stores_.readStorage->getAllDeviceEnrollmentsOrgIds();
}

// Returned by value, so the signature has no null to stand for an org without a device enrollment;
// whatever the read store throws reaches the caller unchanged.
VelkDeviceEnrollment VelkMultiStorageManager::deviceEnrollmentByOrgId(const std::string& orgId) {
    return stores_.readStorage->deviceEnrollmentByOrgId(orgId);
}

std::vector<std::string> VelkMultiStorageManager::getAllAuthenticatorPoliciesOrgIds() {
    return stores_.readStorage->getAllAuthenticatorPoliciesOrgIds();
}

std::shared_ptr<AuthenticatorPolicyProtocol> VelkMultiStorageManager::authenticatorPolicyForOrgId(
    const std::string& orgId) {
    return stores_.readStorage->authenticatorPolicyForOrgId(orgId);
}

// The lambda here and in the other writes captures by reference, which holds because
// writeEverywhere calls it before returning and keeps no copy. Writing to the secondaries
// asynchronously would need captures by value.
void VelkMultiStorageManager::storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) {
    writeEverywhere("storeEnrollment", [&](PersistentStorageProtocol& store) { store.storeEnrollment(enrollment); });
}

void VelkMultiStorageManager::deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) {
    writeEverywhere("deleteEnrollment", [&](PersistentStorageProtocol& store) { store.deleteEnrollment(enrollment); });
}

void VelkMultiStorageManager::storeDeviceEnrollment(const VelkDeviceEnrollment& deviceEnrollment,
                                                    const std::string& orgId) {
    writeEverywhere("storeDeviceEnrollment",
                    [&](PersistentStorageProtocol& store) { store.storeDeviceEnrollment(deviceEnrollment, orgId); });
}

// After a logged secondary failure, that store and the ones after it may still hold the org's
// entry although this call returned normally.
void VelkMultiStorageManager::deleteDeviceEnrollmentForOrgId(const std::string& orgId) {
    writeEverywhere("deleteDeviceEnrollmentForOrgId",
                    [&](PersistentStorageProtocol& store) { store.deleteDeviceEnrollmentForOrgId(orgId); });
}

void VelkMultiStorageManager::storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>& policy,
                                                       const std::string& orgId) {
    writeEverywhere("storeAuthenticatorPolicy",
                    [&](PersistentStorageProtocol& store) { store.storeAuthenticatorPolicy(policy, orgId); });
}

void VelkMultiStorageManager::deleteAuthenticatorPolicyForOrgId(const std::string& orgId) {
    writeEverywhere("deleteAuthenticatorPolicyForOrgId",
                    [&](PersistentStorageProtocol& store) { store.deleteAuthenticatorPolicyForOrgId(orgId); });
}

}  // namespace velk::sdk
