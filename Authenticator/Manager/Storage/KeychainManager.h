#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/AppKeyCheck.h"
#include "Authenticator/Manager/Storage/KeychainOpsProtocol.h"
#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/KeyRef.h"
#include "Platform/Keychain.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// The error of key and encryption operations. Every error the application raises keeps the default status
// (-1) and puts the detail, platform status included, into the message; a failed key lookup also carries the
// keychain's status as its underlying error, so callers can tell a locked keychain from a damaged one.
class VelkEncryptionError : public platform::Error {
public:
    enum class Kind { accessControlFailed, failedToSignJWTSignature, generalEncryptionError, keyGenerationFailed,
                      algorithmNotSupported };
    static constexpr const char* kDomain = "Quarnel.VelkEncryptionError";

    static VelkEncryptionError accessControlFailed(std::string message);
    static VelkEncryptionError failedToSignJWTSignature(std::string message, std::int32_t status = -1,
                                                        std::shared_ptr<const platform::Error> underlying = nullptr);
    static VelkEncryptionError generalEncryptionError(std::string message, std::int32_t status = -1,
                                                      std::shared_ptr<const platform::Error> underlying = nullptr);
    static VelkEncryptionError keyGenerationFailed(std::string message, std::int32_t status = -1,
                                                   std::shared_ptr<const platform::Error> underlying = nullptr);
    static VelkEncryptionError algorithmNotSupported(std::string message, std::int32_t status = -1,
                                                     std::shared_ptr<const platform::Error> underlying = nullptr);

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }
    const std::string& message() const { return message_; }

    // "keyGenerationFailed(status: -1, message: \"...\")": the printed form the logs show.
    std::string debugDescription() const;

    // Same case; for every case but accessControlFailed also the same status and message (the underlying
    // error is never compared).
    bool operator==(const VelkEncryptionError& other) const;

private:
    VelkEncryptionError(Kind kind, std::int32_t status, std::string message,
                        std::shared_ptr<const platform::Error> underlying);

    Kind kind_;
    std::int32_t status_;
    std::string message_;
};

enum class EncryptionType { eceisAESGCM, rsaAESGCM };

// The algorithm's printed identifier ("algid:encrypt:ECIES:ECDHC:X963SHA256:AESGCM").
std::string algorithmIdentifier(platform::KeyAlgorithm algorithm);

class AsymmetricKeyPair {
public:
    AsymmetricKeyPair(platform::KeyRef publicKey, platform::KeyRef privateKey)
        : publicKey_(std::move(publicKey)), privateKey_(std::move(privateKey)) {}
    const platform::KeyRef& publicKey() const { return publicKey_; }
    const platform::KeyRef& privateKey() const { return privateKey_; }

private:
    platform::KeyRef publicKey_;
    platform::KeyRef privateKey_;
};

// What record encryption and the encrypted defaults need of a key store.
class KeyPairProviderProtocol {
public:
    virtual ~KeyPairProviderProtocol() = default;
    // The stored pair, or a new one when either half is missing; throws VelkEncryptionError.
    virtual AsymmetricKeyPair makeKeyPair() = 0;
    // Deletes both halves; true when both deletions succeeded.
    [[nodiscard]] virtual bool deleteKey() = 0;
    virtual platform::KeyAlgorithm keyAlgorithm() const = 0;
};

// One key pair in the keychain per item tag ("com.velk.macqn." + tag suffix): the private half labelled
// "com.velk.macqn.private", the public half "com.velk.macqn.public", both permanent. Lookups and deletions throw
// or report the keychain's status; nothing is cached, so the application and the extension always see the same
// pair. There is no secure hardware here, so every key is a software key with the instance's accessibility.
//
// Its certificate operations (KeychainOpsProtocol) search every certificate of the entitled groups, after
// bringing the keychain in line with the administrator's identities (platform::ManagedIdentities).
//
// Holds no mutable state: the derived fields are fixed at construction, which does no keychain work. Each call
// blocks on the keychain; callable from any thread off the main queue.
class KeychainManager : public KeyPairProviderProtocol, public KeychainOpsProtocol, public AppKeyLookupProtocol {
public:
    static constexpr const char* kTagPrefix = "com.velk.macqn.";
    static constexpr const char* kPrivateLabel = "com.velk.macqn.private";
    static constexpr const char* kPublicLabel = "com.velk.macqn.public";

    // Over the standard keychain, the shared logger and the shared collector.
    // keychain null: the standard keychain, looked up at first use.
    KeychainManager(const std::string& tagSuffix, platform::KeychainAccessibility accessibility,
                    EncryptionType encryptionType, std::optional<std::string> accessGroup,
                    std::shared_ptr<platform::Keychain> keychain,
                    std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                    std::shared_ptr<MetricsCollectorProtocol> metricsCollector);

    AsymmetricKeyPair makeKeyPair() override;
    // Always generates and stores a new pair.
    AsymmetricKeyPair makeNewKeyPair();
    // One half, or none when the keychain holds none; throws keyGenerationFailed on any other status, with that
    // status as its underlying error.
    std::optional<platform::KeyRef> retrieveExistingKey(bool isPublic) override;
    bool deleteKey() override;
    platform::KeyAlgorithm keyAlgorithm() const override { return keyAlgorithm_; }
    // Sets the whole keychain aside (kept under another name) when its master key was found not to open its items,
    // so that it starts empty; true when it was set aside. Only on the user's word.
    bool setAsideUnopenableKeychain();

    std::string getSubjectName(const platform::Certificate& ref) override;
    std::optional<double> getValidityNotBefore(const platform::Certificate& cert) override;
    std::vector<platform::KeychainItem> getAllItems(platform::KeychainItemClass ofClass) override;
    std::vector<platform::Certificate> getCertForMatchingCA(const std::string& challenge) override;
    std::optional<platform::KeyRef> fetchPrivateKey(const platform::Certificate& cert) override;
    platform::Bytes getCertData(const std::optional<platform::Certificate>& signerCert) override;
    platform::crypto::Sha1Digest getSHA1Digest(const platform::Bytes& data) override;
    // The Base64 text decoded and read as UTF-8, else as ASCII; "" (after logging) when either step fails.
    std::string getBase64DecodedString(const std::string& challenge);

    const std::string& itemTag() const { return itemTag_; }
    EncryptionType encryptionType() const { return encryptionType_; }
    bool canUseSecureEnclave() const { return canUseSecureEnclave_; }

private:
    platform::Keychain& keychain();
    platform::KeychainQuery labelledQuery(const char* label) const;
    void reportStatus(UsageEventName event, platform::OSStatus status);
    // Deletes every item of either label under the tag, so a new pair never stands beside a surviving half.
    void deleteLeftoverHalves();

    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::shared_ptr<MetricsCollectorProtocol> metricsCollector_;
    const std::optional<std::string> accessGroup_;
    const platform::KeychainAccessibility accessibility_;
    const std::string itemTag_;
    const std::optional<platform::Bytes> tagData_;  // none when the tag is not UTF-8
    const EncryptionType encryptionType_;
    const platform::KeyAlgorithm keyAlgorithm_;
    static constexpr bool prefersSecureEnclaveStorage_ = true;
    const bool canUseSecureEnclave_;
    std::shared_ptr<platform::Keychain> keychain_;  // set at construction or at first use, then fixed
    std::once_flag keychainResolved_;
};

// The launch check of a key store: passes when checkAppKeys finds it readable (a missing key passes).
[[nodiscard]] bool keychainAnswers(KeychainManager& keychainManager);

}  // namespace quarnel
