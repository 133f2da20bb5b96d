#pragma once

#include <openssl/evp.h>

#include <memory>

#include "Platform/KeyRef.h"
#include "Platform/KeychainAccess.h"
#include "Platform/SecretBytes.h"

// The keychain layer's view of key handles. Nothing outside Platform's key and keychain files includes it.
namespace platform {

struct EvpPkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

struct KeyRefData {
    KeyType type = KeyType::ecSecPrimeRandom;
    KeyClass keyClass = KeyClass::publicKey;
    int sizeInBits = 0;
    EvpPkeyPtr key;
    // Set for private keys read from the keychain.
    keychain_access::Protection protection;
};

namespace key_internal {

// A new private key (not stored): P-256 for ecSecPrimeRandom (256 bits only), RSA of 1024 to 8192 bits.
Result<KeyRef, Error> generatePrivateKey(KeyType type, int sizeInBits);
// AES-GCM (128- or 256-bit key, any IV length) with the 16-byte tag after the ciphertext; false when the key,
// the IV or (on opening) the tag is wrong. Used for key encryption algorithms and for sealing stored secrets.
bool aesGcmSeal(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& plaintext, Bytes& out);
bool aesGcmOpen(const Bytes& key, const Bytes& iv, const Bytes& aad, const std::uint8_t* sealed,
                std::size_t sealedLength, Bytes& out);
// A key handle over an OpenSSL key (takes ownership); no value for key types this layer does not handle.
std::optional<KeyRef> wrap(EvpPkeyPtr key, KeyClass keyClass, keychain_access::Protection protection = {});
// The same key with the verification requirements of its item.
KeyRef withProtection(const KeyRef& key, keychain_access::Protection protection);
// The private key as PKCS#8 DER; empty for a public key.
SecretBytes privateKeyPkcs8(const KeyRef& key);
// A private key from PKCS#8 DER, carrying the protection of its item.
std::optional<KeyRef> privateKeyFromPkcs8(const SecretBytes& pkcs8, keychain_access::Protection protection);

}  // namespace key_internal
}  // namespace platform
