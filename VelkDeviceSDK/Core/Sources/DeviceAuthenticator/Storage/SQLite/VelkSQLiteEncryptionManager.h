#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/KeyRef.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"

namespace velk::sdk {

// Encrypts the SQLite store's secret columns (user names, one-time-password secrets). Every failure is a
// DeviceAuthenticatorError.
class VelkSQLiteColumnEncryptionManagerProtocol {
public:
    virtual ~VelkSQLiteColumnEncryptionManagerProtocol() = default;
    // The text's UTF-8 bytes, encrypted.
    virtual platform::Bytes encrypt(const std::string& string) = 0;
    virtual platform::Bytes encrypt(const platform::Bytes& data) = 0;
    virtual platform::Bytes decrypt(const platform::Bytes& data) = 0;
};

// The key that a file-encrypting SQLite would open the database with.
class VelkSQLiteFileEncryptionManagerProtocol {
public:
    virtual ~VelkSQLiteFileEncryptionManagerProtocol() = default;
    virtual std::optional<platform::Bytes> fileEncryptionKey() = 0;
};

// Column encryption with an EC P-256 key pair in the keychain, tagged "SQLiteColumnEncryptionKeyTag": ECIES
// with cofactor Diffie-Hellman, the X9.63 KDF over SHA-512 and AES-GCM with a derived IV. Each value gets an
// ephemeral key (65-byte point || ciphertext || 16-byte tag), so no key and IV are used twice, and GCM
// authenticates every value.
//
// The column keys are looked up once per manager, on first use, and kept (a failed lookup included). The
// public key's lookup makes a new pair only when the keychain has no key under the tag or its private half is
// lost: a private key that is merely locked out keeps its pair, since a new pair would strand every value
// encrypted under the old one. "Find, else generate" holds a process-wide lock per tag, so two managers made
// at once never make two pairs.
//
// The file key is the file pair's exported private key; the keychain layer never hands out private-key bytes,
// so it stays absent here.
//
// Threads: callable from any thread; each lazy key is guarded by its own mutex.
class VelkSQLiteEncryptionManager : public VelkSQLiteFileEncryptionManagerProtocol,
                                    public VelkSQLiteColumnEncryptionManagerProtocol {
public:
    enum class EncryptionTag { columnEncryptionKeyTag, fileEncryptionKeyTag };
    // "SQLiteColumnEncryptionKeyTag", "SQLiteFileEncryptionKeyTag": the keychain tags.
    static const char* rawValue(EncryptionTag tag);
    // "columnEncryptionKeyTag", "fileEncryptionKeyTag": how error texts name a tag.
    static const char* caseName(EncryptionTag tag);

    static constexpr platform::KeyAlgorithm kColumnAlgorithm =
        platform::kSecKeyAlgorithmECIESEncryptionCofactorVariableIVX963SHA512AESGCM;
    static constexpr const char* kColumnAlgorithmName = "ECIESEncryptionCofactorVariableIVX963SHA512AESGCM";

    // New keys go to secure hardware only when preferred and the machine has any.
    VelkSQLiteEncryptionManager(std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                bool prefersSecureEnclaveUsage);
    ~VelkSQLiteEncryptionManager() override = default;

    VelkSQLiteEncryptionManager(const VelkSQLiteEncryptionManager&) = delete;
    VelkSQLiteEncryptionManager& operator=(const VelkSQLiteEncryptionManager&) = delete;

    std::optional<platform::Bytes> fileEncryptionKey() override;
    platform::Bytes encrypt(const std::string& string) override;
    platform::Bytes encrypt(const platform::Bytes& data) override;
    platform::Bytes decrypt(const platform::Bytes& data) override;

    std::optional<platform::KeyRef> columnPublicKey();
    std::optional<platform::KeyRef> columnPrivateKey();
    bool useSecureEnclaveIfNeeded() const { return useSecureEnclaveIfNeeded_; }

protected:
    // The computations behind the three lazy fields; each throws DeviceAuthenticatorError.
    virtual platform::KeyRef makeColumnPublicKey();
    virtual platform::KeyRef makeColumnPrivateKey();
    virtual platform::Bytes makeFileEncryptionKey();
    // A new pair under the tag, replacing the old; throws when its private key is then not available.
    virtual void generateKeyPair(EncryptionTag tag, bool useSecureEnclave);

private:
    // A lazily computed value: the first read runs the computation and keeps what it gave, failure included.
    template <class T>
    struct Lazy {
        std::mutex mutex;
        bool evaluated = false;
        std::optional<T> value;
    };
    template <class T, class Make>
    std::optional<T> lazily(Lazy<T>& field, Make&& make);
    // The column algorithm in one direction, with the key the manager holds for it.
    static platform::Bytes runColumnAlgorithm(const std::optional<platform::KeyRef>& key,
                                              platform::KeyOperationType operation, const platform::Bytes& data);

    const std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager_;
    const bool useSecureEnclaveIfNeeded_;
    Lazy<platform::Bytes> fileEncryptionKey_;
    Lazy<platform::KeyRef> columnPublicKey_;
    Lazy<platform::KeyRef> columnPrivateKey_;
};

}  // namespace velk::sdk
