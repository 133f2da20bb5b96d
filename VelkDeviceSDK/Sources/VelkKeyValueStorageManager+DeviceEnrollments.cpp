// Device enrollments: one entry per org under "DeviceEnrollment_" + org id, guarded by the device lock.
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageManager.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageSupport.h"

namespace velk::sdk {

namespace {

// Each key must be at least as long as the prefix, or substr throws std::out_of_range. With the
// prefix "DeviceEnrollment_", 17 characters long, "DeviceEnrollment_org1" becomes "org1".
std::vector<std::string> keysWithoutPrefix(const std::vector<std::string>& keys, const std::string& prefix) {
    std::vector<std::string> stripped;
    stripped.reserve(keys.size());
    for (const auto& key : keys) {
        stripped.push_back(key.substr(prefix.size()));
    }
    return stripped;
}

}  // namespace

std::vector<std::string> VelkKeyValueStorageManager::getAllDeviceEnrollmentsOrgIds() {
    try {
        // The stripping happens inside the try as well, so an exception from it is logged and
        // reported like a storage failure.
        return keysWithoutPrefix(sharedStorage_->keys(kDeviceEnrollmentPrefix), kDeviceEnrollmentPrefix);
    } catch (const std::exception& failure) {
        auto error = keyvalue::reportedReadError(failure);
        VELK_LOG_ERROR(logger_, "Storage error", "Error: " + error.debugDescription());
        throw error;
    }
}

void VelkKeyValueStorageManager::storeDeviceEnrollment(const VelkDeviceEnrollment& deviceEnrollment,
                                                       const std::string& orgId) {
    const std::string message = "Instance id: " + deviceEnrollment.clientInstanceId() + ", org ID: " + orgId;
    VELK_LOG_INFO(logger_, "Storing device enrollment", message);
    // Held to the end of the method, so encoding, writing and the final log entry all happen under
    // the write lock.
    VelkWriteLockGuard guard(deviceLock_);
    // An encoder failure passes through as it is.
    const platform::Bytes encoded = keyvalue::encode(deviceEnrollment.toJson());
    try {
        sharedStorage_->setData(encoded, kDeviceEnrollmentPrefix + orgId);
    } catch (const std::exception& failure) {
        throw keyvalue::mappedError(failure);
    }
    // Reached only when the write did not throw.
    VELK_LOG_INFO(logger_, "Stored device enrollment", message);
}

VelkDeviceEnrollment VelkKeyValueStorageManager::deviceEnrollmentByOrgId(const std::string& orgId) {
    VELK_LOG_INFO(logger_, "Get device enrollment", "Org ID: " + orgId);
    // Declared outside the try so that it outlives the read lock, and optional because there is no
    // value until decoding succeeds.
    std::optional<VelkDeviceEnrollment> deviceEnrollment;
    try {
        // Released when the try block is left, so the handlers and the last log entry run without
        // the lock.
        VelkReadLockGuard guard(deviceLock_);
        const auto stored = sharedStorage_->data(kDeviceEnrollmentPrefix + orgId);
        if (!stored) {
            VELK_LOG_INFO(logger_, "Get device enrollment", "Device not found");
            // Thrown inside the try on purpose or not, it lands in the first handler below, which
            // lets it through.
            throw DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
        }
        deviceEnrollment = VelkDeviceEnrollment::fromJson(keyvalue::decode(*stored));
    } catch (const DeviceAuthenticatorError& error) {
        // A missing entry is an expected answer: it is rethrown unchanged and without an error
        // entry. Other failures are logged and converted first.
        if (keyvalue::isItemNotFound(error)) throw;
        auto reported = keyvalue::reportedReadError(error);
        VELK_LOG_ERROR(logger_, "Storage error", "Error: " + reported.debugDescription());
        throw reported;
    } catch (const std::exception& failure) {
        // Catches the remaining standard exceptions, including those from decoding a damaged
        // entry.
        auto error = keyvalue::reportedReadError(failure);
        VELK_LOG_ERROR(logger_, "Storage error", "Error: " + error.debugDescription());
        throw error;
    }
    VELK_LOG_INFO(logger_, "Get device enrollment",
                  "Instance ID: " + deviceEnrollment->clientInstanceId() + ", Org ID: " + orgId);
    return *deviceEnrollment;
}

void VelkKeyValueStorageManager::deleteDeviceEnrollmentForOrgId(const std::string& orgId) {
    VELK_LOG_INFO(logger_, "Deleting device enrollment", "Org ID: " + orgId);
    // Read first because the key tag needed at the end is stored in the entry itself. An unknown
    // org throws item-not-found here, before anything is deleted.
    const VelkDeviceEnrollment deviceEnrollment = deviceEnrollmentByOrgId(orgId);
    // Taken only after the lookup, which uses a read guard on the same deviceLock_, so the two
    // guards do not overlap.
    VelkWriteLockGuard guard(deviceLock_);
    try {
        sharedStorage_->removeData(kDeviceEnrollmentPrefix + orgId);
    } catch (const std::exception& failure) {
        // Leaves before the key pair is touched, so an entry that could not be removed keeps its
        // keys.
        throw keyvalue::mappedError(failure);
    }
    // The client instance is gone with the entry; so goes its key pair, whatever the key store answers.
    (void)cryptoManager_->deleteKeyPair(deviceEnrollment.clientInstanceKeyTag());
    VELK_LOG_INFO(logger_, "Deleted device enrollment", "Org ID: " + orgId);
}

}  // namespace velk::sdk
