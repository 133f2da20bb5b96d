/*
 * Seals and opens byte strings with the key pair of the provider. Both directions take the same
 * path: fetch the pair and the algorithm, ask the key whether it supports that algorithm, then run
 * the cipher. A failure along the way is logged and thrown with the same message, so callers
 * receive either bytes or an exception.
 */
#include "Authenticator/Manager/Storage/EncryptionManager.h"

#include <utility>

namespace quarnel {
namespace {

constexpr const char* kEncryptionLogCategory = "Encryption";

}  // namespace

EncryptionManager::EncryptionManager(std::shared_ptr<KeyPairProviderProtocol> keyProvider,
                                     std::shared_ptr<velk::logger::VelkLoggerProtocol> log)
    : log_(std::move(log)), keyProvider_(std::move(keyProvider)) {}

platform::Bytes EncryptionManager::encryptData(const platform::Bytes& data) {
    const AsymmetricKeyPair pair = keyProvider_->makeKeyPair();
    const platform::KeyAlgorithm algorithm = keyProvider_->keyAlgorithm();
    if (!pair.publicKey().isAlgorithmSupported(platform::KeyOperationType::encrypt, algorithm)) {
        const std::string message = "Cannot encrypt using " + algorithmIdentifier(algorithm);
        VELK_LOG_ERROR(log_, kEncryptionLogCategory, message);
        // An unsupported algorithm has its own kind here, whereas decryptData reports it as
        // generalEncryptionError.
        throw VelkEncryptionError::algorithmNotSupported(message);
    }
    auto sealed = pair.publicKey().createEncryptedData(algorithm, data);
    // Moving out of the result hands the ciphertext over without copying it.
    if (sealed) return std::move(sealed).value();
    const std::string message =
        "An error occurred while attempting to encrypt the plaintext. " + sealed.error().description();
    VELK_LOG_ERROR(log_, kEncryptionLogCategory, message);
    // The cipher's own error survives only as text in the message; no underlying error is attached
    // and the status stays -1.
    throw VelkEncryptionError::generalEncryptionError(message);
}

platform::Bytes EncryptionManager::decryptData(const platform::Bytes& encryptedData) {
    // If the provider had to make a new pair, data sealed under an earlier one does not open with
    // it and ends in generalEncryptionError below.
    const AsymmetricKeyPair pair = keyProvider_->makeKeyPair();
    const platform::KeyAlgorithm algorithm = keyProvider_->keyAlgorithm();
    if (!pair.privateKey().isAlgorithmSupported(platform::KeyOperationType::decrypt, algorithm)) {
        const std::string message =
            "The requested crypto operation or algorithm is not supported on this device. Cannot decrypt using " +
            algorithmIdentifier(algorithm);
        VELK_LOG_ERROR(log_, kEncryptionLogCategory, message);
        throw VelkEncryptionError::generalEncryptionError(message);
    }
    auto opened = pair.privateKey().createDecryptedData(algorithm, encryptedData);
    if (opened) return std::move(opened).value();
    const std::string message = "An error occurred while attempting to decrypt the ciphertext." +
                                opened.error().description();
    VELK_LOG_ERROR(log_, kEncryptionLogCategory, message);
    throw VelkEncryptionError::generalEncryptionError(message);
}

}  // namespace quarnel
