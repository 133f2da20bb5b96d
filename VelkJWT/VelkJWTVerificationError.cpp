/*
 * Turns error codes into the domain, number and readable text that platform::Error carries. The
 * constructors pass their code through verificationText or apiText while building the base, so an
 * error's description is fixed from the moment it exists. Only an unsupported algorithm and an
 * unmet claim put data from the failure into their text, the claim's value by way of
 * plainDescription.
 */
#include "VelkJWT/VelkJWTVerificationError.h"

#include <charconv>
#include <cmath>

namespace velk::jwt {
namespace {

std::string verificationText(VelkJWTVerificationError::Code code, const std::string& algorithmName,
                             const platform::Value& demandedValue) {
    using Code = VelkJWTVerificationError::Code;
    switch (code) {
        case Code::nonSupportedAlg:
            return "The JWT algorithm " + algorithmName + " is not supported at this time";
        case Code::invalidClaim:
            // The text quotes the demanded value, not the claim's name: an option "role" demanding
            // "admin" that is not met reads: JWT does not contain "admin" in the payload.
            return "JWT does not contain \"" + plainDescription(demandedValue) + "\" in the payload";
        case Code::malformedJWT:
            return "String injected is not formatted as a JSON Web Token";
        case Code::invalidIssuer:
            return "Token issuer does not match the valid issuer";
        case Code::invalidAudience:
            return "Token audience does not match the valid audience";
        case Code::noKIDFromJWT:
            return "Could not retrieve kid from JWT";
        case Code::invalidKID:
            return "Invalid Key ID";
        case Code::invalidSignature:
            return "Signature validation failed";
        case Code::invalidModulusOrExponent:
            return "Modulus or exponent from JWK could not be parsed";
        case Code::expiredJWT:
            return "The JWT expired and is no longer valid";
        case Code::issuedInFuture:
            return "The JWT was issued in the future";
        case Code::invalidNonce:
            return "Invalid nonce";
    }
    // Reached only by a code outside the enumerators. The switch has no default, so compilers that
    // check enum switches can point out a new code that has no text.
    return {};
}

std::string apiText(VelkAPIError::Code code) {
    using Code = VelkAPIError::Code;
    switch (code) {
        case Code::noWellKnown:
            return "Could not retrieve well-known metadata endpoint";
        case Code::noJWKSEndpoint:
            return "Unable to capture jwks_uri from well-known endpoint";
        case Code::noKey:
            return "Unable to find JWK for Key ID";
        case Code::offline:
            return "Internet connection could not been established";
    }
    return {};
}

}  // namespace

std::string plainDescription(const platform::Value& value) {
    if (const auto* text = value.ifString()) return *text;
    if (const auto* integer = value.ifInteger()) return std::to_string(*integer);
    if (const auto* real = value.ifReal()) {
        // Shortest text that reads back as the same number ("5" for 5.0, "0.1" for 0.1).
        char buffer[64];
        // Shortest form may mean an exponent: 100000.0 gives "1e+05", one character less than
        // "100000". Should the conversion report an error, control falls through to the later
        // forms.
        auto [end, status] = std::to_chars(buffer, buffer + sizeof buffer, *real);
        if (status == std::errc()) return std::string(buffer, end);
    }
    if (const auto* flag = value.ifBool()) return *flag ? "true" : "false";
    return value.debugDescription();
}

// The base is initialized before the members, so verificationText reads algorithmName and
// demandedValue while they are still whole; the moves that empty them come afterwards.
VelkJWTVerificationError::VelkJWTVerificationError(Code code, std::string algorithmName, platform::Value demandedValue)
    : platform::Error(kDomain, static_cast<std::int64_t>(code), verificationText(code, algorithmName, demandedValue)),
      code_(code),
      algorithmName_(std::move(algorithmName)),
      demandedValue_(std::move(demandedValue)) {}

VelkJWTVerificationError VelkJWTVerificationError::nonSupportedAlg(std::string algorithmName) {
    return VelkJWTVerificationError(Code::nonSupportedAlg, std::move(algorithmName));
}

VelkJWTVerificationError VelkJWTVerificationError::invalidClaim(platform::Value demandedValue) {
    return VelkJWTVerificationError(Code::invalidClaim, {}, std::move(demandedValue));
}

VelkAPIError::VelkAPIError(Code code)
    : platform::Error(kDomain, static_cast<std::int64_t>(code), apiText(code)), code_(code) {}

}  // namespace velk::jwt
