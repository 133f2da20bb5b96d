/*
 * Pins the numbers, domains and texts of two error types, and the raw names of the verification
 * type. Both error tests walk a table whose rows hold an error made by its factory function, the
 * number it must report and its exact text. Renumbering a code or rewording a message therefore
 * has to be matched here.
 */
#include <gtest/gtest.h>

#include <string>

#include "VelkJWT/VelkJWTVerificationError.h"
#include "VelkJWT/VelkJWTVerificationType.h"

namespace velk::jwt {
namespace {

TEST(VelkJWTVerificationError, TextsAndCodes) {
    using E = VelkJWTVerificationError;
    struct Row {
        E error;
        std::int64_t code;
        std::string text;
    };
    // The three invalidClaim rows share code 1, because the code tells the kind of error and not
    // its payload. The payload shows in the text only, where 2.5 is written without padding zeros.
    const Row rows[] = {
        {E::nonSupportedAlg("HS256"), 0, "The JWT algorithm HS256 is not supported at this time"},
        {E::invalidClaim(platform::Value(5)), 1, "JWT does not contain \"5\" in the payload"},
        {E::invalidClaim(platform::Value(2.5)), 1, "JWT does not contain \"2.5\" in the payload"},
        {E::invalidClaim(platform::Value("nonce-1")), 1, "JWT does not contain \"nonce-1\" in the payload"},
        {E::malformedJWT(), 2, "String injected is not formatted as a JSON Web Token"},
        {E::invalidIssuer(), 3, "Token issuer does not match the valid issuer"},
        {E::invalidAudience(), 4, "Token audience does not match the valid audience"},
        {E::noKIDFromJWT(), 5, "Could not retrieve kid from JWT"},
        {E::invalidKID(), 6, "Invalid Key ID"},
        {E::invalidSignature(), 7, "Signature validation failed"},
        {E::invalidModulusOrExponent(), 8, "Modulus or exponent from JWK could not be parsed"},
        {E::expiredJWT(), 9, "The JWT expired and is no longer valid"},
        {E::issuedInFuture(), 10, "The JWT was issued in the future"},
        {E::invalidNonce(), 11, "Invalid nonce"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.description(), row.text);
        EXPECT_EQ(row.error.code(), row.code) << row.text;
        EXPECT_EQ(row.error.domain(), "VelkJWT.VelkJWTVerificationError");
        // what() gives a C string, so the characters are compared here and not the two pointers.
        EXPECT_STREQ(row.error.what(), row.text.c_str());
    }
    EXPECT_EQ(E::nonSupportedAlg("HS256"), E::nonSupportedAlg("HS256"));
    // Both errors have code 0, so equality has to look at the algorithm name as well.
    EXPECT_FALSE(E::nonSupportedAlg("HS256") == E::nonSupportedAlg("HS384"));
}

TEST(VelkAPIError, TextsAndCodes) {
    struct Row {
        VelkAPIError error;
        std::int64_t code;
        std::string text;
    };
    const Row rows[] = {
        {VelkAPIError::noWellKnown(), 0, "Could not retrieve well-known metadata endpoint"},
        {VelkAPIError::noJWKSEndpoint(), 1, "Unable to capture jwks_uri from well-known endpoint"},
        {VelkAPIError::noKey(), 2, "Unable to find JWK for Key ID"},
        {VelkAPIError::offline(), 3, "Internet connection could not been established"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.description(), row.text);
        EXPECT_EQ(row.error.code(), row.code);
        EXPECT_EQ(row.error.domain(), "VelkJWT.VelkAPIError");
    }
}

TEST(VelkJWTVerificationType, RawValues) {
    EXPECT_EQ(toString(VelkJWTVerificationType::JWK), "JWK");
    EXPECT_EQ(verificationTypeFromString("RSAKey"), VelkJWTVerificationType::RSAKey);
    // Raw names match by exact case, and an unknown one gives no value instead of throwing.
    EXPECT_EQ(verificationTypeFromString("jwk"), std::nullopt);
}

}  // namespace
}  // namespace velk::jwt
