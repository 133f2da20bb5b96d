#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.h"
#include "Platform/Sqlite.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/EnrollmentMethodViews.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkDeviceEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactor.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadata.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSQLiteEncryptionManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSQLitePersistentStorage.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/DeviceSDKStorageVersion.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/VelkMigratableStorage.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

class AuthenticatorEnrollment;
class ServerAPIProtocol;

// A store over the enrollment database.
class VelkSharedSQLiteProtocol {
public:
    virtual ~VelkSharedSQLiteProtocol() = default;
    virtual std::shared_ptr<VelkSQLitePersistentStorageProtocol> sqlitePersistentStorage() const = 0;
};

// The SDK's model in the tables of the enrollment database: an Enrollment row per enrollment with its
// EnrolledMethod rows, a DeviceEnrollment row and an AuthenticatorPolicy row per org. The user name and a
// one-time-password secret are column-encrypted. The base class stores push methods only; the product's
// subclass adds the other kinds through the three factor hooks.
//
// Writes run in one transaction each and throw DeviceAuthenticatorError storageError(sqliteError) with
// SQLite's text; without an open database they throw storageError(sqliteError("Can't open SQLite
// connection")) and write nothing. Reads never throw (except the device enrollment's, which reports a missing
// one): a failed read is logged and answers empty, and rows that lack a required column are left out.
//
// Threads: callable from any thread; the pool serialises writes and gives each read one state of the file.
// Identity class: make with std::make_shared (the enrollments it builds hold it as their storage).
class VelkSharedSQLite : public PersistentStorageProtocol,
                         public VelkMigratableStorage<DeviceSDKStorageVersion>,
                         public VelkSharedSQLiteProtocol,
                         public std::enable_shared_from_this<VelkSharedSQLite> {
public:
    using StatementArguments = platform::SqliteNamedArguments;

    // The type name in migration log and error texts; the product's subclass runs under it too.
    static constexpr const char* kTypeName = "VelkSharedSQLite";

    static constexpr const char* kEnrollmentUpsert =
        "INSERT INTO Enrollment (enrollmentId, orgId, serverErrorCode, orgUrl, userId, username, deviceId, "
        "createdTimestamp, updatedTimestamp) VALUES (:enrollmentId, :orgId, :serverErrorCode, :orgUrl, :userId, "
        ":username, :deviceId, :createdTimestamp, :updatedTimestamp) ON CONFLICT(enrollmentId,orgId) DO UPDATE SET "
        "enrollmentId = :enrollmentId, orgId = :orgId, serverErrorCode = :serverErrorCode, orgUrl = :orgUrl, userId "
        "= :userId, username = :username, deviceId = :deviceId, updatedTimestamp = :updatedTimestamp";
    static constexpr const char* kMethodUpsert =
        "INSERT INTO EnrolledMethod (id, enrollmentId, orgId, type, proofOfPossessionKeyTag, userVerificationKeyTag, "
        "links, passCodeLength, timeIntervalSec, algorithm, sharedSecret, transactionTypes, createdTimestamp, "
        "updatedTimestamp) VALUES (:id, :enrollmentId, :enrollmentOrgId, :type, :proofOfPossessionKeyTag, "
        ":userVerificationKeyTag, :links, :passCodeLength, :timeIntervalSec, :algorithm, :sharedSecret, "
        ":transactionTypes, :createdTimestamp, :updatedTimestamp) ON CONFLICT(id,enrollmentId,orgId) DO UPDATE SET id "
        "= :id, enrollmentId = :enrollmentId, orgId = :enrollmentOrgId, type = :type, proofOfPossessionKeyTag = "
        ":proofOfPossessionKeyTag, userVerificationKeyTag = :userVerificationKeyTag, links = :links, passCodeLength = "
        ":passCodeLength, timeIntervalSec = :timeIntervalSec, algorithm = :algorithm, sharedSecret = :sharedSecret, "
        "transactionTypes = :transactionTypes, updatedTimestamp = :updatedTimestamp";
    static constexpr const char* kMethodsDelete = "DELETE from EnrolledMethod WHERE enrollmentId = ? AND orgId = ?";
    static constexpr const char* kEnrollmentDelete = "DELETE from Enrollment WHERE enrollmentId = ? AND orgId = ?";
    static constexpr const char* kAllEnrollments = "SELECT * from Enrollment";
    static constexpr const char* kEnrollmentCount = "SELECT COUNT(*) from Enrollment";
    static constexpr const char* kMethodsOfEnrollment = "SELECT * from EnrolledMethod where enrollmentId = ?";
    static constexpr const char* kEnrollmentById = "SELECT * from Enrollment where enrollmentId = ?";
    static constexpr const char* kEnrollmentsOfOrg = "SELECT * from Enrollment where orgId = ?";
    static constexpr const char* kEnrollmentOfOrgUser = "SELECT * from Enrollment where orgId = ? and userId = ?";
    static constexpr const char* kDeviceEnrollmentUpsert =
        "INSERT INTO DeviceEnrollment (deviceId, orgId, clientInstanceId, clientInstanceKeyTag, createdTimestamp, "
        "updatedTimestamp) VALUES (:deviceId, :orgId, :clientInstanceId, :clientInstanceKeyTag, :createdTimestamp, "
        ":updatedTimestamp) ON CONFLICT(deviceId,orgId) DO UPDATE SET deviceId = :deviceId, orgId = :orgId, "
        "clientInstanceId = :clientInstanceId, clientInstanceKeyTag = :clientInstanceKeyTag, updatedTimestamp = "
        ":updatedTimestamp";
    static constexpr const char* kDeviceEnrollmentOfOrg = "SELECT * FROM DeviceEnrollment WHERE orgId = :orgId";
    static constexpr const char* kDeviceEnrollmentDelete = "DELETE FROM DeviceEnrollment WHERE orgId = :orgId";
    static constexpr const char* kPolicyUpsert =
        "INSERT INTO AuthenticatorPolicy (policyId, orgId, activeMethods, userVerification, metadata, "
        "createdTimestamp, updatedTimestamp) VALUES (:policyId, :orgId, :activeMethods, :userVerification, "
        ":metadata, :createdTimestamp, :updatedTimestamp) ON CONFLICT(policyId,orgId) DO UPDATE SET policyId = "
        ":policyId, orgId = :orgId, activeMethods = :activeMethods, userVerification = :userVerification, metadata "
        "= :metadata, updatedTimestamp = :updatedTimestamp";
    static constexpr const char* kPolicyOfOrg = "SELECT * from AuthenticatorPolicy WHERE orgId = ?";
    static constexpr const char* kPolicyDelete = "DELETE FROM AuthenticatorPolicy WHERE orgId = :orgId";
    static constexpr const char* kFileVersion = "PRAGMA user_version";
    static constexpr const char* kNoConnectionMessage = "Can't open SQLite connection";

    VelkSharedSQLite(std::shared_ptr<VelkSQLitePersistentStorageProtocol> sqlitePersistentStorage,
                     std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                     std::shared_ptr<ServerAPIProtocol> restAPIClient,
                     std::shared_ptr<VelkSQLiteColumnEncryptionManagerProtocol> sqliteColumnEncryptionManager,
                     std::shared_ptr<ApplicationConfig> applicationConfig,
                     std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    ~VelkSharedSQLite() override = default;

    VelkSharedSQLite(const VelkSharedSQLite&) = delete;
    VelkSharedSQLite& operator=(const VelkSharedSQLite&) = delete;

    std::shared_ptr<VelkSQLitePersistentStorageProtocol> sqlitePersistentStorage() const override {
        return sqlitePersistentStorage_;
    }

    // --- Versions: the file's user_version; a file not made yet counts as v2 ---

    DeviceSDKStorageVersion lastKnownVersion() override;
    DeviceSDKStorageVersion currentVersion() const override { return DeviceSDKStorageVersion::v2; }
    // Log only: moving from v1 to v2 changes nothing in the file.
    void willStartIncrementalStorageMigrationSequence(DeviceSDKStorageVersion startVersion,
                                                      DeviceSDKStorageVersion endVersion) override;
    void performIncrementalStorageMigration(DeviceSDKStorageVersion) override {}
    void didFinishStorageIncrementalMigrationSequence(DeviceSDKStorageVersion startVersion,
                                                      DeviceSDKStorageVersion endVersion) override;

    // --- Enrollments ---

    // Writes the Enrollment row and the rows of factorsToStore() in one transaction. In it, the enrollment's
    // old method rows and every other enrollment of the same org user (with its methods) are removed first, so
    // an org user has one enrollment and a re-enrolled one keeps only its current methods. The first
    // createdTimestamp of a row is kept. A user name or secret that cannot be encrypted fails the store before
    // anything is written.
    void storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) override;
    // Removes the enrollment and its methods; the org's last enrollment also takes its device enrollment and
    // policy (each its own transaction, failures there dropped).
    void deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) override;
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> allEnrollments() override;
    std::optional<std::int64_t> enrollmentsCount() override;
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollmentById(const std::string& enrollmentId) override;
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> enrollmentsByOrgId(const std::string& orgId) override;
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollmentByOrgId(const std::string& orgId,
                                                                       const std::string& userId);

    // --- Device enrollments ---

    std::vector<std::string> getAllDeviceEnrollmentsOrgIds() override;
    void storeDeviceEnrollment(const VelkDeviceEnrollment& deviceEnrollment, const std::string& orgId) override;
    // Throws storageError(sqliteError) when the org has none or its row lacks a required column.
    VelkDeviceEnrollment deviceEnrollmentByOrgId(const std::string& orgId) override;
    void deleteDeviceEnrollmentForOrgId(const std::string& orgId) override;

    // --- Authenticator policies ---

    std::vector<std::string> getAllAuthenticatorPoliciesOrgIds() override;
    // Only AuthenticatorPolicy objects: any other fails with internalError("Failed to downcast policy to
    // AuthenticatorPolicy").
    void storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>& policy,
                                  const std::string& orgId) override;
    // Never null: throws storageError(itemNotFound) when the org has none.
    std::shared_ptr<AuthenticatorPolicyProtocol> authenticatorPolicyForOrgId(const std::string& orgId) override;
    void deleteAuthenticatorPolicyForOrgId(const std::string& orgId) override;

    // --- Rows (also what a migration into this store writes with) ---

    // The Enrollment upsert's arguments. Throws storageError(generalStorageError("Invalid enrollment object
    // type")) for an enrollment of another class, and the encryption's error for a name it cannot encrypt.
    virtual StatementArguments enrollmentStatementWriteArguments(const AuthenticatorEnrollmentProtocol& enrollment);
    // Every statement of one store, on the connection of a write transaction that the caller runs.
    virtual void writeEnrollmentRows(const AuthenticatorEnrollmentProtocol& enrollment,
                                     const StatementArguments& arguments, platform::SqliteConnection& db);
    // The device enrollment upsert's arguments.
    static StatementArguments deviceEnrollmentStatementArguments(const VelkDeviceEnrollment& deviceEnrollment,
                                                                 const std::string& orgId);
    // The policy upsert's arguments; the same downcast failure as storeAuthenticatorPolicy().
    static StatementArguments policyStatementArguments(const std::shared_ptr<AuthenticatorPolicyProtocol>& policy,
                                                       const std::string& orgId);

protected:
    // The method records to store: the first push method's.
    virtual std::vector<std::shared_ptr<VelkFactorMetadata>> factorsToStore(const AuthenticatorEnrollment& enrollment);
    // One EnrolledMethod upsert's arguments; the org identifier goes under "enrollmentOrgId".
    virtual StatementArguments factorStatementArgs(const std::string& enrollmentId, const std::string& orgId,
                                                   const VelkFactorMetadata& factorData, platform::Date creationDate);
    // The method of one EnrolledMethod row, or null (push only).
    virtual std::shared_ptr<VelkFactor> decodeFactorDataFromRow(const platform::SqliteRow& row);
    // The method views of the enrollments read; none here (the product layer's store gives its own).
    virtual std::shared_ptr<const EnrollmentMethodViews> methodViews() const { return nullptr; }

    // The enrollment of one Enrollment row, with its methods read on the same connection; null when a required
    // column is missing.
    std::shared_ptr<AuthenticatorEnrollment> enrollment(const platform::SqliteRow& row, platform::SqliteConnection& db);

    const std::shared_ptr<VelkSharedCryptoProtocol>& cryptoManager() const { return cryptoManager_; }
    const std::shared_ptr<ServerAPIProtocol>& restAPIClient() const { return restAPIClient_; }
    const std::shared_ptr<VelkSQLiteColumnEncryptionManagerProtocol>& sqliteColumnEncryptionManager() const {
        return sqliteColumnEncryptionManager_;
    }
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }

private:
    // The pool, or the "Can't open SQLite connection" failure.
    std::shared_ptr<platform::SqlitePool> requirePool();
    // Runs one write transaction; failures become storageError(sqliteError).
    void write(const std::function<void(platform::SqliteConnection&)>& body);
    std::optional<std::string> decryptedUserName(const platform::Bytes& encrypted);

    std::shared_ptr<VelkSQLitePersistentStorageProtocol> sqlitePersistentStorage_;
    const std::shared_ptr<VelkSQLiteColumnEncryptionManagerProtocol> sqliteColumnEncryptionManager_;
    const std::shared_ptr<ServerAPIProtocol> restAPIClient_;
    const std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager_;
    const std::shared_ptr<ApplicationConfig> applicationConfig_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
};

}  // namespace velk::sdk
