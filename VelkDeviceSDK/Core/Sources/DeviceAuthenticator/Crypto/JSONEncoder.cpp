#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/JSONEncoder.h"

namespace velk::sdk {

platform::Bytes JSONEncoder::encode(const JSONEncodable& value) const {
    platform::json::OrderedJson container = platform::json::OrderedJson::object();
    value.encode(container);
    return platform::bytesFromString(platform::json::writeEscapingSlashes(container));
}

}  // namespace velk::sdk
