// Authenticator policies: one entry per org under "AuthenticatorPolicy_" + org id, guarded by the policy
// lock.
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageManager.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageSupport.h"

namespace velk::sdk {

// Asks the storage for the keys under the policy prefix and turns each one back into an org id, in
// the order the storage returned them. No policy value is read or decoded, so an org is listed
// even when its entry could not be parsed.
std::vector<std::string> VelkKeyValueStorageManager::getAllAuthenticatorPoliciesOrgIds() {
    std::vector<std::string> keys;
    try {
        keys = sharedStorage_->keys(kAuthenticatorPolicyPrefix);
    } catch (const std::exception& failure) {
        // A StorageError stays a storage error here, while other failures become an internal error
        // that carries their text. The other methods of this group use mappedError() instead.
        auto error = keyvalue::reportedReadError(failure);
        VELK_LOG_ERROR(logger_, "Storage error", "Error: " + error.debugDescription());
        throw error;
    }
    const std::string prefix = kAuthenticatorPolicyPrefix;
    std::vector<std::string> orgIds;
    orgIds.reserve(keys.size());
    for (const auto& key : keys) {
        // The prefix is 20 characters long, so "AuthenticatorPolicy_org1" gives "org1". This
        // relies on every returned key starting with the prefix: substr() throws std::out_of_range
        // for a key shorter than that.
        orgIds.push_back(key.substr(prefix.size()));
    }
    return orgIds;
}

void VelkKeyValueStorageManager::storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>& policy,
                                                          const std::string& orgId) {
    // The cast gives null both for a null policy and for another implementation of the protocol,
    // so both are turned away before the lock is taken or anything is written.
    auto concrete = std::dynamic_pointer_cast<AuthenticatorPolicy>(policy);
    if (!concrete) {
        throw DeviceAuthenticatorError::genericError("Unexpected policy object");
    }
    VELK_LOG_INFO(logger_, "Storing authenticator policy", "Org ID: " + orgId);
    // Held until the method returns or throws, so within this process a reader in
    // authenticatorPolicyForOrgId() meets the entry either before or after this write.
    VelkWriteLockGuard guard(policyLock_);
    // An encoder failure passes through as it is.
    const platform::Bytes encoded = keyvalue::encode(concrete->toJson());
    try {
        sharedStorage_->setData(encoded, kAuthenticatorPolicyPrefix + orgId);
    } catch (const std::exception& failure) {
        auto error = keyvalue::mappedError(failure);
        VELK_LOG_ERROR(logger_, "Failed to store authenticator policy", "Error: " + error.debugDescription());
        throw error;
    }
    VELK_LOG_INFO(logger_, "Stored authenticator policy", "Org ID: " + orgId);
}

std::shared_ptr<AuthenticatorPolicyProtocol> VelkKeyValueStorageManager::authenticatorPolicyForOrgId(
    const std::string& orgId) {
    VELK_LOG_INFO(logger_, "Get authenticator policy", "Org ID: " + orgId);
    VelkReadLockGuard guard(policyLock_);
    try {
        if (const auto stored = sharedStorage_->data(kAuthenticatorPolicyPrefix + orgId)) {
            // Decoding sits inside the try block on purpose: a damaged entry ends in an error and
            // is not mistaken for a missing one, which would go on to the enrollment records
            // below.
            auto policy = AuthenticatorPolicy::fromJson(keyvalue::decode(*stored));
            VELK_LOG_INFO(logger_, "Successfully got authenticator policy", "Org ID: " + orgId);
            return policy;
        }
    } catch (const std::exception& failure) {
        throw keyvalue::mappedError(failure);
    }
    // No entry: an org enrolled before policies were kept still has its metadata in its enrollment records.
    // The enrollment lock is taken for reading inside the policy lock; nothing takes them the other way round.
    auto records = enrollmentsMetadataByOrgId(orgId);
    if (records.empty()) {
        throw DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
    }
    // The records come in index order, so the first one decides when the org has several. The
    // policy built here is not written back, and later calls build it again until one is stored.
    return std::make_shared<AuthenticatorPolicy>(records.front()->metadata());
}

void VelkKeyValueStorageManager::deleteAuthenticatorPolicyForOrgId(const std::string& orgId) {
    VELK_LOG_INFO(logger_, "Deleting authenticator policy", "Org ID: " + orgId);
    VelkWriteLockGuard guard(policyLock_);
    try {
        // Only the policy entry goes. While the org still has readable enrollment records,
        // authenticatorPolicyForOrgId() keeps answering from their metadata.
        sharedStorage_->removeData(kAuthenticatorPolicyPrefix + orgId);
    } catch (const std::exception& failure) {
        auto error = keyvalue::mappedError(failure);
        VELK_LOG_ERROR(logger_, "Failed to delete authenticator policy", "Error: " + error.debugDescription());
        throw error;
    }
    VELK_LOG_INFO(logger_, "Deleted authenticator policy", "Org ID: " + orgId);
}

}  // namespace velk::sdk
