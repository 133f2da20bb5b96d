#pragma once

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginProtocol.h"

namespace velk::sdk {

// Stands for a plug-in kind this SDK does not know: it never collects and always answers with an error record.
class DefaultSignalPlugin : public _SignalPluginProtocol {
public:
    explicit DefaultSignalPlugin(_SignalPluginConfig config) : config_(std::move(config)) {}

    const _SignalPluginConfig& config() const override { return config_; }
    bool canCollect() const override { return false; }
    // The error 'genericError("Collection failed: default handler not yet implemented")', as plain text.
    _IntegrationData collectSignal() const override;

private:
    _SignalPluginConfig config_;
};

}  // namespace velk::sdk
