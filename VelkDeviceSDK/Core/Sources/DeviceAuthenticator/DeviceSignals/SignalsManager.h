#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/IntegrationData.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginFactory.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// Collects the signals of the integrations that a challenge names. Collection never fails: whatever goes wrong
// becomes an error record naming the integration, which the org receives with the answer.
class SignalsManager {
public:
    // Without a factory until the plug-ins are set up. The clock (null: the system's) stamps file signals.
    SignalsManager(std::shared_ptr<SignalPluginFactory> signalPluginFactory,
                   std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                   std::shared_ptr<const platform::Clock> clock = nullptr);
    virtual ~SignalsManager() = default;

    // The record of the integration's plug-in. Before any set-up: an error record (and an error log line)
    // saying the plug-ins are not initialised; for a name without a plug-in: "configuration not found".
    virtual _IntegrationData collectSignals(const std::string& with) const;

    // Builds new configurations from the manifests (UTF-8 JSON each) and new plug-ins from them and from the
    // ready-made plug-ins, which win over a manifest of the same name, and replaces the previous factory whole.
    void setUpSignalPlugins(const std::vector<SignalPluginFactory::Plugin>& customPlugins,
                            const std::vector<platform::Bytes>& signalPluginConfigs);

    std::shared_ptr<SignalPluginFactory> signalPluginFactory() const;
    void setSignalPluginFactory(std::shared_ptr<SignalPluginFactory> factory);

private:
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    std::shared_ptr<const platform::Clock> clock_;
    // Set up on one thread while a challenge may collect on another.
    mutable std::mutex mutex_;
    std::shared_ptr<SignalPluginFactory> signalPluginFactory_;
};

}  // namespace velk::sdk
