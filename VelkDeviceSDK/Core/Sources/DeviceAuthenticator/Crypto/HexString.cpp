/*
 * Leaves the hexadecimal conversion of a byte buffer to the platform's encoding library.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/HexString.h"

#include "Platform/Encoding.h"

namespace velk::sdk {

std::string hexString(const platform::Bytes& data) {
    return platform::encoding::hexLower(data);
}

}  // namespace velk::sdk
