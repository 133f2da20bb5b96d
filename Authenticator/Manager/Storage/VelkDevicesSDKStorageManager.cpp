/*
 * Adapts the user-defaults store to the device SDK's storage interface by fixing the encryption
 * flags and turning a missing item into an empty optional.
 */
#include "Authenticator/Manager/Storage/VelkDevicesSDKStorageManager.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace quarnel {

VelkDevicesSDKStorageManager::VelkDevicesSDKStorageManager(std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj)
    : userDefaultObj_(std::move(userDefaultObj)) {}

void VelkDevicesSDKStorageManager::setData(const platform::Bytes& data, const std::string& forKey) {
    userDefaultObj_->save(data, forKey, true);
}

std::optional<platform::Bytes> VelkDevicesSDKStorageManager::data(const std::string& forKey) {
    try {
        // Neither flag is set, so the value is decrypted and one that does not open under the pair
        // wipes the entire store before the error is rethrown below.
        return userDefaultObj_->data(forKey, false, false);
    } catch (const velk::sdk::StorageError& error) {
        if (error.kind() == velk::sdk::StorageError::Kind::itemNotFound) return std::nullopt;
        throw;
    }
}

std::vector<std::string> VelkDevicesSDKStorageManager::keys(const std::string& withPrefix) {
    return userDefaultObj_->keys(withPrefix);
}

// Goes straight to the suite, so an entry can be removed even when it no longer decrypts.
void VelkDevicesSDKStorageManager::removeData(const std::string& forKey) {
    const auto removed = userDefaultObj_->initializeUserDefaults()->removeObjectForKey(forKey);
    if (!removed) throw velk::sdk::StorageError::generalStorageError(removed.error().description());
}

}  // namespace quarnel
