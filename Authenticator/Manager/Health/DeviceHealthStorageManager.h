#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/Health/QNConfigurations.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Platform/Date.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

class DeviceHealthStorageManagerProtocol {
public:
    static constexpr const char* kQNConfigurationsKey = "deviceHealth-qnConfigurations";

    virtual ~DeviceHealthStorageManagerProtocol() = default;
    // The cached configuration when it is at most maxAge seconds old (one dated in the future counts as fresh);
    // an older entry is deleted.
    virtual std::optional<QNConfigurations> readQNConfigurations(double maxAge) = 0;
    // Caches the configuration, dated now, under the key; true on success.
    virtual bool writeCacheFor(const QNConfigurations& codable, const std::string& with) = 0;
};

// The device-health cache in the application group's defaults: each entry the compact JSON
// {"date": seconds since 2001, "data": the value}. Nothing is thrown; failures are logged under
// "Device Health Storage Management". Callable from any thread.
class DeviceHealthStorageManager : public DeviceHealthStorageManagerProtocol {
public:
    static constexpr const char* kLogEvent = "Device Health Storage Management";

    template <class Value>
    struct Cache {
        platform::Date date;
        Value data;
    };

    // isEncrypted is false as the application makes it; clock dates the entries.
    DeviceHealthStorageManager(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                               std::shared_ptr<UserDefaultsManagerProtocol> userDefaultsManager,
                               bool isEncrypted = false, const platform::Clock& clock = platform::Clock::system());

    std::optional<QNConfigurations> readQNConfigurations(double maxAge) override;
    bool writeCacheFor(const QNConfigurations& codable, const std::string& with) override;
    std::optional<Cache<QNConfigurations>> readCacheWithKey(const std::string& key);
    bool deleteCacheWithKey(const std::string& key);

    bool isEncrypted() const { return isEncrypted_; }

private:
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    std::shared_ptr<UserDefaultsManagerProtocol> userDefaultsManager_;
    bool isEncrypted_;
    const platform::Clock* clock_;
};

}  // namespace quarnel
