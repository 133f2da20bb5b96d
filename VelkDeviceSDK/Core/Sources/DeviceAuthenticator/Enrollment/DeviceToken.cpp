/*
 * Tells which form of push token is held and turns it into request text.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/DeviceToken.h"

#include "Platform/Encoding.h"

namespace velk::sdk {

DeviceToken::Kind DeviceToken::kind() const {
    if (data()) return Kind::tokenData;
    if (string()) return Kind::tokenString;
    return Kind::empty;
}

// Bytes 0x0A 0xFF become "0aff"; the leading zero stays.
std::string DeviceToken::pushTokenText() const {
    if (auto bytes = data()) return platform::encoding::hexLower(*bytes);
    if (auto text = string()) return *text;
    return {};
}

}  // namespace velk::sdk
