/*
 * Turns an EC public key into a JSON Web Key by exporting its point, cutting it into two
 * coordinates and encoding each as base64url. A failed or empty export is logged and thrown before
 * any member is built.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWKGenerator.h"

#include "Platform/Encoding.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"

namespace velk::sdk {

VelkJWKGenerator::VelkJWKGenerator(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : logger_(std::move(logger)) {}

VelkJWK VelkJWKGenerator::generate(const platform::KeyRef& publicKey, const std::string& kid,
                                   const VelkJWK& additionalParameters, platform::KeyType /*type*/,
                                   platform::KeyAlgorithm /*algorithm*/) {
    VELK_LOG_INFO(logger_, "Starting JWK generation", std::nullopt);

    auto exported = publicKey.copyExternalRepresentation();
    // An external form without any byte has no point to describe; it is refused like a missing one.
    if (!exported || exported.value().empty()) {
        // The result holds an error only when the export failed; an empty but successful export
        // has none, so the cause stays null.
        auto reported = exported ? nullptr : std::make_shared<const platform::Error>(exported.error());
        auto error = SecurityError::generalEncryptionError(-1, std::move(reported), "Not able to retrieve public key");
        VELK_LOG_ERROR(logger_, "JWK string error", "Error: " + error.debugDescription());
        throw error;
    }

    // 0x04 || X || Y: each coordinate is fixed-width, so leading zero bytes are kept.
    const platform::Bytes& point = exported.value();
    // The check above guarantees at least one byte, so the unsigned subtraction cannot wrap. A
    // 65-byte P-256 point gives 32: x is bytes 1 to 32 and y is bytes 33 to 64.
    const std::size_t half = (point.size() - 1) / 2;
    const auto xStart = point.begin() + 1;
    const auto yStart = xStart + static_cast<std::ptrdiff_t>(half);
    const platform::Bytes x(xStart, yStart);
    const platform::Bytes y(yStart, yStart + static_cast<std::ptrdiff_t>(half));

    // Starting from the caller's members and then assigning over them means a caller's own "kty"
    // or "kid" is overwritten, while unrelated names survive.
    VelkJWK jwk = additionalParameters;
    jwk.insert_or_assign("kty", "EC");
    jwk.insert_or_assign("crv", "P-256");
    jwk.insert_or_assign("kid", kid);
    jwk.insert_or_assign("x", platform::encoding::base64UrlEncode(x));
    jwk.insert_or_assign("y", platform::encoding::base64UrlEncode(y));

    VELK_LOG_INFO(logger_, "JWK generation done", std::nullopt);
    return jwk;
}

}  // namespace velk::sdk
