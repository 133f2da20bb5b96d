/*
 * Maps a digest size to the matching platform SHA or HMAC call, so callers need not name the
 * platform's algorithm type. An unlisted size throws instead of falling back to another digest.
 */
#include "VelkJWT/Digest.h"

#include "Platform/Crypto.h"

namespace velk::jwt {

using platform::crypto::DigestAlgorithm;

platform::Bytes jwtShaDigest(const platform::Bytes& data, int size) {
    switch (size) {
        // Here 1 is a label, not a length: SHA-1 yields 160 bits, yet passing 160 throws.
        case 1:
            return platform::crypto::digest(DigestAlgorithm::sha1, data);
        case 256:
            return platform::crypto::digest(DigestAlgorithm::sha256, data);
        case 384:
            return platform::crypto::digest(DigestAlgorithm::sha384, data);
        case 512:
            return platform::crypto::digest(DigestAlgorithm::sha512, data);
        default:
            throw DigestSizeException("SHA", "invalidate SHA function size");
    }
}

platform::Bytes jwtHmacSignature(const platform::Bytes& data, int size, const platform::Bytes& secret) {
    switch (size) {
        case 256:
            // The platform call takes the secret before the data, the reverse of this function's
            // order; both are Bytes, so a swap would still compile.
            return platform::crypto::hmac(DigestAlgorithm::sha256, secret, data);
        case 384:
            return platform::crypto::hmac(DigestAlgorithm::sha384, secret, data);
        case 512:
            return platform::crypto::hmac(DigestAlgorithm::sha512, secret, data);
        default:
            throw DigestSizeException("HMAC", "invalidate sha function size");
    }
}

}  // namespace velk::jwt
