// The token library's key cache: key data under the library's own key ids, unprefixed and unchanged.
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageManager.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageSupport.h"

namespace velk::sdk {

void VelkKeyValueStorageManager::save(const platform::Bytes& data, const std::string& identifier) {
    try {
        sharedStorage_->setData(data, identifier);
    } catch (const std::exception& failure) {
        throw keyvalue::mappedError(failure);
    }
    VELK_LOG_INFO(logger_, "Storing Velk JWT key", std::nullopt);
}

platform::Bytes VelkKeyValueStorageManager::data(const std::string& identifier) {
    std::optional<platform::Bytes> data;
    try {
        data = sharedStorage_->data(identifier);
    } catch (const std::exception& failure) {
        auto error = keyvalue::reportedReadError(failure);
        VELK_LOG_ERROR(logger_, "Storage error", error.debugDescription());
        throw error;
    }
    // The token library's protocol reports a key it never cached as a failure.
    if (!data) {
        auto error = DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
        VELK_LOG_ERROR(logger_, "Storage error", error.debugDescription());
        throw error;
    }
    VELK_LOG_INFO(logger_, "Got Velk JWT key", std::nullopt);
    return *data;
}

void VelkKeyValueStorageManager::deleteWith(const std::string& identifier) {
    try {
        sharedStorage_->removeData(identifier);
    } catch (const std::exception& failure) {
        throw keyvalue::mappedError(failure);
    }
    VELK_LOG_INFO(logger_, "Deleted Velk JWT key", std::nullopt);
}

}  // namespace velk::sdk
