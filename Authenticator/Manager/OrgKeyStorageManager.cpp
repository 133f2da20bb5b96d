#include "Authenticator/Manager/OrgKeyStorageManager.h"

#include "Authenticator/Manager/Metrics/CrashReportingManager.h"
#include "Authenticator/Utils/Logger.h"
#include "Platform/HttpSession.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace quarnel {

OrgKeyStorageManager::OrgKeyStorageManager()
    : OrgKeyStorageManager(std::make_shared<UserDefaultsManager>(
          std::make_shared<CrashReportingManager>(std::make_shared<velk::sdk::VelkHTTPClient>(
              platform::HttpSession::shared(), Logger::shared(), velk::sdk::VelkDeviceUserAgent::sdkUserAgent())))) {}

OrgKeyStorageManager::OrgKeyStorageManager(std::shared_ptr<UserDefaultsManagerProtocol> userDefaults)
    : userDefaultObj(std::move(userDefaults)) {}

void OrgKeyStorageManager::save(const platform::Bytes& data, const std::string& with) {
    userDefaultObj->save(data, with, true);
}

platform::Bytes OrgKeyStorageManager::data(const std::string& with) {
    return userDefaultObj->data(with, false, false);
}

void OrgKeyStorageManager::deleteWith(const std::string& with) {
    const auto removed = userDefaultObj->initializeUserDefaults()->removeObjectForKey(with);
    if (!removed) throw velk::sdk::StorageError::generalStorageError(removed.error().description());
}

}  // namespace quarnel
