#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"

namespace velk::sdk {

// The model the stores keep, defined with the enrollment model.
class AuthenticatorEnrollmentProtocol;
class AuthenticatorPolicyProtocol;
struct VelkDeviceEnrollment;

// Operations that "fail" throw: DeviceAuthenticatorError (storageError or internalError) or StorageError,
// as each store documents.

// Enrollments of this device.
class VelkEnrollmentStorageProtocol {
public:
    virtual ~VelkEnrollmentStorageProtocol() = default;

    // Inserts or replaces the enrollment with its methods.
    virtual void storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) = 0;
    // Removes the enrollment; the last one of an org also removes the org's device enrollment and policy.
    virtual void deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) = 0;
    virtual std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> allEnrollments() = 0;
    // Null when no enrollment has that identifier.
    virtual std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollmentById(const std::string& enrollmentId) = 0;
    // The org's enrollments in the store's order; empty when there is none.
    virtual std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> enrollmentsByOrgId(
        const std::string& orgId) = 0;
    // The number of stored enrollments; none when the store failed to count (callers comparing counts
    // take none as 0).
    virtual std::optional<std::int64_t> enrollmentsCount() = 0;
};

// The device's own enrollment at each org.
class VelkDeviceEnrollmentStorageProtocol {
public:
    virtual ~VelkDeviceEnrollmentStorageProtocol() = default;

    virtual std::vector<std::string> getAllDeviceEnrollmentsOrgIds() = 0;
    // Stores (replaces) the org's device enrollment.
    virtual void storeDeviceEnrollment(const VelkDeviceEnrollment& deviceEnrollment, const std::string& orgId) = 0;
    // Fails when none is stored.
    virtual VelkDeviceEnrollment deviceEnrollmentByOrgId(const std::string& orgId) = 0;
    virtual void deleteDeviceEnrollmentForOrgId(const std::string& orgId) = 0;
};

// Each org's authenticator policy.
class AuthenticatorPolicyStorageProtocol {
public:
    virtual ~AuthenticatorPolicyStorageProtocol() = default;

    virtual std::vector<std::string> getAllAuthenticatorPoliciesOrgIds() = 0;
    // Stores (replaces) the org's policy.
    virtual void storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>& policy,
                                          const std::string& orgId) = 0;
    // Null when the org has none (a store may fail instead; each store documents which).
    virtual std::shared_ptr<AuthenticatorPolicyProtocol> authenticatorPolicyForOrgId(const std::string& orgId) = 0;
    virtual void deleteAuthenticatorPolicyForOrgId(const std::string& orgId) = 0;
};

// "The storage" as the facade, the managers, the transactions and every enrollment hold it.
class PersistentStorageProtocol : public AuthenticatorPolicyStorageProtocol,
                                  public VelkDeviceEnrollmentStorageProtocol,
                                  public VelkEnrollmentStorageProtocol {};

// A flat store of byte values under text keys.
class _VelkStorageProtocol {
public:
    virtual ~_VelkStorageProtocol() = default;

    // A short text naming the kind of storage, for log texts only.
    virtual std::string underlyingStorageDescription() const = 0;
    // Replaces any value under the key.
    virtual void setData(const platform::Bytes& data, const std::string& forKey) = 0;
    // The value under the key; no value when the key holds nothing. Fails only when the storage does (a
    // locked or unreadable store), never for a key that holds nothing.
    virtual std::optional<platform::Bytes> data(const std::string& forKey) = 0;
    // Every stored key that begins with the prefix, in no particular order.
    virtual std::vector<std::string> keys(const std::string& withPrefix) = 0;
    // A key that holds nothing is no error.
    virtual void removeData(const std::string& forKey) = 0;
};

// A flat store that lives in a shared container (an application group) and so can be handed to the SDK
// by its host.
class _VelkSharedStorageProtocol : public _VelkStorageProtocol {
public:
    // The identifier of the shared container; none when it has none.
    virtual std::optional<std::string> sharedAccessId() const = 0;
};

// A backup of a store's entries; only the store that made it knows what it holds.
class VelkStorageBackup {
public:
    virtual ~VelkStorageBackup() = default;
};

// A store that can back up its entries and restore them.
class VelkRestorableStorage {
public:
    virtual ~VelkRestorableStorage() = default;

    // A new backup of every entry the store owns.
    virtual std::shared_ptr<VelkStorageBackup> backup() = 0;
    // The live entries become the backup's.
    virtual void restore(const std::shared_ptr<VelkStorageBackup>& backup) = 0;
    // Removes the backup's entries.
    virtual void cleanup(const std::shared_ptr<VelkStorageBackup>& backup) = 0;
};

}  // namespace velk::sdk
