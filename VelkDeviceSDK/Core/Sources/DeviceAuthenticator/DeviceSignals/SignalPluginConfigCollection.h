#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginConfig.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// The plug-in configurations of the administrator's manifests, by integration name.
class SignalPluginConfigCollection {
public:
    using ConfigMap = std::map<std::string, _SignalPluginConfig>;

    explicit SignalPluginConfigCollection(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                          ConfigMap signalPluginConfigMap = {});
    virtual ~SignalPluginConfigCollection() = default;

    // Replaces every configuration with those of the manifests (UTF-8 JSON each, in order): one per distinct
    // name, a later manifest replacing an earlier one of the same name. A manifest that does not decode is
    // logged and skipped. Never fails.
    virtual void updateAll(const std::vector<platform::Bytes>& signalPluginConfigs);

    ConfigMap signalPluginConfigMap() const;
    void setSignalPluginConfigMap(ConfigMap map);

private:
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    mutable std::mutex mutex_;
    ConfigMap signalPluginConfigMap_;
};

}  // namespace velk::sdk
