#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkSharedStorageManagerConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"

namespace quarnel {

// The device SDK's key-value storage over the encrypted application-group store: every value the SDK writes is
// encrypted with the record-encryption pair and lives beside the application's own records, so a wipe of the
// store removes the SDK's entries too. A key that holds nothing reads as no value (the SDK's storage contract);
// every other failure of the store, a wipe's included, reaches the SDK as the store's error. No state of its
// own; the SDK calls it under its own locks.
class VelkDevicesSDKStorageManager : public velk::sdk::_VelkSharedStorageProtocol {
public:
    explicit VelkDevicesSDKStorageManager(std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj);

    std::optional<std::string> sharedAccessId() const override { return std::nullopt; }
    std::string underlyingStorageDescription() const override { return "VelkDevicesSDKStorageManager"; }
    velk::sdk::VelkStorageOption underlyingStorageType() const { return velk::sdk::VelkStorageOption::userDefaults(); }

    void setData(const platform::Bytes& data, const std::string& forKey) override;
    std::optional<platform::Bytes> data(const std::string& forKey) override;
    std::vector<std::string> keys(const std::string& withPrefix) override;
    void removeData(const std::string& forKey) override;

private:
    const std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj_;
};

}  // namespace quarnel
