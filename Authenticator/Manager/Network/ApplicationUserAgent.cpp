#include "Authenticator/Manager/Network/ApplicationUserAgent.h"

#include "Authenticator/Manager/Storage/TraceId.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "Platform/NeverDestroyed.h"

namespace quarnel {

std::string applicationUserAgent() {
    static const auto& text = platform::neverDestroyed(std::string(velk::sdk::VelkDeviceUserAgent::sdkUserAgent() + " Mac OS X (traceId: " + TraceId().getTraceId() + ")"));
    return text;
}

}  // namespace quarnel
