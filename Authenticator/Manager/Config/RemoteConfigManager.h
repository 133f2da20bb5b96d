#pragma once

#include <memory>
#include <mutex>

#include "ConfigStore/RemoteConfigProtocol.h"
#include "ConfigStore/VelkConfigCollection.h"
#include "Platform/UserDefaults.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// Owns the application's configuration store and gives it its sources: first the user's settings in the
// standard user defaults, then the flags of the remote-configuration service, so a user-defaults value hides
// the remote one. Starts the downloads that refresh the remote flags; their outcomes are only logged, and
// readers see the new values at their next read.
class RemoteConfigManager {
public:
    static constexpr const char* kUserDefaultsConfigName = "user-defaults-config";
    static constexpr const char* kUserDefaultsDomain = "com.velk.userDefaultConfig";
    static constexpr const char* kRemoteConfigName = "velk-app-remote-config";
    // How logs name the remote-configuration service.
    static constexpr const char* kServiceName = "RemoteConfig";

    // Over the shared remote-configuration client, the standard user defaults and the shared logger; made once.
    static const std::shared_ptr<RemoteConfigManager>& shared();

    RemoteConfigManager(std::shared_ptr<velk::config::RemoteConfigProtocol> remoteConfig,
                        std::shared_ptr<platform::UserDefaults> userDefaults,
                        std::shared_ptr<velk::logger::VelkLoggerProtocol> log);
    virtual ~RemoteConfigManager() = default;

    const std::shared_ptr<velk::config::VelkConfigCollection>& configCollection() const { return configCollection_; }

    // Adds the two sources once; later calls find the store filled and do nothing.
    virtual void setup();
    // Starts a download of the remote source; returns at once.
    virtual void syncRemoteConfig(bool discardCache);
    // Starts a download of every source that can download; returns at once.
    virtual void performUpdateAllConfigs(bool discardCache);

private:
    const std::shared_ptr<velk::config::VelkConfigCollection> configCollection_;
    const std::shared_ptr<velk::config::RemoteConfigProtocol> remoteConfig_;
    const std::shared_ptr<platform::UserDefaults> userDefaults_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    std::mutex setupMutex_;  // one set-up at a time, so a second caller sees the sources
};

}  // namespace quarnel
