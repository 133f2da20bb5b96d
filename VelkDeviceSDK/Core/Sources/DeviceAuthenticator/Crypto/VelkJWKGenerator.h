#pragma once

#include <map>
#include <memory>
#include <string>

#include "Platform/KeyRef.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkCodableArbitaryType.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// A JSON Web Key as member name to JSON value.
using VelkJWK = std::map<std::string, _VelkCodableArbitaryType>;

// Describes a device's EC public key as a JSON Web Key.
class VelkJWKGenerator {
public:
    explicit VelkJWKGenerator(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    virtual ~VelkJWKGenerator() = default;

    // The additional members with "kty" "EC", "crv" "P-256", "kid", "x" and "y" set over them (each a
    // text). x and y are the halves of the key's uncompressed point after its 0x04 prefix, base64url.
    // `type` and `algorithm` have no effect: every device key is P-256.
    // Throws SecurityError generalEncryptionError(-1, <the key layer's error>, "Not able to retrieve public
    // key") when the key has no external form (a private key, or a failed export), logged as
    // "JWK string error".
    virtual VelkJWK generate(
        const platform::KeyRef& publicKey, const std::string& kid, const VelkJWK& additionalParameters = {},
        platform::KeyType type = platform::kSecAttrKeyTypeECSECPrimeRandom,
        platform::KeyAlgorithm algorithm = platform::kSecKeyAlgorithmECDSASignatureMessageX962SHA256);

    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }

private:
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
};

}  // namespace velk::sdk
