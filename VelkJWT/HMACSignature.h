#pragma once

#include "Platform/Bytes.h"
#include "VelkJWT/SignatureValidator.h"
#include "VelkJWT/TokenSigner.h"

namespace velk::jwt {

// HMAC signing and checking with a shared secret (HS256, HS384, HS512).
class HMACSignature : public TokenSigner, public SignatureValidator {
public:
    HMACSignature(platform::Bytes secretValue, HashFunction hashFunctionValue)
        : secret(std::move(secretValue)), hashFunction(hashFunctionValue) {}

    SignatureAlgorithm signatureAlgorithm() const override { return SignatureAlgorithm::hmac(hashFunction); }
    platform::Bytes sign(const platform::Bytes& input) const override;

    bool supports(const SignatureAlgorithm& algorithm) const override;
    // Compares in constant time, so a forger learns nothing from how long a rejection takes.
    bool verify(const platform::Bytes& input, const platform::Bytes& signature) const override;

    platform::Bytes secret;
    HashFunction hashFunction;
};

}  // namespace velk::jwt
