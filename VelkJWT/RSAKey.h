#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/KeyCertificate.h"
#include "Platform/KeyRef.h"
#include "Platform/KeychainItem.h"
#include "Platform/KeychainStatus.h"
#include "VelkJWT/PublicKeyStorageProtocol.h"

namespace velk::jwt {

// An RSA key of the keychain layer, and the ways to make one: from a certificate, a PKCS#12 file, or
// public-key bytes (DER, PEM, modulus and exponent) stored under a caller's tag.
//
// Public keys are kept as PKCS#1 RSAPublicKey bytes, either as keychain key items found by application
// tag or, when a key store is given, in that store (then the keychain is not touched). Storing the same
// key again writes nothing; storing another key under a tag replaces it in place.
class RSAKey {
public:
    class Error : public platform::Error {
    public:
        static constexpr const char* kDomain = "VelkJWT.RSAKey.Error";
        enum class Code {
            securityError,
            publicKeyNotFoundInCertificate,
            cannotCreateCertificateFromData,
            invalidP12ImportResult,
            invalidP12NoIdentityFound,
        };

        static Error securityError(platform::OSStatus status) { return Error(Code::securityError, status); }
        static Error publicKeyNotFoundInCertificate() { return Error(Code::publicKeyNotFoundInCertificate); }
        static Error cannotCreateCertificateFromData() { return Error(Code::cannotCreateCertificateFromData); }
        static Error invalidP12ImportResult() { return Error(Code::invalidP12ImportResult); }
        static Error invalidP12NoIdentityFound() { return Error(Code::invalidP12NoIdentityFound); }

        Code errorCode() const { return code_; }
        // The keychain status of securityError; 0 otherwise.
        platform::OSStatus status() const { return status_; }

    private:
        explicit Error(Code code, platform::OSStatus status = 0);
        Code code_;
        platform::OSStatus status_;
    };

    class KeyUtilError : public platform::Error {
    public:
        static constexpr const char* kDomain = "VelkJWT.RSAKey.KeyUtilError";
        enum class Code {
            notStringReadable,  // the PEM bytes are not UTF-8 text
            badPEMArmor,        // the PEM armor is malformed
            notBase64Readable,  // the key text is not Base64
            badKeyFormat,       // the stored bytes gave no key back
        };

        explicit KeyUtilError(Code code) : platform::Error(kDomain, static_cast<std::int64_t>(code)), code_(code) {}
        Code errorCode() const { return code_; }
        bool operator==(const KeyUtilError& other) const { return code_ == other.code_; }

    private:
        Code code_;
    };

    explicit RSAKey(platform::KeyRef key) : value(std::move(key)) {}

    // The certificate's public key. No trust evaluation is done.
    static RSAKey fromCertificate(const platform::Certificate& certificate);
    // The same from DER bytes; cannotCreateCertificateFromData when they are not one X.509 certificate.
    static RSAKey fromDERCertificate(const platform::Bytes& derCertificate);
    // (public key, private key) of the first identity of a PKCS#12 file.
    static std::pair<RSAKey, RSAKey> keyPair(const platform::Bytes& pkcs12, const std::string& passphrase);

    // PKCS#1 RSAPublicKey DER from unsigned big-endian modulus and exponent. A modulus whose first octet
    // is not zero gets a leading zero; the exponent is taken as given.
    static platform::Bytes pkcs1DER(const platform::Bytes& modulus, const platform::Bytes& exponent);

    // Stores public-key bytes (PKCS#1, or SubjectPublicKeyInfo, whose header is removed) under the tag and
    // reads the key back; no value when the stored bytes make no key. Throws Error::securityError or the
    // key store's error.
    static std::optional<RSAKey> storeKey(const platform::Bytes& derData, const std::string& tag,
                                          PublicKeyStorageProtocol* keyStorageManager = nullptr);
    // storeKey, with KeyUtilError badKeyFormat when no key comes back.
    static RSAKey importKey(const platform::Bytes& derData, const std::string& tag,
                            PublicKeyStorageProtocol* keyStorageManager = nullptr);
    static RSAKey importKey(const platform::Bytes& modulus, const platform::Bytes& exponent, const std::string& tag,
                            PublicKeyStorageProtocol* keyStorageManager = nullptr);
    // PEM text with a label ending in KEY, or bare Base64; throws KeyUtilError as its name says.
    static RSAKey importPEMKey(const platform::Bytes& pem, const std::string& tag,
                               PublicKeyStorageProtocol* keyStorageManager = nullptr);

    // The key stored under the tag; no value when there is none. Throws Error::securityError for a failing
    // keychain search (a key store's errors read as nothing stored).
    static std::optional<RSAKey> storedKey(const std::string& tag,
                                           PublicKeyStorageProtocol* keyStorageManager = nullptr);
    // The same, with every error read as no key.
    static std::optional<RSAKey> storedKeyIfAny(const std::string& tag,
                                                PublicKeyStorageProtocol* keyStorageManager = nullptr) noexcept;
    // Removes the key under the tag. In the keychain, nothing to remove is an error (errSecItemNotFound).
    static void deleteKey(const std::string& tag, PublicKeyStorageProtocol* keyStorageManager = nullptr);
    static void deleteKeyIfAny(const std::string& tag, PublicKeyStorageProtocol* keyStorageManager = nullptr) noexcept;

    // Steps of the operations above.
    static platform::Bytes derLengthOctets(std::size_t length);
    // The PKCS#1 key inside an RSA SubjectPublicKeyInfo; any other input (including one too short for
    // the layout it starts with) is returned unchanged.
    static platform::Bytes strippingKeyInfoHeader(const platform::Bytes& der);
    // The Base64 body between PEM boundaries; no value for text without armor or with an empty body.
    // Throws KeyUtilError badPEMArmor when the BEGIN label does not end in KEY or END is missing.
    static std::optional<std::string> pemBody(std::string_view text);
    static platform::KeychainQuery keyQuery(const std::string& tag);

    platform::KeyRef value;
};

}  // namespace velk::jwt
