/*
 * Renders fixed messages through DeviceAuthenticatorError, so that callers get the error's printed
 * form and not the bare text.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginMessages.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"

namespace velk::sdk::signalplugins {
namespace {

// The text depends on debugDescription: a change to how a genericError prints also changes what
// the functions below return.
std::string rendered(const char* message) {
    return DeviceAuthenticatorError::genericError(message).debugDescription();
}

}  // namespace

std::string collectionFailed() {
    return rendered("Signal collection failed");
}
std::string defaultHandlerNotImplemented() {
    return rendered("Collection failed: default handler not yet implemented");
}
std::string notYetInitialized() {
    return rendered("Collection failed: signal plugins not yet initialized");
}
std::string configurationNotFound() {
    return rendered("configuration not found");
}

}  // namespace velk::sdk::signalplugins
