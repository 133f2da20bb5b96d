#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"

namespace velk::sdk {

// The ES256 token generator for users of the SDK.
class JWTGenerator {
public:
    // Signs as VelkJWTGenerator::generate does.
    virtual std::string generate(
        const std::string& type, const std::optional<std::string>& kid, const JSONEncodable& payload,
        const platform::KeyRef& key,
        platform::KeyAlgorithm algorithm = platform::kSecKeyAlgorithmECDSASignatureMessageX962SHA256);

    // Its generator gets the logger and a new default JSONEncoder.
    explicit JWTGenerator(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    virtual ~JWTGenerator() = default;

    const std::shared_ptr<VelkJWTGenerator>& jwtGenerator() const { return jwtGenerator_; }

private:
    std::shared_ptr<VelkJWTGenerator> jwtGenerator_;
};

}  // namespace velk::sdk
