#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkAuthenticationTokenBuilder.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkAuthenticationJWTGenerator.h"

namespace velk::sdk {

namespace {
constexpr const char* kGeneratingErrorEvent = "JWT generating error";
}  // namespace

VelkAuthenticationTokenBuilder::VelkAuthenticationTokenBuilder(std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                                               std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                                               std::string jwtType,
                                                               std::shared_ptr<VelkJWTGenerator> jwtGenerator)
    : cryptoManager_(std::move(cryptoManager)),
      logger_(std::move(logger)),
      jwtGenerator_(jwtGenerator ? std::move(jwtGenerator) : std::make_shared<VelkJWTGenerator>(logger_)),
      jwtType_(std::move(jwtType)) {}

std::string VelkAuthenticationTokenBuilder::buildAndSignBasedOnEnrollment(
    const AuthenticationTokenEnrollment& enrollment) {
    for (const auto& tag : enrollment.proofOfPossessionKeyTags()) {
        if (tag) return generateJWT(*tag, enrollment);
    }
    auto error = DeviceAuthenticatorError::internalError("Proof of possession key tag is not found");
    VELK_LOG_ERROR(logger_, kGeneratingErrorEvent, error.debugDescription());
    throw error;
}

std::string VelkAuthenticationTokenBuilder::generateJWT(const std::string& keyTag,
                                                        const AuthenticationTokenEnrollment& enrollment) {
    // User interaction stays allowed: a key guarded by biometry asks the user when it signs.
    const auto key = cryptoManager_->get(CryptoKeyType::privateKey, keyTag, std::make_shared<platform::LAContext>());
    if (!key) {
        auto error = SecurityError::jwtError("Failed to read private key");
        VELK_LOG_ERROR(logger_, kGeneratingErrorEvent, error.debugDescription());
        throw error;
    }

    VelkAuthenticationJWTGenerator generator(cryptoManager_, enrollment.enrollmentId(), enrollment.organizationUrl(),
                                             enrollment.userId(), jwtType_, *key, keyTag, jwtGenerator_, logger_);
    try {
        return generator.generate();
    } catch (const SecurityError& error) {
        VELK_LOG_ERROR(logger_, kGeneratingErrorEvent, error.debugDescription());
        throw;
    } catch (const std::exception&) {
        auto error = SecurityError::jwtError("Failed to sign jwt");
        VELK_LOG_ERROR(logger_, kGeneratingErrorEvent, error.debugDescription());
        throw error;
    }
}

}  // namespace velk::sdk
