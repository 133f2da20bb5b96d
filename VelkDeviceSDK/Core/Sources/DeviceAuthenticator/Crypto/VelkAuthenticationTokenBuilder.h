#pragma once

#include <memory>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/AuthenticationTokenEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// Signs an authentication token for an enrollment with the proof-of-possession key of its first method
// that has one.
class VelkAuthenticationTokenBuilder {
public:
    // A null jwtGenerator is replaced by one with the given logger and a new default JSONEncoder.
    VelkAuthenticationTokenBuilder(std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                   std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::string jwtType,
                                   std::shared_ptr<VelkJWTGenerator> jwtGenerator = nullptr);
    virtual ~VelkAuthenticationTokenBuilder() = default;

    // Throws DeviceAuthenticatorError internalError("Proof of possession key tag is not found") when no
    // method has a proof-of-possession key, else what generateJWT throws.
    virtual std::string buildAndSignBasedOnEnrollment(const AuthenticationTokenEnrollment& enrollment);
    // Signs with the private key of the tag, which becomes the key id. Throws SecurityError:
    // jwtError("Failed to read private key") when the keychain has no such key, the signing error when it
    // is one (a cancelled user verification included), else jwtError("Failed to sign jwt").
    virtual std::string generateJWT(const std::string& keyTag, const AuthenticationTokenEnrollment& enrollment);

    const std::shared_ptr<VelkSharedCryptoProtocol>& cryptoManager() const { return cryptoManager_; }
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }
    const std::shared_ptr<VelkJWTGenerator>& jwtGenerator() const { return jwtGenerator_; }
    const std::string& jwtType() const { return jwtType_; }

private:
    std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager_;
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    std::shared_ptr<VelkJWTGenerator> jwtGenerator_;
    std::string jwtType_;
};

}  // namespace velk::sdk
