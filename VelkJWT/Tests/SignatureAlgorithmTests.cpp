/*
 * Checks the mapping between algorithm names and SignatureAlgorithm values, the digest functions
 * chosen by size, and HMAC signing and verifying. Names are tested in both directions against one
 * table, then with near misses that must throw. The digest tests compare with fixed hex values and
 * lengths, so they do not depend on the library agreeing with itself. The signer test makes one
 * signature and then alters it step by step to show which changes verify must refuse.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Encoding.h"
#include "VelkJWT/Digest.h"
#include "VelkJWT/HMACSignature.h"
#include "VelkJWT/JSONWebToken.h"
#include "VelkJWT/SignatureAlgorithm.h"

namespace velk::jwt {
namespace {

using platform::bytesFromString;

TEST(SignatureAlgorithm, EveryNameParsesAndPrintsBack) {
    struct Row {
        std::string name;
        SignatureAlgorithm algorithm;
    };
    const Row rows[] = {
        {"HS256", SignatureAlgorithm::hmac(HashFunction::sha256)},
        {"HS384", SignatureAlgorithm::hmac(HashFunction::sha384)},
        {"HS512", SignatureAlgorithm::hmac(HashFunction::sha512)},
        {"RS256", SignatureAlgorithm::rsassa_PKCS1(HashFunction::sha256)},
        {"RS384", SignatureAlgorithm::rsassa_PKCS1(HashFunction::sha384)},
        {"RS512", SignatureAlgorithm::rsassa_PKCS1(HashFunction::sha512)},
        {"ES256", SignatureAlgorithm::ecdsa(HashFunction::sha256)},
        {"ES384", SignatureAlgorithm::ecdsa(HashFunction::sha384)},
        {"ES512", SignatureAlgorithm::ecdsa(HashFunction::sha512)},
        {"PS256", SignatureAlgorithm::rsassa_PSS(HashFunction::sha256)},
        {"PS384", SignatureAlgorithm::rsassa_PSS(HashFunction::sha384)},
        {"PS512", SignatureAlgorithm::rsassa_PSS(HashFunction::sha512)},
        {"none", SignatureAlgorithm::none()},
    };
    // Both directions are checked for each row, so a name that parses to the wrong algorithm
    // cannot hide behind a matching mistake in name().
    for (const auto& row : rows) {
        EXPECT_EQ(SignatureAlgorithm::fromName(row.name), row.algorithm) << row.name;
        EXPECT_EQ(row.algorithm.name(), row.name);
    }
    // Case is ignored for "none", while "hs256" in the next test must fail.
    EXPECT_EQ(SignatureAlgorithm::fromName("NoNe"), SignatureAlgorithm::none());
    EXPECT_EQ(SignatureAlgorithm::fromName("NONE"), SignatureAlgorithm::none());
    // Equality has to take in both the family and the hash: the first pair differs only in family,
    // the second only in hash.
    EXPECT_NE(SignatureAlgorithm::hmac(HashFunction::sha256), SignatureAlgorithm::rsassa_PKCS1(HashFunction::sha256));
    EXPECT_NE(SignatureAlgorithm::hmac(HashFunction::sha256), SignatureAlgorithm::hmac(HashFunction::sha512));
}

TEST(SignatureAlgorithm, UnknownNamesFailWithTheTextAsGiven) {
    for (const std::string name : {"", "H", "HS", "HS2560", "HS25", "hs256", "XS256", "none ", " HS256", "RS 256"}) {
        try {
            SignatureAlgorithm::fromName(name);
            // Reached only when fromName returns. ADD_FAILURE records the failure without leaving
            // the loop, so the remaining names are still tried.
            ADD_FAILURE() << "parsed: '" << name << "'";
        } catch (const JSONWebToken::Error& error) {
            // The error carries the rejected text unchanged, so "none " must keep its trailing
            // space to compare equal.
            EXPECT_EQ(error, JSONWebToken::Error::invalidSignatureAlgorithm(name)) << "'" << name << "'";
        }
    }
}

TEST(SignatureAlgorithm, HashFunctionDigestSizes) {
    // Sizes here are in bits, and a size without a matching HashFunction gives nullopt instead of
    // throwing.
    EXPECT_EQ(digestSize(HashFunction::sha384), 384);
    EXPECT_EQ(hashFunctionWithDigestSize(512), HashFunction::sha512);
    EXPECT_EQ(hashFunctionWithDigestSize(1), std::nullopt);
    EXPECT_EQ(hashFunctionWithDigestSize(224), std::nullopt);
}

TEST(Digest, ShaAndHmacBySizeRefuseOtherSizes) {
    EXPECT_EQ(platform::encoding::hexLower(jwtShaDigest({}, 256)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Size 1 is a selector and not a bit count: it yields 20 bytes, the length of SHA-1, although
    // hashFunctionWithDigestSize(1) finds nothing.
    EXPECT_EQ(jwtShaDigest({}, 1).size(), 20u);
    EXPECT_EQ(jwtShaDigest({}, 384).size(), 48u);
    EXPECT_EQ(jwtShaDigest({}, 512).size(), 64u);
    // RFC 4231 test case 2.
    EXPECT_EQ(platform::encoding::hexLower(
                  jwtHmacSignature(bytesFromString("what do ya want for nothing?"), 256, bytesFromString("Jefe"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    try {
        jwtShaDigest({}, 224);
        ADD_FAILURE();
    } catch (const DigestSizeException& exception) {
        EXPECT_EQ(exception.name(), "SHA");
        EXPECT_EQ(exception.reason(), "invalidate SHA function size");
    }
    // HMAC refuses size 1, which the plain digest accepts.
    try {
        jwtHmacSignature({}, 1, {});
        ADD_FAILURE();
    } catch (const DigestSizeException& exception) {
        EXPECT_EQ(exception.name(), "HMAC");
        EXPECT_EQ(exception.reason(), "invalidate sha function size");
    }
}

TEST(HMACSignature, SignsAndVerifiesExactSignaturesOnly) {
    const HMACSignature signer(bytesFromString("secret"), HashFunction::sha384);
    const platform::Bytes input = bytesFromString("header.payload");
    const platform::Bytes signature = signer.sign(input);
    // An ASSERT, because the steps below take end() - 1 and back(), which need a signature that is
    // not empty; 384 bits are 48 bytes.
    ASSERT_EQ(signature.size(), 48u);
    EXPECT_EQ(signer.signatureAlgorithm(), SignatureAlgorithm::hmac(HashFunction::sha384));

    EXPECT_TRUE(signer.verify(input, signature));
    platform::Bytes shorter(signature.begin(), signature.end() - 1);
    EXPECT_FALSE(signer.verify(input, shorter));
    platform::Bytes longer = signature;
    // 49 bytes whose first 48 are right: a comparison that looked only at the expected length
    // would accept them.
    longer.push_back(0);
    EXPECT_FALSE(signer.verify(input, longer));
    platform::Bytes flipped = signature;
    // Flips the lowest bit of the last byte and keeps the length, so only a comparison that
    // reaches the end notices.
    flipped.back() ^= 0x01;
    EXPECT_FALSE(signer.verify(input, flipped));
    EXPECT_FALSE(signer.verify(input, {}));
    EXPECT_FALSE(HMACSignature(bytesFromString("other"), HashFunction::sha384).verify(input, signature));

    // Support needs the same family and the same hash, as the two refusals show.
    EXPECT_TRUE(signer.supports(SignatureAlgorithm::hmac(HashFunction::sha384)));
    EXPECT_FALSE(signer.supports(SignatureAlgorithm::hmac(HashFunction::sha256)));
    EXPECT_FALSE(signer.supports(SignatureAlgorithm::rsassa_PKCS1(HashFunction::sha384)));
}

}  // namespace
}  // namespace velk::jwt
