#pragma once

#include <memory>

#include "Platform/Bytes.h"
#include "Platform/KeyRef.h"
#include "VelkJWT/SignatureValidator.h"
#include "VelkJWT/TokenSigner.h"

namespace velk::jwt {

// RSASSA-PKCS1-v1_5 (RS256, RS384, RS512) signing with a private key.
class RSAPKCS1SignerProtocol : public TokenSigner {
public:
    virtual HashFunction hashFunction() const = 0;
    virtual const platform::KeyRef& key() const = 0;
    SignatureAlgorithm signatureAlgorithm() const override { return SignatureAlgorithm::rsassa_PKCS1(hashFunction()); }
};

// RSASSA-PKCS1-v1_5 checking with a public key; supports exactly its own algorithm.
class RSAPKCS1VerifierProtocol : public SignatureValidator {
public:
    virtual HashFunction hashFunction() const = 0;
    virtual const platform::KeyRef& key() const = 0;
    bool supports(const SignatureAlgorithm& algorithm) const override {
        return algorithm == SignatureAlgorithm::rsassa_PKCS1(hashFunction());
    }
};

// Signs the digest of the input with a private key of the keychain layer. Throws the layer's error when
// the key cannot sign (a public key, a key that is not RSA, a refused user-presence check).
class RSAPKCS1SignerLinux : public RSAPKCS1SignerProtocol {
public:
    RSAPKCS1SignerLinux(HashFunction hashFunction, platform::KeyRef key)
        : hashFunction_(hashFunction), key_(std::move(key)) {}
    HashFunction hashFunction() const override { return hashFunction_; }
    const platform::KeyRef& key() const override { return key_; }
    platform::Bytes sign(const platform::Bytes& input) const override;

private:
    HashFunction hashFunction_;
    platform::KeyRef key_;
};

// Verifies a signature over the digest of the input. Any failure (a bad signature, a key that cannot
// verify) answers false.
class RSAPKCS1VerifierLinux : public RSAPKCS1VerifierProtocol {
public:
    RSAPKCS1VerifierLinux(platform::KeyRef key, HashFunction hashFunction)
        : hashFunction_(hashFunction), key_(std::move(key)) {}
    HashFunction hashFunction() const override { return hashFunction_; }
    const platform::KeyRef& key() const override { return key_; }
    bool verify(const platform::Bytes& input, const platform::Bytes& signature) const override;

private:
    HashFunction hashFunction_;
    platform::KeyRef key_;
};

struct RSAPKCS1SignerFactory {
    static std::shared_ptr<RSAPKCS1SignerProtocol> makeSigner(HashFunction hashFunction, platform::KeyRef key);
};

struct RSAPKCS1VerifierFactory {
    static std::shared_ptr<RSAPKCS1VerifierProtocol> makeVerifier(platform::KeyRef key, HashFunction hashFunction);
};

}  // namespace velk::jwt
