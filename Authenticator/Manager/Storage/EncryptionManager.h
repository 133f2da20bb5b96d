#pragma once

#include <memory>
#include <string>

#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// A generic encryption failure; its description is its message.
class EncryptionError : public platform::Error {
public:
    static EncryptionError genericError(std::string message) { return EncryptionError(std::move(message)); }

private:
    explicit EncryptionError(std::string message) : platform::Error("Quarnel.EncryptionError", 0, std::move(message)) {}
};

class EncryptionManagerProtocol {
public:
    virtual ~EncryptionManagerProtocol() = default;
    // Both throw VelkEncryptionError.
    virtual platform::Bytes encryptData(const platform::Bytes& data) = 0;
    virtual platform::Bytes decryptData(const platform::Bytes& encryptedData) = 0;
};

// Encrypts with the public half of the key provider's pair and decrypts with the private half, with the
// provider's algorithm; the stored form is exactly the cipher's output (see docs/ARCHITECTURE.md). The pair is
// looked up on every call and made when missing, so a value always goes to the pair the keychain holds now.
//
// Keychain failures pass through unchanged as keyGenerationFailed; a failure of the cipher itself (wrong key,
// damaged data) is generalEncryptionError. Stateless; callable from any thread off the main queue.
class EncryptionManager : public EncryptionManagerProtocol {
public:
    EncryptionManager(std::shared_ptr<KeyPairProviderProtocol> keyProvider,
                      std::shared_ptr<velk::logger::VelkLoggerProtocol> log);

    platform::Bytes encryptData(const platform::Bytes& data) override;
    platform::Bytes decryptData(const platform::Bytes& encryptedData) override;

private:
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::shared_ptr<KeyPairProviderProtocol> keyProvider_;
};

}  // namespace quarnel
