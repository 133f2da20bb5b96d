/*
 * Passes signing through to a VelkJWTGenerator created with the given logger; the arguments go on
 * unchanged, and whatever that generator throws reaches the caller.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/JWTGenerator.h"

namespace velk::sdk {

JWTGenerator::JWTGenerator(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : jwtGenerator_(std::make_shared<VelkJWTGenerator>(std::move(logger))) {}

std::string JWTGenerator::generate(const std::string& type, const std::optional<std::string>& kid,
                                   const JSONEncodable& payload, const platform::KeyRef& key,
                                   platform::KeyAlgorithm algorithm) {
    return jwtGenerator_->generate(type, kid, payload, key, algorithm);
}

}  // namespace velk::sdk
