/*
 * Hashes the token input and lets the RSA key sign or check only the digest. Signing and verifying
 * each derive both the digest length and the key algorithm from the same stored hash function, so
 * the two cannot drift apart. A signing failure leaves as an exception, while verification answers
 * with a Boolean.
 */
#include "VelkJWT/RSAPKCS1.h"

#include "VelkJWT/Digest.h"

namespace velk::jwt {
namespace {

// The Digest variants expect input that is already hashed; the Message variants would hash it a
// second time.
platform::KeyAlgorithm digestAlgorithm(HashFunction hash) {
    switch (hash) {
        case HashFunction::sha256:
            return platform::kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256;
        case HashFunction::sha384:
            return platform::kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384;
        case HashFunction::sha512:
            return platform::kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512;
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return platform::kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256;
}

}  // namespace

platform::Bytes RSAPKCS1SignerLinux::sign(const platform::Bytes& input) const {
    const platform::Bytes digest = jwtShaDigest(input, digestSize(hashFunction_));
    auto signature = key_.createSignature(digestAlgorithm(hashFunction_), digest);
    if (signature.isFailure()) throw signature.error();
    return std::move(signature).value();
}

bool RSAPKCS1VerifierLinux::verify(const platform::Bytes& input, const platform::Bytes& signature) const {
    const platform::Bytes digest = jwtShaDigest(input, digestSize(hashFunction_));
    return key_.verifySignature(digestAlgorithm(hashFunction_), digest, signature);
}

std::shared_ptr<RSAPKCS1SignerProtocol> RSAPKCS1SignerFactory::makeSigner(HashFunction hashFunction,
                                                                          platform::KeyRef key) {
    return std::make_shared<RSAPKCS1SignerLinux>(hashFunction, std::move(key));
}

std::shared_ptr<RSAPKCS1VerifierProtocol> RSAPKCS1VerifierFactory::makeVerifier(platform::KeyRef key,
                                                                                HashFunction hashFunction) {
    return std::make_shared<RSAPKCS1VerifierLinux>(std::move(key), hashFunction);
}

}  // namespace velk::jwt
