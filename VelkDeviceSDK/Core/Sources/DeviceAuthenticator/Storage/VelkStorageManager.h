#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Keychain.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkStorageMigrator.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

class ServerAPIProtocol;

// The single-store storage of the generic facade: after checking that the process may use the application
// group as its keychain access group, it forwards every operation unchanged to one plain SQLite store over
// "Library/DeviceSDK/SQLite/db" in the group's container.
//
// Holds no lock: the store guards its own data. Construction runs on the caller's thread during set-up.
class VelkStorageManager : public PersistentStorageProtocol {
public:
    // The account of the keychain probe; nothing is ever stored under it.
    static constexpr const char* kProbeKey = "dummy_key";

    // Probes the keychain for the group of `applicationConfig` (the keychain `keychain`, by default the
    // process's as it is now) and builds the store. Throws DeviceAuthenticatorError
    // storageError(missingAppGroupEntitlement) after logging "Invalid app groupd id entitlement provided" when
    // the keychain refuses the group; any other answer of the probe lets construction go on. Passes on the
    // store's own failure (internalError when the group has no container).
    VelkStorageManager(std::shared_ptr<ServerAPIProtocol> restApiClient,
                       std::shared_ptr<ApplicationConfig> applicationConfig,
                       std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                       std::shared_ptr<platform::Keychain> keychain = platform::Keychain::standard());

    // A plain SQLite store (push methods only) with keys in the group's keychain access group, column keys
    // outside secure hardware and no file key.
    static std::shared_ptr<PersistentStorageProtocol> makeDefaultSQLiteStorage(
        const std::string& appGroupId, std::shared_ptr<ServerAPIProtocol> restAPIClient,
        std::shared_ptr<ApplicationConfig> applicationConfig, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
        std::shared_ptr<platform::Keychain> keychain = platform::Keychain::standard());

    const std::shared_ptr<PersistentStorageProtocol>& storage() const { return storage_; }
    VelkStorageMigrator& storageMigrator() { return storageMigrator_; }

    // --- Forwarded to storage() ---

    void storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) override;
    void deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) override;
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> allEnrollments() override;
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollmentById(const std::string& enrollmentId) override;
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> enrollmentsByOrgId(const std::string& orgId) override;
    std::optional<std::int64_t> enrollmentsCount() override;

    std::vector<std::string> getAllDeviceEnrollmentsOrgIds() override;
    void storeDeviceEnrollment(const VelkDeviceEnrollment& deviceEnrollment, const std::string& orgId) override;
    VelkDeviceEnrollment deviceEnrollmentByOrgId(const std::string& orgId) override;
    void deleteDeviceEnrollmentForOrgId(const std::string& orgId) override;

    std::vector<std::string> getAllAuthenticatorPoliciesOrgIds() override;
    void storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>& policy,
                                  const std::string& orgId) override;
    std::shared_ptr<AuthenticatorPolicyProtocol> authenticatorPolicyForOrgId(const std::string& orgId) override;
    void deleteAuthenticatorPolicyForOrgId(const std::string& orgId) override;

private:
    // The probe, then the store.
    static std::shared_ptr<PersistentStorageProtocol> makeCheckedStorage(
        std::shared_ptr<ServerAPIProtocol> restApiClient, std::shared_ptr<ApplicationConfig> applicationConfig,
        const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger,
        const std::shared_ptr<platform::Keychain>& keychain);
    // Throws the entitlement error when the keychain refuses the group.
    static void probeKeychainAccessGroup(const std::string& accessGroup,
                                         const std::shared_ptr<platform::Keychain>& keychain,
                                         const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger);

    const std::shared_ptr<PersistentStorageProtocol> storage_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    VelkStorageMigrator storageMigrator_;
};

}  // namespace velk::sdk
