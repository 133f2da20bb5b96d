/*
 * Converts HTTP methods from raw numbers and to their wire names.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPMethod.h"

namespace velk::sdk {

std::optional<VelkHTTPMethod> velkHTTPMethodFromRawValue(std::int64_t rawValue) {
    // The range must match the enumerators 0 to 3: the cast below checks nothing, so a new method
    // needs a higher limit here and a case in toString().
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<VelkHTTPMethod>(rawValue);
}

const char* toString(VelkHTTPMethod method) {
    switch (method) {
        case VelkHTTPMethod::get:
            return "GET";
        case VelkHTTPMethod::post:
            return "POST";
        case VelkHTTPMethod::put:
            return "PUT";
        case VelkHTTPMethod::delete_:
            return "DELETE";
    }
    return "GET";
}

}  // namespace velk::sdk
