/*
 * Converts user mediation settings between wire text and enum by exact, case-sensitive comparison.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserMediationType.h"

namespace velk::sdk {

_UserMediationType userMediationTypeFromRawValue(std::string_view text) {
    if (text == "NONE") return _UserMediationType::none;
    if (text == "OPTIONAL") return _UserMediationType::optional;
    if (text == "REQUIRED") return _UserMediationType::required;
    // The unmatched text isn't kept: "none" becomes unknown, and rawValue then gives "unknown".
    // The text "unknown" itself also arrives here, so it survives a round trip.
    return _UserMediationType::unknown;
}

const char* rawValue(_UserMediationType type) {
    switch (type) {
        case _UserMediationType::none:
            return "NONE";
        case _UserMediationType::optional:
            return "OPTIONAL";
        case _UserMediationType::required:
            return "REQUIRED";
        case _UserMediationType::unknown:
            return "unknown";
    }
    return "unknown";
}

}  // namespace velk::sdk
