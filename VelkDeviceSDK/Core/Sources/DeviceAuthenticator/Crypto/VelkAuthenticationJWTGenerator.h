#pragma once

#include <memory>
#include <string>

#include "Platform/KeyRef.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// Fills and signs one authentication token: iss the enrollment, aud the org, sub the user, and the key id
// in both header and payload. Made for one token and dropped.
class VelkAuthenticationJWTGenerator {
public:
    // A null jwtGenerator is replaced by one with the given logger and a new default JSONEncoder.
    VelkAuthenticationJWTGenerator(std::shared_ptr<VelkCryptoProtocol> cryptoManager, std::string enrollmentId,
                                   std::string orgHost, std::string userId, std::string jwtType, platform::KeyRef key,
                                   std::string kid, std::shared_ptr<VelkJWTGenerator> jwtGenerator,
                                   std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    virtual ~VelkAuthenticationJWTGenerator() = default;

    // The compact token, valid from five minutes before to five minutes after now. Throws what the ES256
    // generator throws, unchanged.
    virtual std::string generate();

    const std::shared_ptr<VelkCryptoProtocol>& cryptoManager() const { return cryptoManager_; }
    const std::string& enrollmentId() const { return enrollmentId_; }
    const std::string& orgHost() const { return orgHost_; }
    const std::string& userId() const { return userId_; }
    const std::string& jwtType() const { return jwtType_; }
    const platform::KeyRef& key() const { return key_; }
    const std::string& kid() const { return kid_; }
    const std::shared_ptr<VelkJWTGenerator>& jwtGenerator() const { return jwtGenerator_; }
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }

private:
    std::shared_ptr<VelkCryptoProtocol> cryptoManager_;
    std::string enrollmentId_;
    std::string orgHost_;
    std::string userId_;
    std::string jwtType_;
    platform::KeyRef key_;
    std::string kid_;
    std::shared_ptr<VelkJWTGenerator> jwtGenerator_;
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
};

}  // namespace velk::sdk
