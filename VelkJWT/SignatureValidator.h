#pragma once

#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "VelkJWT/JSONWebTokenValidator.h"
#include "VelkJWT/SignatureAlgorithm.h"

namespace velk::jwt {

// Why a token's signature check failed. No texts; equal by case.
class SignatureValidatorError : public platform::Error {
public:
    static constexpr const char* kDomain = "VelkJWT.SignatureValidatorError";
    enum class Code { algorithmMismatch, badInputData, signatureMismatch };

    static SignatureValidatorError algorithmMismatch() { return SignatureValidatorError(Code::algorithmMismatch); }
    static SignatureValidatorError badInputData() { return SignatureValidatorError(Code::badInputData); }
    static SignatureValidatorError signatureMismatch() { return SignatureValidatorError(Code::signatureMismatch); }

    Code errorCode() const { return code_; }
    bool operator==(const SignatureValidatorError& other) const { return code_ == other.code_; }

private:
    explicit SignatureValidatorError(Code code)
        : platform::Error(kDomain, static_cast<std::int64_t>(code)), code_(code) {}
    Code code_;
};

// A signature checker. As a token validator it checks the token's algorithm, then its signature over
// the header and payload texts.
class SignatureValidator : public JSONWebTokenValidatorType {
public:
    virtual bool supports(const SignatureAlgorithm& algorithm) const = 0;
    virtual bool verify(const platform::Bytes& input, const platform::Bytes& signature) const = 0;

    ValidationResult validate(const JSONWebToken& token) const override;
};

}  // namespace velk::jwt
