#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::jwt {

// A signature algorithm as a token header names it in "alg": a family and its hash, or "none".
class SignatureAlgorithm {
public:
    enum class HashFunction { sha256, sha384, sha512 };
    enum class Kind { hmac, rsassa_PKCS1, ecdsa, rsassa_PSS, none };

    static SignatureAlgorithm hmac(HashFunction hash) { return SignatureAlgorithm(Kind::hmac, hash); }
    static SignatureAlgorithm rsassa_PKCS1(HashFunction hash) { return SignatureAlgorithm(Kind::rsassa_PKCS1, hash); }
    static SignatureAlgorithm ecdsa(HashFunction hash) { return SignatureAlgorithm(Kind::ecdsa, hash); }
    static SignatureAlgorithm rsassa_PSS(HashFunction hash) { return SignatureAlgorithm(Kind::rsassa_PSS, hash); }
    static SignatureAlgorithm none() { return SignatureAlgorithm(Kind::none, std::nullopt); }

    // Parses an "alg" text ("HS256", "RS512", "none" in any letter case, ...). Throws
    // JSONWebToken::Error invalidSignatureAlgorithm carrying the text as given.
    static SignatureAlgorithm fromName(std::string_view name);

    Kind kind() const { return kind_; }
    // The hash of every kind but none.
    std::optional<HashFunction> hashFunction() const { return hash_; }
    // The "alg" text: a prefix and the digest size ("ES384"), or "none".
    std::string name() const;

    bool operator==(const SignatureAlgorithm&) const = default;

private:
    SignatureAlgorithm(Kind kind, std::optional<HashFunction> hash) : kind_(kind), hash_(hash) {}
    Kind kind_;
    std::optional<HashFunction> hash_;
};

using HashFunction = SignatureAlgorithm::HashFunction;

// Digest size in bits: 256, 384 or 512.
int digestSize(HashFunction hash);
// The hash of a digest size in bits; any other size gives no value.
std::optional<HashFunction> hashFunctionWithDigestSize(int bits);

}  // namespace velk::jwt
