#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Date.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginConfigCollection.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginProtocol.h"

namespace velk::sdk {

// Makes and keeps the signal plug-ins, by integration name.
class SignalPluginFactory {
public:
    using Plugin = std::shared_ptr<const _SignalPluginProtocol>;
    using PluginMap = std::map<std::string, Plugin>;

    // The clock (null: the system's) goes to the file plug-ins it makes.
    explicit SignalPluginFactory(std::shared_ptr<const platform::Clock> clock = nullptr);
    virtual ~SignalPluginFactory() = default;

    // The plug-in for the configuration, kept under its name. By the type in upper case: "FILE" keeps a plug-in
    // already kept under the name, else makes a file plug-in; an empty type likewise with the default plug-in;
    // any other type always makes a new default plug-in.
    virtual Plugin plugin(const _SignalPluginConfig& config);
    // Rebuilds the plug-ins: one per configuration, then the ready-made ones, each replacing what was kept under
    // its configuration's name. The collection, when there is one, takes the configurations.
    virtual void updatePlugins(const SignalPluginConfigCollection::ConfigMap& signalPluginConfigMap,
                               const std::vector<Plugin>& customPlugins);

    // The plug-in kept under the name, or null.
    Plugin pluginNamed(const std::string& name) const;
    PluginMap signalPluginMap() const;
    std::shared_ptr<SignalPluginConfigCollection> signalPluginConfigCollection() const;
    void setSignalPluginConfigCollection(std::shared_ptr<SignalPluginConfigCollection> collection);

private:
    std::shared_ptr<const platform::Clock> clock_;
    mutable std::mutex mutex_;
    PluginMap signalPluginMap_;
    std::shared_ptr<SignalPluginConfigCollection> signalPluginConfigCollection_;
};

}  // namespace velk::sdk
