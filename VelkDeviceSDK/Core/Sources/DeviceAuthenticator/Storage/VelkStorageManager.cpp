/*
 * Builds a SQLite-backed store in two stages, a keychain check and then assembly, and afterwards
 * serves each storage call by handing it to that store. The construction helpers are static
 * because they run while the first member is being initialised, when no other member exists yet. A
 * failure in either stage leaves the constructor as an exception, so an instance exists only with
 * a store behind it. The forwarding methods add no checks, caching or error translation, so
 * results and exceptions reach the caller as the store produced them.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageManager.h"

#include <utility>

#include "Platform/FileManager.h"
#include "Platform/KeychainStatus.h"
#include "SecureStorage/VelkSecureStorage.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecKeyHelper.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSQLiteEncryptionManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSQLitePersistentStorage.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSharedSQLite.h"

namespace velk::sdk {

// Members are initialised in the order the class declares them: storage_, logger_,
// storageMigrator_. The store therefore gets `logger` before it is moved into logger_, and the
// migrator copies logger_ once it is filled. Reordering the declarations would hand one of them an
// empty pointer.
VelkStorageManager::VelkStorageManager(std::shared_ptr<ServerAPIProtocol> restApiClient,
                                       std::shared_ptr<ApplicationConfig> applicationConfig,
                                       std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                       std::shared_ptr<platform::Keychain> keychain)
    : storage_(makeCheckedStorage(std::move(restApiClient), std::move(applicationConfig), logger, keychain)),
      logger_(std::move(logger)),
      storageMigrator_(logger_) {}

std::shared_ptr<PersistentStorageProtocol> VelkStorageManager::makeCheckedStorage(
    std::shared_ptr<ServerAPIProtocol> restApiClient, std::shared_ptr<ApplicationConfig> applicationConfig,
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger,
    const std::shared_ptr<platform::Keychain>& keychain) {
    // The group identifier is copied out here because applicationConfig is moved away in the
    // return statement below. applicationConfig must not be null, since it is dereferenced without
    // a check.
    const std::string appGroupId = applicationConfig->applicationInfo().applicationGroupId;
    // Probing comes first so that a refused group surfaces as the entitlement error before the
    // crypto manager or the database file object is created.
    probeKeychainAccessGroup(appGroupId, keychain, logger);
    return makeDefaultSQLiteStorage(appGroupId, std::move(restApiClient), std::move(applicationConfig), logger,
                                    keychain);
}

void VelkStorageManager::probeKeychainAccessGroup(const std::string& accessGroup,
                                                  const std::shared_ptr<platform::Keychain>& keychain,
                                                  const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger) {
    // The value read is discarded; only a thrown status matters. The handler covers
    // SecureStorageError alone, so an exception of another type leaves the constructor.
    try {
        (void)velk::storage::VelkSecureStorage(std::nullopt, keychain).getData(kProbeKey, std::nullopt, accessGroup);
    } catch (const velk::storage::SecureStorageError& error) {
        // Only a refused group matters; "item not found" is the usual answer, and whatever else the keychain
        // says here is for the store's own keychain work to report.
        if (error.status() == platform::errSecMissingEntitlement) {
            // The keychain's own description goes into the log because the error thrown next takes
            // no detail.
            VELK_LOG_ERROR(logger, "Invalid app groupd id entitlement provided",
                           "Failed to create keychain storage error: " + error.description());
            throw DeviceAuthenticatorError::storageError(StorageError::missingAppGroupEntitlement());
        }
    }
}

std::shared_ptr<PersistentStorageProtocol> VelkStorageManager::makeDefaultSQLiteStorage(
    const std::string& appGroupId, std::shared_ptr<ServerAPIProtocol> restAPIClient,
    std::shared_ptr<ApplicationConfig> applicationConfig, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
    std::shared_ptr<platform::Keychain> keychain) {
    // One crypto manager serves both the column encryption and the store. It is copied into the
    // first and moved only into the second, which is its last use; moving it earlier would give
    // the store a null pointer.
    auto cryptoManager =
        std::make_shared<VelkCryptoManager>(appGroupId, std::make_shared<SecKeyHelper>(), logger, std::move(keychain));
    // The `false` keeps the column keys outside secure hardware.
    auto columnEncryption = std::make_shared<VelkSQLiteEncryptionManager>(cryptoManager, false);
    // The file is opened for layout v2, and the nullopt stands for the absent file key: protection
    // comes from encrypted columns, not from an encrypted file.
    auto databaseFile = VelkSQLitePersistentStorage::sharedStorage(
        DeviceSDKStorageVersion::v2, VelkSQLitePersistentStorage::kRelativePath, appGroupId,
        platform::FileManager::defaultManager(), std::nullopt, logger);
    return std::make_shared<VelkSharedSQLite>(std::move(databaseFile), std::move(cryptoManager),
                                              std::move(restAPIClient), std::move(columnEncryption),
                                              std::move(applicationConfig), std::move(logger));
}

void VelkStorageManager::storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) {
    storage_->storeEnrollment(enrollment);
}

// Removing the org's device enrollment and policy along with its last enrollment is left to the
// store; no further delete is issued from here.
void VelkStorageManager::deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) {
    storage_->deleteEnrollment(enrollment);
}

std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> VelkStorageManager::allEnrollments() {
    return storage_->allEnrollments();
}

std::shared_ptr<AuthenticatorEnrollmentProtocol> VelkStorageManager::enrollmentById(const std::string& enrollmentId) {
    return storage_->enrollmentById(enrollmentId);
}

std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> VelkStorageManager::enrollmentsByOrgId(
    const std::string& orgId) {
    return storage_->enrollmentsByOrgId(orgId);
}

// An empty optional is passed on as it is, so a caller can still tell a failed count from a count
// of 0.
std::optional<std::int64_t> VelkStorageManager::enrollmentsCount() {
    return storage_->enrollmentsCount();
}

std::vector<std::string> VelkStorageManager::getAllDeviceEnrollmentsOrgIds() {
    return storage_->getAllDeviceEnrollmentsOrgIds();
}

void VelkStorageManager::storeDeviceEnrollment(const VelkDeviceEnrollment& deviceEnrollment, const std::string& orgId) {
    storage_->storeDeviceEnrollment(deviceEnrollment, orgId);
}

// The result is a value, not a pointer, so a missing device enrollment can't come back as null and
// has to arrive as the store's exception.
VelkDeviceEnrollment VelkStorageManager::deviceEnrollmentByOrgId(const std::string& orgId) {
    return storage_->deviceEnrollmentByOrgId(orgId);
}

void VelkStorageManager::deleteDeviceEnrollmentForOrgId(const std::string& orgId) {
    storage_->deleteDeviceEnrollmentForOrgId(orgId);
}

std::vector<std::string> VelkStorageManager::getAllAuthenticatorPoliciesOrgIds() {
    return storage_->getAllAuthenticatorPoliciesOrgIds();
}

void VelkStorageManager::storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>& policy,
                                                  const std::string& orgId) {
    storage_->storeAuthenticatorPolicy(policy, orgId);
}

// Unlike the device enrollment lookup, this one can return null, so callers need to handle both
// null and an exception.
std::shared_ptr<AuthenticatorPolicyProtocol> VelkStorageManager::authenticatorPolicyForOrgId(const std::string& orgId) {
    return storage_->authenticatorPolicyForOrgId(orgId);
}

void VelkStorageManager::deleteAuthenticatorPolicyForOrgId(const std::string& orgId) {
    storage_->deleteAuthenticatorPolicyForOrgId(orgId);
}

}  // namespace velk::sdk
