#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkAuthenticationJWTGenerator.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkAuthenticationJWT.h"

namespace velk::sdk {

VelkAuthenticationJWTGenerator::VelkAuthenticationJWTGenerator(std::shared_ptr<VelkCryptoProtocol> cryptoManager,
                                                               std::string enrollmentId, std::string orgHost,
                                                               std::string userId, std::string jwtType,
                                                               platform::KeyRef key, std::string kid,
                                                               std::shared_ptr<VelkJWTGenerator> jwtGenerator,
                                                               std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : cryptoManager_(std::move(cryptoManager)),
      enrollmentId_(std::move(enrollmentId)),
      orgHost_(std::move(orgHost)),
      userId_(std::move(userId)),
      jwtType_(std::move(jwtType)),
      key_(std::move(key)),
      kid_(std::move(kid)),
      jwtGenerator_(jwtGenerator ? std::move(jwtGenerator) : std::make_shared<VelkJWTGenerator>(logger)),
      logger_(std::move(logger)) {}

std::string VelkAuthenticationJWTGenerator::generate() {
    const VelkAuthenticationJWT payload(enrollmentId_, orgHost_, userId_, kid_);
    return jwtGenerator_->generate(jwtType_, kid_, payload, key_);
}

}  // namespace velk::sdk
