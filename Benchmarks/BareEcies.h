/*
 * Seals and opens messages with plain OpenSSL calls, as a yardstick for timing. Both directions
 * take the same path: an ECDH secret between an ephemeral and a recipient key, key material
 * derived from that secret and the ephemeral point, then AES-GCM. The sealed bytes carry the
 * ephemeral public point in front, so the opener can derive the same material from its own private
 * key. A failing OpenSSL call ends either direction with an exception.
 */
#pragma once

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Platform/Bytes.h"

// The floors of the ECIES benchmarks: bare OpenSSL with the product's layout (ephemeral point || ciphertext ||
// tag) on an EVP_PKEY in memory. P-256, X9.63 key derivation and AES-128-GCM; with the variable IV the
// derivation (SHA-512) gives the IV too, otherwise (SHA-256) the IV is 16 zero bytes.
namespace quarnel::benchmarks::bare_ecies {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Sealer and opener have to use the same variant, since it settles both the digest and where the
// IV comes from.
enum class Variant { fixedIvSha256, variableIvSha512 };

inline void check(bool ok) {
    if (!ok) throw std::runtime_error("OpenSSL failed");
}

// Takes the private half of own and the public half of peer. Sealing passes the ephemeral key as
// own and opening passes the recipient's, and both reach the same secret.
inline std::vector<unsigned char> ecdhSecret(EVP_PKEY* own, EVP_PKEY* peer) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(own, nullptr),
                                                                         EVP_PKEY_CTX_free);
    // A P-256 secret is the shared point's x coordinate, 32 bytes. The derivation reads this as
    // the room available and writes back the length used.
    std::size_t length = 32;
    std::vector<unsigned char> secret(length);
    check(EVP_PKEY_derive_init(context.get()) == 1 && EVP_PKEY_derive_set_peer(context.get(), peer) == 1 &&
          EVP_PKEY_derive(context.get(), secret.data(), &length) == 1);
    return secret;
}

// The AES key followed, with the variable IV, by the IV.
inline std::vector<unsigned char> x963Material(Variant variant, const std::vector<unsigned char>& secret,
                                               const unsigned char* point) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "X963KDF", nullptr), EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    // Writable arrays, because the OSSL_PARAM constructors take non-const pointers. A length of 0
    // further down makes them measure the string themselves.
    char sha256[] = "SHA256";
    char sha512[] = "SHA512";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                         variant == Variant::variableIvSha512 ? sha512 : sha256, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(point), 65),
        OSSL_PARAM_construct_end()};
    // 32 bytes are a 16-byte key and a 16-byte IV, 16 bytes the key alone. aesGcm tells the
    // variants apart by this size.
    std::vector<unsigned char> material(variant == Variant::variableIvSha512 ? 32 : 16);
    check(EVP_KDF_derive(context.get(), material.data(), material.size(), params) == 1);
    return material;
}

// The point is in uncompressed form: one leading byte and two 32-byte coordinates, 65 bytes in
// all. The returned Key owns the new EVP_PKEY and frees it.
inline Key publicKeyFromPoint(const unsigned char* point) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<unsigned char*>(point), 65),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    check(EVP_PKEY_fromdata_init(context.get()) == 1 &&
          EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) == 1);
    return Key(key, EVP_PKEY_free);
}

// Output is as long as the input, as GCM adds no padding. The tag is written when encrypting and
// read when decrypting.
inline std::vector<unsigned char> aesGcm(bool encrypt, const std::vector<unsigned char>& material,
                                         const unsigned char* input, std::size_t length, unsigned char* tag) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char zeroIv[16] = {};
    const unsigned char* iv = material.size() == 32 ? material.data() + 16 : zeroIv;
    std::vector<unsigned char> output(length);
    int written = 0;
    int final = 0;
    // The cipher is chosen first without key or IV, because the IV length has to change from GCM's
    // default of 12 bytes to 16 before the IV is read. The -1 keeps the direction set by the first
    // call.
    check(EVP_CipherInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
          EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
          EVP_CipherInit_ex(context.get(), nullptr, nullptr, material.data(), iv, -1) == 1 &&
          EVP_CipherUpdate(context.get(), output.data(), &written, input, static_cast<int>(length)) == 1);
    // The expected tag has to be in place before the final call, which compares it and fails on a
    // mismatch, so altered input ends in an exception. When encrypting, the tag exists only after
    // that call.
    if (!encrypt) check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) == 1);
    check(EVP_CipherFinal_ex(context.get(), output.data() + written, &final) == 1);
    if (encrypt) check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) == 1);
    return output;
}

inline std::vector<unsigned char> bareSeal(EVP_PKEY* recipient, const platform::Bytes& plaintext,
                                           Variant variant = Variant::fixedIvSha256) {
    Key ephemeral(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::vector<unsigned char> sealed(65 + plaintext.size() + 16);
    std::size_t pointLength = 0;
    // The point goes straight into the front of the result, and has to be there before the
    // derivation, which mixes it in.
    check(EVP_PKEY_get_octet_string_param(ephemeral.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, sealed.data(), 65,
                                          &pointLength) == 1 &&
          pointLength == 65);
    const auto material = x963Material(variant, ecdhSecret(ephemeral.get(), recipient), sealed.data());
    // The tag lands directly behind the place of the ciphertext. For 100 bytes of plaintext the
    // result has 181: point at 0, ciphertext at 65, tag at 165.
    const auto body = aesGcm(true, material, plaintext.data(), plaintext.size(), sealed.data() + 65 + plaintext.size());
    std::copy(body.begin(), body.end(), sealed.begin() + 65);
    return sealed;
}

inline std::vector<unsigned char> bareOpen(EVP_PKEY* recipient, std::vector<unsigned char> sealed,
                                           Variant variant = Variant::fixedIvSha256) {
    const Key ephemeral = publicKeyFromPoint(sealed.data());
    const auto material = x963Material(variant, ecdhSecret(recipient, ephemeral.get()), sealed.data());
    // What is left without point and tag: 181 sealed bytes give 100 of ciphertext.
    const std::size_t length = sealed.size() - 65 - 16;
    return aesGcm(false, material, sealed.data() + 65, length, sealed.data() + 65 + length);
}

}  // namespace quarnel::benchmarks::bare_ecies
