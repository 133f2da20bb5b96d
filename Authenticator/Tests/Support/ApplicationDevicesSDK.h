#pragma once
// The device-SDK wrapper as the application's composition root makes it, for suites that drive the real SDK.

#include <memory>

#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/DevicesSDkWrapper.h"
#include "Authenticator/Manager/Network/HttpClient.h"
#include "Authenticator/Tests/Support/ApplicationStores.h"
#include "Authenticator/Utils/Logger.h"

namespace quarnel::testing {

// Over the process's facade, logger and configuration manager, and an HTTP client made now: one made when an
// earlier suite of the process had other peers would not trust this suite's. The SDK's entries in the given user
// defaults.
inline std::shared_ptr<DevicesSDkWrapper> makeApplicationDevicesSDK(
    std::shared_ptr<OrgStorageProtocol> orgs,
    std::shared_ptr<UserDefaultsManagerProtocol> userDefaults = makeApplicationUserDefaults()) {
    return std::make_shared<DevicesSDkWrapper>(std::move(orgs), velk::sdk::VelkAuthenticator::shared(),
                                               Logger::shared(), VelkConfigManager::shared(), std::move(userDefaults),
                                               VelkHttpClientWrapper::make());
}

}  // namespace quarnel::testing
