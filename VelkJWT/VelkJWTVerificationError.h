/*
 * Defines the two error families that validation throws: one for a token or key that fails a
 * check, one for trouble in obtaining the org's key. Both derive from platform::Error, so a caller
 * can catch that base and read domain and code, or catch the exact type and use errorCode.
 * Instances come from the named static functions, since the constructors are private.
 */
#pragma once

#include <string>

#include "Platform/Error.h"
#include "Platform/Value.h"

namespace velk::jwt {

// Why a token failed validation. The code is the case's position; the description is the case's text.
class VelkJWTVerificationError : public platform::Error {
public:
    static constexpr const char* kDomain = "VelkJWT.VelkJWTVerificationError";

    // These numbers are passed to platform::Error as the error's code, so renumbering a case
    // changes what callers see.
    enum class Code {
        nonSupportedAlg = 0,
        invalidClaim = 1,
        // Besides a token that does not parse, the validator uses this for a header with "crit"
        // and for a time claim that is not a finite number.
        malformedJWT = 2,
        invalidIssuer = 3,
        invalidAudience = 4,
        noKIDFromJWT = 5,
        invalidKID = 6,
        invalidSignature = 7,
        invalidModulusOrExponent = 8,
        expiredJWT = 9,
        // Also thrown for a token whose "nbf" has not come yet, not just for "iat".
        issuedInFuture = 10,
        invalidNonce = 11,
    };

    static VelkJWTVerificationError nonSupportedAlg(std::string algorithmName);
    static VelkJWTVerificationError invalidClaim(platform::Value demandedValue);
    static VelkJWTVerificationError malformedJWT() { return VelkJWTVerificationError(Code::malformedJWT); }
    static VelkJWTVerificationError invalidIssuer() { return VelkJWTVerificationError(Code::invalidIssuer); }
    static VelkJWTVerificationError invalidAudience() { return VelkJWTVerificationError(Code::invalidAudience); }
    static VelkJWTVerificationError noKIDFromJWT() { return VelkJWTVerificationError(Code::noKIDFromJWT); }
    static VelkJWTVerificationError invalidKID() { return VelkJWTVerificationError(Code::invalidKID); }
    static VelkJWTVerificationError invalidSignature() { return VelkJWTVerificationError(Code::invalidSignature); }
    static VelkJWTVerificationError invalidModulusOrExponent() {
        return VelkJWTVerificationError(Code::invalidModulusOrExponent);
    }
    static VelkJWTVerificationError expiredJWT() { return VelkJWTVerificationError(Code::expiredJWT); }
    static VelkJWTVerificationError issuedInFuture() { return VelkJWTVerificationError(Code::issuedInFuture); }
    static VelkJWTVerificationError invalidNonce() { return VelkJWTVerificationError(Code::invalidNonce); }

    Code errorCode() const { return code_; }
    // The algorithm name of nonSupportedAlg; empty otherwise.
    const std::string& algorithmName() const { return algorithmName_; }
    // The demanded value of invalidClaim; null otherwise.
    const platform::Value& demandedValue() const { return demandedValue_; }

    // The details count too: two invalidClaim errors demanding "admin" and "editor" differ. For
    // codes without details both extra members hold their defaults, so the code alone decides.
    bool operator==(const VelkJWTVerificationError& other) const {
        return code_ == other.code_ && algorithmName_ == other.algorithmName_ && demandedValue_ == other.demandedValue_;
    }

private:
    // Private, so that an algorithm name or demanded value is only ever paired with the code it
    // belongs to.
    explicit VelkJWTVerificationError(Code code, std::string algorithmName = {}, platform::Value demandedValue = {});

    Code code_;
    std::string algorithmName_;
    platform::Value demandedValue_;
};

// Why the org's keys could not be fetched.
class VelkAPIError : public platform::Error {
public:
    // The domain is needed to tell the families apart, as their numbers overlap: 2 is noKey here
    // and malformedJWT in VelkJWTVerificationError.
    static constexpr const char* kDomain = "VelkJWT.VelkAPIError";

    enum class Code {
        noWellKnown = 0,
        noJWKSEndpoint = 1,
        // Covers both a key set that could not be obtained from its address and one that lacks the
        // wanted key id.
        noKey = 2,
        offline = 3,
    };

    static VelkAPIError noWellKnown() { return VelkAPIError(Code::noWellKnown); }
    static VelkAPIError noJWKSEndpoint() { return VelkAPIError(Code::noJWKSEndpoint); }
    static VelkAPIError noKey() { return VelkAPIError(Code::noKey); }
    static VelkAPIError offline() { return VelkAPIError(Code::offline); }

    Code errorCode() const { return code_; }
    bool operator==(const VelkAPIError& other) const { return code_ == other.code_; }

private:
    explicit VelkAPIError(Code code);
    Code code_;
};

// The plain written form of a value inside an error text: a text unchanged, a number in decimal.
std::string plainDescription(const platform::Value& value);

}  // namespace velk::jwt
