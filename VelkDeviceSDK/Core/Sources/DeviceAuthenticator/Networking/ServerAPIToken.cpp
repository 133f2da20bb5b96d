/*
 * Joins a kind's scheme and the stored text into one header value; an absent token counts as empty
 * text, so the blank after the scheme stays.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIToken.h"

namespace velk::sdk {

const char* ServerAPIToken::authorizationScheme(Kind kind) {
    switch (kind) {
        case Kind::authenticationToken:
            return "TKWS";
        case Kind::accessToken:
            return "Bearer";
        case Kind::activationToken:
            return "VTDT";
        case Kind::none:
            return "Basic";
    }
    // Reached only when kind holds a value that is no enumerator, for instance after a cast.
    return "Basic";
}

std::string ServerAPIToken::authorizationHeaderValue() const {
    return std::string(authorizationScheme(kind_)) + " " + token_.value_or("");
}

}  // namespace velk::sdk
