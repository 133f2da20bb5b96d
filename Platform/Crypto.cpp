/*
 * Computes digests and HMACs through OpenSSL's EVP interface and compares byte strings in constant
 * time. An algorithm value selects an EVP_MD pointer for plain digests and their lengths, or a
 * name for the HMAC parameters, so the two switches have to cover the same algorithms. Results go
 * into a buffer of the largest digest size and are then cut to the length OpenSSL reports. Failed
 * OpenSSL calls end in one helper that turns the thread's error queue into a thrown Error with
 * code -1; an unknown algorithm gives -2.
 */
#include "Platform/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>
#include <string>

#include "Platform/Encoding.h"
#include "Platform/Error.h"

namespace platform::crypto {
namespace {

constexpr const char* kErrorDomain = "platform.crypto";

// OpenSSL failures here mean an exhausted allocator or a broken library, never bad input.
[[noreturn]] void throwOpenSslFailure(const char* operation) {
    // The error queue belongs to the thread, and this takes its oldest entry. The rest is cleared
    // so that a later failure on the same thread does not report a leftover.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text = std::string(operation) + " failed";
    // Zero means nothing was queued; the message is then the bare operation, such as "EVP_Digest
    // failed".
    if (code != 0) {
        char reason[256] = {};
        ERR_error_string_n(code, reason, sizeof reason);
        text += ": ";
        text += reason;
    }
    throw Error(kErrorDomain, -1, text);
}

const EVP_MD* messageDigest(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::sha1:
            return EVP_sha1();
        case DigestAlgorithm::sha256:
            return EVP_sha256();
        case DigestAlgorithm::sha384:
            return EVP_sha384();
        case DigestAlgorithm::sha512:
            return EVP_sha512();
    }
    throw Error(kErrorDomain, -2, "unknown digest algorithm");
}

const char* digestName(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::sha1:
            return "SHA1";
        case DigestAlgorithm::sha256:
            return "SHA256";
        case DigestAlgorithm::sha384:
            return "SHA384";
        case DigestAlgorithm::sha512:
            return "SHA512";
    }
    throw Error(kErrorDomain, -2, "unknown digest algorithm");
}

// The HMAC implementation is fetched once; EVP_MAC objects are safe to share between threads.
EVP_MAC* hmacImplementation() {
    // A failed fetch is remembered as null too, so each later call throws again without retrying.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) throwOpenSslFailure("EVP_MAC_fetch(HMAC)");
    return mac;
}

struct MacContextDeleter {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

}  // namespace

std::size_t digestLength(DigestAlgorithm algorithm) {
    return static_cast<std::size_t>(EVP_MD_get_size(messageDigest(algorithm)));
}

Sha1Digest Sha1Digest::of(std::span<const std::uint8_t> data) {
    const Bytes computed = digest(DigestAlgorithm::sha1, data);
    std::array<std::uint8_t, 20> bytes{};
    // The SHA-1 result is 20 bytes long, so the copy fills the array exactly.
    std::copy(computed.begin(), computed.end(), bytes.begin());
    return Sha1Digest(bytes);
}

std::string Sha1Digest::hexString() const {
    return encoding::hexUpper(Bytes(bytes_.begin(), bytes_.end()));
}

Bytes digest(DigestAlgorithm algorithm, std::span<const std::uint8_t> data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, messageDigest(algorithm), nullptr) != 1) {
        throwOpenSslFailure("EVP_Digest");
    }
    out.resize(length);
    return out;
}

Bytes hmac(DigestAlgorithm algorithm, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    std::unique_ptr<EVP_MAC_CTX, MacContextDeleter> context(EVP_MAC_CTX_new(hmacImplementation()));
    if (!context) throwOpenSslFailure("EVP_MAC_CTX_new");

    // Size 0 lets OpenSSL measure the name itself, and the end marker closes the array. The
    // const_cast only satisfies the constructor's signature; the name is a literal and must not be
    // written to.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digestName(algorithm)), 0),
        OSSL_PARAM_construct_end(),
    };
    // EVP_MAC_init treats a null key as "keep the previous key", so the empty key is passed as a
    // valid pointer with length zero.
    static const std::uint8_t emptyKey = 0;
    const std::uint8_t* keyBytes = key.empty() ? &emptyKey : key.data();
    if (EVP_MAC_init(context.get(), keyBytes, key.size(), params) != 1) throwOpenSslFailure("EVP_MAC_init");
    if (EVP_MAC_update(context.get(), data.data(), data.size()) != 1) throwOpenSslFailure("EVP_MAC_update");

    Bytes out(EVP_MAX_MD_SIZE);
    std::size_t length = 0;
    if (EVP_MAC_final(context.get(), out.data(), &length, out.size()) != 1) throwOpenSslFailure("EVP_MAC_final");
    // SHA-256, for example, keeps 32 of the 64 bytes.
    out.resize(length);
    return out;
}

bool constantTimeEquals(std::span<const std::uint8_t> lhs, std::span<const std::uint8_t> rhs) {
    if (lhs.size() != rhs.size()) return false;
    // Empty spans may hold null pointers, so they are settled before CRYPTO_memcmp.
    if (lhs.empty()) return true;
    return CRYPTO_memcmp(lhs.data(), rhs.data(), lhs.size()) == 0;
}

}  // namespace platform::crypto
