/*
 * Checks a token's signature in a fixed order: supported algorithm, decodable signature text, then
 * the match itself, each with its own error.
 */
#include "VelkJWT/SignatureValidator.h"

namespace velk::jwt {

ValidationResult SignatureValidator::validate(const JSONWebToken& token) const {
    if (!supports(token.signatureAlgorithm()))
        return ValidationResult::failure(SignatureValidatorError::algorithmMismatch());

    // The signature covers the encoded texts as the token holds them; JSON written out again could
    // differ in bytes.
    const std::string signingInput =
        token.base64Part(JSONWebToken::Part::header) + "." + token.base64Part(JSONWebToken::Part::payload);
    const auto signature = JSONWebToken::tokenDecoding(token.base64Part(JSONWebToken::Part::signature));
    if (!signature) return ValidationResult::failure(SignatureValidatorError::badInputData());

    if (!verify(platform::bytesFromString(signingInput), *signature)) {
        return ValidationResult::failure(SignatureValidatorError::signatureMismatch());
    }
    return ValidationResult::success();
}

}  // namespace velk::jwt
