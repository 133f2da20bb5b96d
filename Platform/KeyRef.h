#pragma once

#include <memory>
#include <optional>

#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/Result.h"

// Opaque key handles. A handle for a keychain key never exposes its private half: callers sign, decrypt
// and export the public half through it. All keys are software keys (OpenSSL); none is hardware-backed.
namespace platform {

enum class KeyType { ecSecPrimeRandom, rsa };
inline constexpr KeyType kSecAttrKeyTypeECSECPrimeRandom = KeyType::ecSecPrimeRandom;
inline constexpr KeyType kSecAttrKeyTypeRSA = KeyType::rsa;

enum class KeyClass { publicKey, privateKey };
inline constexpr KeyClass kSecAttrKeyClassPublic = KeyClass::publicKey;
inline constexpr KeyClass kSecAttrKeyClassPrivate = KeyClass::privateKey;

enum class KeyAlgorithm {
    // ECDSA over the SHA-256 digest of the message; signature in X9.62 DER (SEQUENCE of r, s).
    ecdsaSignatureMessageX962SHA256,
    // RSASSA-PKCS1-v1_5 over a SHA-256 digest of the message, or over a digest given by the caller.
    rsaSignatureMessagePKCS1v15SHA256,
    rsaSignatureDigestPKCS1v15SHA256,
    rsaSignatureDigestPKCS1v15SHA384,
    rsaSignatureDigestPKCS1v15SHA512,
    // ECIES: ephemeral P-256 point (65 bytes) || AES-128-GCM ciphertext || 16-byte tag. The X9.63 KDF over the
    // ECDH secret, with the ephemeral point as shared info, gives the AES key: SHA-256 and 16 bytes with a
    // 16-byte zero IV, or SHA-512 and 32 bytes (key, then IV) for the variable-IV form.
    eciesEncryptionCofactorX963SHA256AESGCM,
    eciesEncryptionCofactorVariableIVX963SHA512AESGCM,
    // RSA-OAEP (SHA-512, MGF1 SHA-512) of a fresh AES-256 key || AES-GCM ciphertext || 16-byte tag, sealed
    // with a 12-byte zero IV (the key is used once) and the wrapped key as associated data.
    rsaEncryptionOAEPSHA512AESGCM,
};
inline constexpr KeyAlgorithm kSecKeyAlgorithmECDSASignatureMessageX962SHA256 =
    KeyAlgorithm::ecdsaSignatureMessageX962SHA256;
inline constexpr KeyAlgorithm kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA256 =
    KeyAlgorithm::rsaSignatureMessagePKCS1v15SHA256;
inline constexpr KeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256 =
    KeyAlgorithm::rsaSignatureDigestPKCS1v15SHA256;
inline constexpr KeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384 =
    KeyAlgorithm::rsaSignatureDigestPKCS1v15SHA384;
inline constexpr KeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512 =
    KeyAlgorithm::rsaSignatureDigestPKCS1v15SHA512;
inline constexpr KeyAlgorithm kSecKeyAlgorithmECIESEncryptionCofactorX963SHA256AESGCM =
    KeyAlgorithm::eciesEncryptionCofactorX963SHA256AESGCM;
inline constexpr KeyAlgorithm kSecKeyAlgorithmECIESEncryptionCofactorVariableIVX963SHA512AESGCM =
    KeyAlgorithm::eciesEncryptionCofactorVariableIVX963SHA512AESGCM;
inline constexpr KeyAlgorithm kSecKeyAlgorithmRSAEncryptionOAEPSHA512AESGCM =
    KeyAlgorithm::rsaEncryptionOAEPSHA512AESGCM;

enum class KeyOperationType { sign, verify, encrypt, decrypt };

// Error domain of a key whose stored form cannot be used (code -3: corrupted data).
inline constexpr const char* kTKErrorDomain = "CryptoTokenKit";
inline constexpr std::int64_t TKErrorCodeCorruptedData = -3;

struct KeyRefData;

// A key handle; copies share the key. Signing and decryption with a keychain key whose item asks for
// user presence or an application password verify through the authentication context the key was read
// with (LAContext) first, and fail with its kLAErrorDomain error (-2 cancel, -1004 interaction not allowed,
// -8 lock-out, ...) or errSecAuthFailed.
class KeyRef {
public:
    // A public key from its external form: P-256 as 0x04 || X || Y (65 bytes), RSA as a PKCS#1
    // RSAPublicKey DER. Anything else, or a private key class, fails with errSecParam / errSecDecode.
    static Result<KeyRef, Error> createWithData(const Bytes& data, KeyType type, KeyClass keyClass);

    KeyType keyType() const;
    KeyClass keyClass() const;
    int sizeInBits() const;

    // The public half (of a private key, or the key itself); no value when it cannot be derived.
    std::optional<KeyRef> copyPublicKey() const;
    // The external form of a public key (see createWithData). Private keys never leave: errSecParam.
    Result<Bytes, Error> copyExternalRepresentation() const;
    // SHA-1 of the public key's external form: identifies the key pair in the keychain.
    Bytes applicationLabel() const;

    bool isAlgorithmSupported(KeyOperationType operation, KeyAlgorithm algorithm) const;

    Result<Bytes, Error> createSignature(KeyAlgorithm algorithm, const Bytes& dataToSign) const;
    // True when the signature is valid; when it is not, *error (if given) says why.
    bool verifySignature(KeyAlgorithm algorithm, const Bytes& signedData, const Bytes& signature,
                         std::optional<Error>* error = nullptr) const;
    Result<Bytes, Error> createEncryptedData(KeyAlgorithm algorithm, const Bytes& plaintext) const;
    Result<Bytes, Error> createDecryptedData(KeyAlgorithm algorithm, const Bytes& ciphertext) const;

    // Never true here: there is no secure hardware behind any key.
    bool isHardwareBacked() const { return false; }

    // Two handles are equal when they hold the same key of the same class.
    bool operator==(const KeyRef& other) const;

    // For the keychain layer.
    explicit KeyRef(std::shared_ptr<const KeyRefData> data);
    const std::shared_ptr<const KeyRefData>& data() const { return data_; }

private:
    std::shared_ptr<const KeyRefData> data_;
};

}  // namespace platform
