#pragma once

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/IntegrationData.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginConfig.h"

namespace velk::sdk {

// A signal plug-in: collects one integration's signal when a challenge asks for it. Plug-ins hold nothing but
// their configuration, so they may be used from any thread.
class _SignalPluginProtocol {
public:
    virtual ~_SignalPluginProtocol() = default;

    virtual const _SignalPluginConfig& config() const = 0;
    // Whether the plug-in can collect now.
    virtual bool canCollect() const = 0;
    // One record: the signal, or an error naming the integration. Never fails.
    virtual _IntegrationData collectSignal() const = 0;
};

}  // namespace velk::sdk
