#include "Authenticator/Manager/Network/ApplicationUserAgent.h"

#include "Authenticator/Manager/Storage/TraceId.h"
#include "Authenticator/Utils/Logger.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "Platform/NeverDestroyed.h"

namespace quarnel {

std::string applicationUserAgent() {
    // A process-wide value, composed here like the shared client that sends it.
    static const auto& text = platform::neverDestroyed(std::string(velk::sdk::VelkDeviceUserAgent::sdkUserAgent() + " Mac OS X (traceId: " + TraceId::overApplicationGroup(Logger::shared())->getTraceId() + ")"));
    return text;
}

}  // namespace quarnel
