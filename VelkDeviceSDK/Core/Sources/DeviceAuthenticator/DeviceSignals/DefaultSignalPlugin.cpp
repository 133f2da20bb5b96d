/*
 * Answers every collection with the same error record under the configured plug-in name, without
 * reading the rest of the configuration.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DefaultSignalPlugin.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginMessages.h"

namespace velk::sdk {

_IntegrationData DefaultSignalPlugin::collectSignal() const {
    return _IntegrationData::error(_PluginSignalError(config_.name, signalplugins::defaultHandlerNotImplemented()));
}

}  // namespace velk::sdk
