/*
 * Passes the key cache's reads and writes to the user-defaults manager, while removal works on the
 * suite that the manager opens.
 */
#include "Authenticator/Manager/OrgKeyStorageManager.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace quarnel {

OrgKeyStorageManager::OrgKeyStorageManager(std::shared_ptr<UserDefaultsManagerProtocol> userDefaults)
    : userDefaultObj(std::move(userDefaults)) {}

void OrgKeyStorageManager::save(const platform::Bytes& data, const std::string& with) {
    userDefaultObj->save(data, with, true);
}

platform::Bytes OrgKeyStorageManager::data(const std::string& with) {
    return userDefaultObj->data(with, false, false);
}

void OrgKeyStorageManager::deleteWith(const std::string& with) {
    // The removal reports failure through its result and not by throwing, so a failed one is
    // turned into a StorageError that keeps the description.
    const auto removed = userDefaultObj->initializeUserDefaults()->removeObjectForKey(with);
    if (!removed) throw velk::sdk::StorageError::generalStorageError(removed.error().description());
}

}  // namespace quarnel
