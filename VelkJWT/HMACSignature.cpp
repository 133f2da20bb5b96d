/*
 * Signs input with an HMAC and verifies a signature by computing it again, so both sides need the
 * same secret and hash function.
 */
#include "VelkJWT/HMACSignature.h"

#include "Platform/Crypto.h"
#include "VelkJWT/Digest.h"

namespace velk::jwt {

platform::Bytes HMACSignature::sign(const platform::Bytes& input) const {
    return jwtHmacSignature(input, digestSize(hashFunction), secret);
}

bool HMACSignature::supports(const SignatureAlgorithm& algorithm) const {
    // An object set to SHA-256 does not answer for HS512 tokens.
    return algorithm == SignatureAlgorithm::hmac(hashFunction);
}

bool HMACSignature::verify(const platform::Bytes& input, const platform::Bytes& signature) const {
    return platform::crypto::constantTimeEquals(sign(input), signature);
}

}  // namespace velk::jwt
