#include "Authenticator/Manager/Network/ApplicationUserAgent.h"

#include "Authenticator/Manager/Storage/TraceId.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"

namespace quarnel {

std::string applicationUserAgent() {
    static const std::string text =
        velk::sdk::VelkDeviceUserAgent::sdkUserAgent() + " Mac OS X (traceId: " + TraceId().getTraceId() + ")";
    return text;
}

}  // namespace quarnel
