/*
 * Works with P-256 and RSA keys over OpenSSL: makes and imports them, signs, verifies, encrypts,
 * decrypts and derives a label from the public half. A KeyRef shares a constant KeyRefData, which
 * wrap fills after checking the OpenSSL key, or withProtection copies from an existing KeyRef. The
 * operations first ask isAlgorithmSupported; signing and decrypting then ask
 * keychain_access::authorizeUse before they use the private key. Encryption is hybrid for both
 * types: an AES key made for the one message, derived by ECDH or wrapped by RSA-OAEP, encrypts the
 * text through aesGcmSeal, and what the recipient needs to regain that key goes in front.
 */
#include "Platform/KeyRef.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <utility>

#include "Platform/KeyRefInternal.h"
#include "Platform/KeychainStatus.h"

namespace platform {

namespace {

using key_internal::aesGcmOpen;
using key_internal::aesGcmSeal;

// The byte 0x04 for the uncompressed form, then X and Y with 32 bytes each: 1 + 32 + 32.
constexpr std::size_t kP256PointLength = 65;
constexpr std::size_t kGcmTagLength = 16;

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

Error paramError(const std::string& text) {
    return Error(kOSStatusErrorDomain, errSecParam, text);
}
Error decodeError(const std::string& text) {
    return Error(kOSStatusErrorDomain, errSecDecode, text);
}

template <class T>
Result<T, Error> fail(Error error) {
    return Result<T, Error>::failure(std::move(error));
}

// OpenSSL knows this curve under an X9.62 name and a NIST name, so either counts. A key without a
// group, such as RSA, gives false.
bool isP256(EVP_PKEY* key) {
    char name[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &length) != 1) {
        return false;
    }
    return std::strcmp(name, "prime256v1") == 0 || std::strcmp(name, "P-256") == 0;
}

// Asks for the secret number itself, d for RSA and the scalar for EC, and takes a refusal to mean
// that the key is public only. The call allocates the BIGNUM, which holds a secret and is
// therefore cleared as it is freed.
bool hasPrivateHalf(EVP_PKEY* key) {
    BIGNUM* value = nullptr;
    const char* name = EVP_PKEY_is_a(key, "RSA") ? OSSL_PKEY_PARAM_RSA_D : OSSL_PKEY_PARAM_PRIV_KEY;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1) return false;
    BN_clear_free(value);
    return true;
}

// The uncompressed point of a P-256 key.
Bytes ecPublicPoint(EVP_PKEY* key) {
    // Any other encoding, such as the 33-byte compressed form, comes back as empty bytes, which
    // callers test for or ecPublicKeyFromPoint turns into null.
    Bytes point(kP256PointLength);
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(), &length) !=
            1 ||
        length != kP256PointLength || point[0] != 0x04) {
        return {};
    }
    return point;
}

EvpPkeyPtr ecPublicKeyFromPoint(const Bytes& point) {
    if (point.size() != kP256PointLength || point[0] != 0x04) return nullptr;
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    if (!builder) return nullptr;
    OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    OSSL_PARAM_BLD_free(builder);
    if (!params) return nullptr;
    EVP_PKEY* key = nullptr;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1) {
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params);
    }
    OSSL_PARAM_free(params);
    EvpPkeyPtr result(key);
    if (!result) return nullptr;
    // The point must lie on the curve and not be the point at infinity. P-256 has cofactor 1, so such a point
    // is in the group of the curve's prime order: the full check's multiplication by the order (the dearest
    // step of a decryption) would tell nothing more. Every EC key that is ever a peer of a key agreement here
    // was made by this function, so the agreement does not check it again.
    PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, result.get(), nullptr));
    if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) return nullptr;
    return result;
}

// Goes through the public encoding and back instead of sharing the EVP_PKEY, so the copy holds
// nothing of the private half. Null on failure, which wrap then turns into no value.
EvpPkeyPtr publicOnlyCopy(EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "EC")) return ecPublicKeyFromPoint(ecPublicPoint(key));
    unsigned char* der = nullptr;
    int length = i2d_PublicKey(key, &der);
    if (length <= 0) return nullptr;
    const unsigned char* cursor = der;
    EvpPkeyPtr copy(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, length));
    OPENSSL_free(der);
    return copy;
}

// Null also means that the algorithm is no RSA signature; isSignatureAlgorithmFor builds on that,
// so a new RSA signature algorithm has to be added here to be accepted at all.
const EVP_MD* rsaDigestFor(KeyAlgorithm algorithm) {
    switch (algorithm) {
        case KeyAlgorithm::rsaSignatureMessagePKCS1v15SHA256:
        case KeyAlgorithm::rsaSignatureDigestPKCS1v15SHA256:
            return EVP_sha256();
        case KeyAlgorithm::rsaSignatureDigestPKCS1v15SHA384:
            return EVP_sha384();
        case KeyAlgorithm::rsaSignatureDigestPKCS1v15SHA512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

// True where the caller has already hashed the message. createSignature and verifySignature then
// take the input as the digest itself; a digest algorithm missing here would have its input hashed
// a second time.
bool isDigestAlgorithm(KeyAlgorithm algorithm) {
    return algorithm == KeyAlgorithm::rsaSignatureDigestPKCS1v15SHA256 ||
           algorithm == KeyAlgorithm::rsaSignatureDigestPKCS1v15SHA384 ||
           algorithm == KeyAlgorithm::rsaSignatureDigestPKCS1v15SHA512;
}

bool isSignatureAlgorithmFor(KeyType type, KeyAlgorithm algorithm) {
    if (type == KeyType::ecSecPrimeRandom) return algorithm == KeyAlgorithm::ecdsaSignatureMessageX962SHA256;
    return rsaDigestFor(algorithm) != nullptr;
}

bool isEncryptionAlgorithmFor(KeyType type, KeyAlgorithm algorithm) {
    if (type == KeyType::ecSecPrimeRandom) {
        return algorithm == KeyAlgorithm::eciesEncryptionCofactorX963SHA256AESGCM ||
               algorithm == KeyAlgorithm::eciesEncryptionCofactorVariableIVX963SHA512AESGCM;
    }
    return algorithm == KeyAlgorithm::rsaEncryptionOAEPSHA512AESGCM;
}

// ANSI X9.63 key derivation.
bool x963Kdf(const EVP_MD* md, const Bytes& secret, const Bytes& sharedInfo, Bytes& out) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "X963KDF", nullptr);
    if (!kdf) return false;
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (!ctx) return false;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(sharedInfo.data()),
                                          sharedInfo.size()),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    return ok;
}

// Selects by key size in bytes: 16 for ECIES, 32 for the RSA hybrid. Another size, such as 24,
// gives null, which makes both sealing and opening fail.
const EVP_CIPHER* aesGcmFor(std::size_t keyLength) {
    switch (keyLength) {
        case 16:
            return EVP_aes_128_gcm();
        case 32:
            return EVP_aes_256_gcm();
        default:
            return nullptr;
    }
}

bool ecdhSharedSecret(EVP_PKEY* privateKey, EVP_PKEY* peer, Bytes& secret) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey, nullptr));
    std::size_t length = 0;
    // The peer was checked when it was made (ecPublicKeyFromPoint).
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, 0) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1) {
        return false;
    }
    // The first EVP_PKEY_derive had no buffer and only told the size; the next one writes the
    // secret, 32 bytes for P-256.
    secret.assign(length, 0);
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1) return false;
    secret.resize(length);
    return true;
}

// The ECIES key material: AES-128 key and, with a variable IV, a 16-byte IV; otherwise 16 zero bytes.
bool eciesKeys(KeyAlgorithm algorithm, const Bytes& sharedSecret, const Bytes& ephemeralPoint, Bytes& key, Bytes& iv) {
    // With a variable IV, the derivation over SHA-512 yields 32 bytes: 0 to 15 are the key, 16 to
    // 31 the IV. Otherwise the one over SHA-256 yields the 16 key bytes and the IV is zero, which
    // relies on eciesEncrypt making a new ephemeral key, and so a new AES key, for each message.
    // Both sides must pass the same ephemeral point, as it enters the derivation.
    const bool variableIv = algorithm == KeyAlgorithm::eciesEncryptionCofactorVariableIVX963SHA512AESGCM;
    const EVP_MD* md = variableIv ? EVP_sha512() : EVP_sha256();
    Bytes material(variableIv ? 32 : 16);
    if (!x963Kdf(md, sharedSecret, ephemeralPoint, material)) return false;
    key.assign(material.begin(), material.begin() + 16);
    iv = variableIv ? Bytes(material.begin() + 16, material.end()) : Bytes(16, 0);
    OPENSSL_cleanse(material.data(), material.size());
    return true;
}

// The output is the ephemeral point, the encrypted text and the tag, so 10 bytes of plaintext
// become 65 + 10 + 16 = 91. The ephemeral private key is dropped on return; the recipient regains
// the secret from its own private key and the point.
Result<Bytes, Error> eciesEncrypt(EVP_PKEY* recipient, KeyAlgorithm algorithm, const Bytes& plaintext) {
    EvpPkeyPtr ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!ephemeral) return fail<Bytes>(keychainStatusError(errSecAllocate));
    Bytes point = ecPublicPoint(ephemeral.get());
    Bytes secret, key, iv;
    if (point.empty() || !ecdhSharedSecret(ephemeral.get(), recipient, secret) ||
        !eciesKeys(algorithm, secret, point, key, iv)) {
        return fail<Bytes>(paramError("ECIES key agreement failed"));
    }
    // aesGcmSeal appends to what out already holds, so the point ends up in front.
    Bytes out = point;
    const bool sealed = aesGcmSeal(key, iv, {}, plaintext, out);
    // Wiped before sealed is looked at, so a failed encryption clears them as well.
    OPENSSL_cleanse(secret.data(), secret.size());
    OPENSSL_cleanse(key.data(), key.size());
    if (!sealed) return fail<Bytes>(paramError("AES-GCM encryption failed"));
    return Result<Bytes, Error>::success(std::move(out));
}

Result<Bytes, Error> eciesDecrypt(EVP_PKEY* recipient, KeyAlgorithm algorithm, const Bytes& ciphertext) {
    // 65 + 16 = 81 bytes is the ciphertext of an empty message; with fewer, the offsets used
    // further down would run past the end.
    if (ciphertext.size() < kP256PointLength + kGcmTagLength) {
        return fail<Bytes>(decodeError("ECIES ciphertext is too short"));
    }
    Bytes point(ciphertext.begin(), ciphertext.begin() + kP256PointLength);
    EvpPkeyPtr ephemeral = ecPublicKeyFromPoint(point);
    if (!ephemeral) return fail<Bytes>(decodeError("ECIES ciphertext holds no valid P-256 point"));
    Bytes secret, key, iv, plaintext;
    if (!ecdhSharedSecret(recipient, ephemeral.get(), secret) || !eciesKeys(algorithm, secret, point, key, iv)) {
        return fail<Bytes>(paramError("ECIES key agreement failed"));
    }
    // The point is not given as associated data, yet a changed one does not go unnoticed: it leads
    // to another secret and another key, and the tag no longer matches.
    const bool opened =
        aesGcmOpen(key, iv, {}, ciphertext.data() + kP256PointLength, ciphertext.size() - kP256PointLength, plaintext);
    OPENSSL_cleanse(secret.data(), secret.size());
    OPENSSL_cleanse(key.data(), key.size());
    if (!opened) return fail<Bytes>(decodeError("ECIES ciphertext failed authentication"));
    return Result<Bytes, Error>::success(std::move(plaintext));
}

// RSA: OAEP(SHA-512) of a fresh AES-256 key, then AES-GCM of the message under it with a zero IV (the key
// is used once) and the wrapped key as associated data.
Result<Bytes, Error> rsaHybridEncrypt(EVP_PKEY* recipient, const Bytes& plaintext) {
    Bytes key(32);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return fail<Bytes>(keychainStatusError(errSecAllocate));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, recipient, nullptr));
    std::size_t wrappedLength = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha512()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha512()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &wrappedLength, key.data(), key.size()) != 1) {
        return fail<Bytes>(paramError("RSA-OAEP is not possible with this key"));
    }
    Bytes out(wrappedLength);
    // OAEP with SHA-512 uses up 2 * 64 + 2 = 130 bytes, so with the 32-byte key the modulus needs
    // at least 162 bytes, or 1296 bits. A 1024-bit key has 128 and fails with errSecParam.
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &wrappedLength, key.data(), key.size()) != 1) {
        return fail<Bytes>(paramError("RSA-OAEP encryption failed"));
    }
    out.resize(wrappedLength);
    // Kept apart because aesGcmSeal grows out while it is given the wrapped key as associated
    // data. With a 2048-bit key, a 10-byte message ends up as 256 + 10 + 16 = 282 bytes.
    const Bytes wrapped = out;
    const bool sealed = aesGcmSeal(key, Bytes(12, 0), wrapped, plaintext, out);
    OPENSSL_cleanse(key.data(), key.size());
    if (!sealed) return fail<Bytes>(paramError("AES-GCM encryption failed"));
    return Result<Bytes, Error>::success(std::move(out));
}

Result<Bytes, Error> rsaHybridDecrypt(EVP_PKEY* recipient, const Bytes& ciphertext) {
    // RSA output is as long as the modulus, so the key alone tells where the wrapped key ends and
    // no length is stored in the ciphertext. With 2048 bits the least accepted is 256 + 16 = 272
    // bytes.
    const std::size_t wrappedLength = static_cast<std::size_t>(EVP_PKEY_get_size(recipient));
    if (ciphertext.size() < wrappedLength + kGcmTagLength) return fail<Bytes>(decodeError("ciphertext is too short"));
    const Bytes wrapped(ciphertext.begin(), ciphertext.begin() + static_cast<std::ptrdiff_t>(wrappedLength));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, recipient, nullptr));
    // As large as the modulus, which bounds what the decryption can write; it is cut to the 32
    // bytes expected afterwards.
    Bytes key(wrappedLength);
    std::size_t keyLength = key.size();
    // The padding and both digests have to match those of rsaHybridEncrypt, or the unwrapping
    // fails. The length test is needed because aesGcmFor would also take a 16-byte key.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha512()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha512()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), key.data(), &keyLength, wrapped.data(), wrapped.size()) != 1 || keyLength != 32) {
        OPENSSL_cleanse(key.data(), key.size());
        return fail<Bytes>(decodeError("the wrapped key cannot be recovered"));
    }
    key.resize(keyLength);
    Bytes plaintext;
    const bool opened = aesGcmOpen(key, Bytes(12, 0), wrapped, ciphertext.data() + wrappedLength,
                                   ciphertext.size() - wrappedLength, plaintext);
    OPENSSL_cleanse(key.data(), key.size());
    if (!opened) return fail<Bytes>(decodeError("ciphertext failed authentication"));
    return Result<Bytes, Error>::success(std::move(plaintext));
}

}  // namespace

namespace key_internal {

// Appends the ciphertext and a 16-byte tag to out, keeping what is there. After a failure out may
// already have grown, so its content must be dropped, as eciesEncrypt and rsaHybridEncrypt do.
bool aesGcmSeal(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& plaintext, Bytes& out) {
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    const EVP_CIPHER* cipher = aesGcmFor(key.size());
    // The IV length must be set between choosing the cipher and passing the IV: OpenSSL assumes 12
    // bytes, while ECIES uses 16.
    if (!ctx || !cipher || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) != 1) {
        return false;
    }
    int length = 0;
    // A null output marks the input as associated data, which has to go in before the text.
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) {
        return false;
    }
    const std::size_t start = out.size();
    out.resize(start + plaintext.size() + kGcmTagLength);
    if (EVP_EncryptUpdate(ctx.get(), out.data() + start, &length, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1) {
        return false;
    }
    int finalLength = 0;
    // GCM has no padding, so this writes no bytes, but it completes the tag that is fetched next.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + start + length, &finalLength) != 1) return false;
    return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagLength, out.data() + start + plaintext.size()) ==
           1;
}

// Replaces the content of out, whereas aesGcmSeal appends. The last 16 bytes of sealed are the
// tag: of 26 bytes, 10 are text. Key, IV and aad must be those used for sealing, or the tag does
// not match.
bool aesGcmOpen(const Bytes& key, const Bytes& iv, const Bytes& aad, const std::uint8_t* sealed,
                std::size_t sealedLength, Bytes& out) {
    if (sealedLength < kGcmTagLength) return false;
    const std::size_t textLength = sealedLength - kGcmTagLength;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    const EVP_CIPHER* cipher = aesGcmFor(key.size());
    if (!ctx || !cipher || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) != 1) {
        return false;
    }
    int length = 0;
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) {
        return false;
    }
    out.assign(textLength, 0);
    if (textLength > 0 &&
        EVP_DecryptUpdate(ctx.get(), out.data(), &length, sealed, static_cast<int>(textLength)) != 1) {
        return false;
    }
    // The expected tag must be set before EVP_DecryptFinal_ex, which does the comparison.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagLength,
                            const_cast<std::uint8_t*>(sealed + textLength)) != 1) {
        return false;
    }
    int finalLength = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &finalLength) != 1) {
        // The text was written before the tag could be checked, so it is wiped and emptied: a
        // caller that ignores the result gets no unauthenticated bytes.
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return false;
    }
    return true;
}

// Type and size are read from the key, not taken from the caller. Curves other than P-256 and
// kinds other than EC and RSA give no value, as does null, so callers can pass a failed result
// straight in. A privateKey must hold its private half; for publicKey nothing of the sort is
// checked, so pass a key without one.
std::optional<KeyRef> wrap(EvpPkeyPtr key, KeyClass keyClass, keychain_access::Protection protection) {
    if (!key) return std::nullopt;
    auto data = std::make_shared<KeyRefData>();
    if (EVP_PKEY_is_a(key.get(), "EC") && isP256(key.get())) {
        data->type = KeyType::ecSecPrimeRandom;
    } else if (EVP_PKEY_is_a(key.get(), "RSA")) {
        data->type = KeyType::rsa;
    } else {
        return std::nullopt;
    }
    if (keyClass == KeyClass::privateKey && !hasPrivateHalf(key.get())) return std::nullopt;
    data->keyClass = keyClass;
    data->sizeInBits = EVP_PKEY_get_bits(key.get());
    data->key = std::move(key);
    data->protection = std::move(protection);
    return KeyRef(std::move(data));
}

Result<KeyRef, Error> generatePrivateKey(KeyType type, int sizeInBits) {
    EvpPkeyPtr key;
    if (type == KeyType::ecSecPrimeRandom) {
        if (sizeInBits != 256) return fail<KeyRef>(paramError("elliptic-curve keys are 256 bits (P-256)"));
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    } else {
        // 2048 passes; 2052 is refused because it is no multiple of 8, and 512 because it lies
        // below the range.
        if (sizeInBits < 1024 || sizeInBits > 8192 || sizeInBits % 8 != 0) {
            return fail<KeyRef>(paramError("RSA keys are 1024 to 8192 bits"));
        }
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(sizeInBits)));
    }
    auto wrapped = wrap(std::move(key), KeyClass::privateKey);
    if (!wrapped) return fail<KeyRef>(keychainStatusError(errSecAllocate));
    return Result<KeyRef, Error>::success(std::move(*wrapped));
}

// Both KeyRefs share one EVP_PKEY; the given key keeps its own protection. The reference is added
// before reset takes the pointer, since each of the two owners will free one.
KeyRef withProtection(const KeyRef& key, keychain_access::Protection protection) {
    auto data = std::make_shared<KeyRefData>();
    data->type = key.data()->type;
    data->keyClass = key.data()->keyClass;
    data->sizeInBits = key.data()->sizeInBits;
    EVP_PKEY_up_ref(key.data()->key.get());
    data->key.reset(key.data()->key.get());
    data->protection = std::move(protection);
    return KeyRef(std::move(data));
}

// Empty for a public key or when encoding fails, so callers have to check before they store the
// result. The protection is not part of the encoding and must be given to privateKeyFromPkcs8
// again.
SecretBytes privateKeyPkcs8(const KeyRef& key) {
    if (key.keyClass() != KeyClass::privateKey) return {};
    OSSL_ENCODER_CTX* ctx =
        OSSL_ENCODER_CTX_new_for_pkey(key.data()->key.get(), EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", nullptr);
    if (!ctx) return {};
    unsigned char* der = nullptr;
    std::size_t length = 0;
    SecretBytes result;
    if (OSSL_ENCODER_to_data(ctx, &der, &length) == 1) {
        result = SecretBytes(der, length);
        // The encoder allocated this buffer and it holds the key unencrypted, so it is wiped as it
        // is freed.
        OPENSSL_clear_free(der, length);
    }
    OSSL_ENCODER_CTX_free(ctx);
    return result;
}

std::optional<KeyRef> privateKeyFromPkcs8(const SecretBytes& pkcs8, keychain_access::Protection protection) {
    EVP_PKEY* key = nullptr;
    OSSL_DECODER_CTX* ctx =
        OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "PrivateKeyInfo", nullptr, EVP_PKEY_KEYPAIR, nullptr, nullptr);
    if (!ctx) return std::nullopt;
    const unsigned char* cursor = pkcs8.data();
    std::size_t remaining = pkcs8.size();
    const bool decoded = OSSL_DECODER_from_data(ctx, &cursor, &remaining) == 1 && remaining == 0;
    OSSL_DECODER_CTX_free(ctx);
    // Leftover bytes make decoded false although a key was produced; owning it before the test
    // gets it freed.
    EvpPkeyPtr owned(key);
    if (!decoded) return std::nullopt;
    return wrap(std::move(owned), KeyClass::privateKey, std::move(protection));
}

}  // namespace key_internal

KeyRef::KeyRef(std::shared_ptr<const KeyRefData> data) : data_(std::move(data)) {}

// The counterpart of copyExternalRepresentation: a 65-byte point for P-256, the PKCS#1
// RSAPublicKey in DER for RSA. Bytes that do not fit the given type leave key null, and wrap's
// refusal of null leads to the one decode error.
Result<KeyRef, Error> KeyRef::createWithData(const Bytes& data, KeyType type, KeyClass keyClass) {
    if (keyClass != KeyClass::publicKey) {
        return fail<KeyRef>(paramError("only public keys can be made from their external form"));
    }
    EvpPkeyPtr key;
    if (type == KeyType::ecSecPrimeRandom) {
        key = ecPublicKeyFromPoint(data);
    } else {
        const unsigned char* cursor = data.data();
        key.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(data.size())));
        if (key && cursor != data.data() + data.size()) key.reset();
    }
    auto wrapped = key_internal::wrap(std::move(key), KeyClass::publicKey);
    if (!wrapped) return fail<KeyRef>(decodeError("the bytes are not a public key of that type"));
    return Result<KeyRef, Error>::success(std::move(*wrapped));
}

KeyType KeyRef::keyType() const {
    return data_->type;
}
KeyClass KeyRef::keyClass() const {
    return data_->keyClass;
}
int KeyRef::sizeInBits() const {
    return data_->sizeInBits;
}

// A public key returns itself, sharing its data. For a private one each call encodes and parses
// the public half anew, so keep the result when it is needed repeatedly.
std::optional<KeyRef> KeyRef::copyPublicKey() const {
    if (data_->keyClass == KeyClass::publicKey) return *this;
    return key_internal::wrap(publicOnlyCopy(data_->key.get()), KeyClass::publicKey);
}

Result<Bytes, Error> KeyRef::copyExternalRepresentation() const {
    if (data_->keyClass != KeyClass::publicKey) {
        return fail<Bytes>(paramError("a private key cannot be exported"));
    }
    if (data_->type == KeyType::ecSecPrimeRandom) {
        Bytes point = ecPublicPoint(data_->key.get());
        if (point.empty()) return fail<Bytes>(keychainStatusError(errSecAllocate));
        return Result<Bytes, Error>::success(std::move(point));
    }
    unsigned char* der = nullptr;
    // This is the PKCS#1 form, without the algorithm identifier of a SubjectPublicKeyInfo.
    // createWithData expects the same form and applicationLabel hashes it, so another one would
    // change the labels.
    const int length = i2d_PublicKey(data_->key.get(), &der);
    if (length <= 0) return fail<Bytes>(keychainStatusError(errSecAllocate));
    Bytes result(der, der + length);
    OPENSSL_free(der);
    return Result<Bytes, Error>::success(std::move(result));
}

// SHA-1 over the external form of the public half, so both keys of a pair give the same 20 bytes;
// pemIdentityImport matches key and certificate this way. Empty when the public half cannot be
// encoded.
Bytes KeyRef::applicationLabel() const {
    auto publicKey = copyPublicKey();
    if (!publicKey) return {};
    auto external = publicKey->copyExternalRepresentation();
    if (!external) return {};
    Bytes digest(20);
    unsigned int length = 0;
    EVP_Digest(external.value().data(), external.value().size(), digest.data(), &length, EVP_sha1(), nullptr);
    return digest;
}

// Verifying and encrypting work with either class, as they need just the public half; signing and
// decrypting require a private key.
bool KeyRef::isAlgorithmSupported(KeyOperationType operation, KeyAlgorithm algorithm) const {
    const bool isPrivate = data_->keyClass == KeyClass::privateKey;
    switch (operation) {
        case KeyOperationType::sign:
            return isPrivate && isSignatureAlgorithmFor(data_->type, algorithm);
        case KeyOperationType::verify:
            return isSignatureAlgorithmFor(data_->type, algorithm);
        case KeyOperationType::encrypt:
            return isEncryptionAlgorithmFor(data_->type, algorithm);
        case KeyOperationType::decrypt:
            return isPrivate && isEncryptionAlgorithmFor(data_->type, algorithm);
    }
    return false;
}

Result<Bytes, Error> KeyRef::createSignature(KeyAlgorithm algorithm, const Bytes& dataToSign) const {
    if (!isAlgorithmSupported(KeyOperationType::sign, algorithm)) {
        return fail<Bytes>(paramError("algorithm not supported by the key"));
    }
    // Asked after the algorithm check, so an algorithm the key cannot perform is refused without
    // asking for authorization.
    if (auto refused = keychain_access::authorizeUse(data_->protection)) return fail<Bytes>(std::move(*refused));
    EVP_PKEY* key = data_->key.get();
    // EVP_PKEY_get_size is an upper bound. An ECDSA signature is DER and varies in length, up to
    // 72 bytes for P-256, so the buffer is cut to the real length at the end.
    Bytes signature(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
    std::size_t length = signature.size();
    if (isDigestAlgorithm(algorithm)) {
        const EVP_MD* md = rsaDigestFor(algorithm);
        if (dataToSign.size() != static_cast<std::size_t>(EVP_MD_get_size(md))) {
            return fail<Bytes>(paramError("the digest has the wrong length for the algorithm"));
        }
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
        // Naming the digest makes OpenSSL put the digest's identifier in front of the hash, as
        // PKCS#1 v1.5 requires; the hash itself is not computed again.
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1 ||
            EVP_PKEY_sign(ctx.get(), signature.data(), &length, dataToSign.data(), dataToSign.size()) != 1) {
            return fail<Bytes>(Error(kTKErrorDomain, TKErrorCodeCorruptedData, "signing failed"));
        }
    } else {
        const EVP_MD* md = data_->type == KeyType::rsa ? rsaDigestFor(algorithm) : EVP_sha256();
        MdCtxPtr ctx(EVP_MD_CTX_new());
        // pctx belongs to ctx and must not be freed on its own.
        EVP_PKEY_CTX* pctx = nullptr;
        if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key) != 1 ||
            (data_->type == KeyType::rsa && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) ||
            EVP_DigestSign(ctx.get(), signature.data(), &length, dataToSign.data(), dataToSign.size()) != 1) {
            return fail<Bytes>(Error(kTKErrorDomain, TKErrorCodeCorruptedData, "signing failed"));
        }
    }
    signature.resize(length);
    return Result<Bytes, Error>::success(std::move(signature));
}

// A refusal fills *error, if given, and a success clears it, so an older error does not survive.
// Private keys work too and authorizeUse is not asked, since only the public half is used. A
// failed set-up gives errSecAllocate, a signature that does not match errSecVerifyFailed.
bool KeyRef::verifySignature(KeyAlgorithm algorithm, const Bytes& signedData, const Bytes& signature,
                             std::optional<Error>* error) const {
    auto refuse = [&](Error reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    if (!isAlgorithmSupported(KeyOperationType::verify, algorithm)) {
        return refuse(paramError("algorithm not supported by the key"));
    }
    EVP_PKEY* key = data_->key.get();
    int verdict = 0;
    if (isDigestAlgorithm(algorithm)) {
        const EVP_MD* md = rsaDigestFor(algorithm);
        if (signedData.size() != static_cast<std::size_t>(EVP_MD_get_size(md))) {
            return refuse(paramError("the digest has the wrong length for the algorithm"));
        }
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
        if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) {
            return refuse(keychainStatusError(errSecAllocate));
        }
        verdict = EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), signedData.data(), signedData.size());
    } else {
        const EVP_MD* md = data_->type == KeyType::rsa ? rsaDigestFor(algorithm) : EVP_sha256();
        MdCtxPtr ctx(EVP_MD_CTX_new());
        EVP_PKEY_CTX* pctx = nullptr;
        if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) != 1 ||
            (data_->type == KeyType::rsa && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)) {
            return refuse(keychainStatusError(errSecAllocate));
        }
        verdict = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), signedData.data(), signedData.size());
    }
    // OpenSSL returns 0 for a mismatch and can return a negative number for other errors, such as
    // a malformed signature, so only 1 counts as verified.
    if (verdict != 1) return refuse(keychainStatusError(errSecVerifyFailed));
    if (error) error->reset();
    return true;
}

Result<Bytes, Error> KeyRef::createEncryptedData(KeyAlgorithm algorithm, const Bytes& plaintext) const {
    if (!isAlgorithmSupported(KeyOperationType::encrypt, algorithm)) {
        return fail<Bytes>(paramError("algorithm not supported by the key"));
    }
    // Encrypting needs just the public half, so it is taken out even when this is a private key.
    // The local publicKey keeps the raw pointer valid through the call.
    auto publicKey = copyPublicKey();
    if (!publicKey) return fail<Bytes>(keychainStatusError(errSecAllocate));
    EVP_PKEY* key = publicKey->data()->key.get();
    return data_->type == KeyType::rsa ? rsaHybridEncrypt(key, plaintext) : eciesEncrypt(key, algorithm, plaintext);
}

Result<Bytes, Error> KeyRef::createDecryptedData(KeyAlgorithm algorithm, const Bytes& ciphertext) const {
    if (!isAlgorithmSupported(KeyOperationType::decrypt, algorithm)) {
        return fail<Bytes>(paramError("algorithm not supported by the key"));
    }
    if (auto refused = keychain_access::authorizeUse(data_->protection)) return fail<Bytes>(std::move(*refused));
    EVP_PKEY* key = data_->key.get();
    return data_->type == KeyType::rsa ? rsaHybridDecrypt(key, ciphertext) : eciesDecrypt(key, algorithm, ciphertext);
}

bool KeyRef::operator==(const KeyRef& other) const {
    // Shared data needs no comparison. EVP_PKEY_eq compares public components only, so the class
    // is checked apart: otherwise a private key would equal its own public key. The protection is
    // not compared, so a key equals its withProtection copy.
    if (data_ == other.data_) return true;
    return data_->keyClass == other.data_->keyClass && data_->type == other.data_->type &&
           EVP_PKEY_eq(data_->key.get(), other.data_->key.get()) == 1;
}

}  // namespace platform
