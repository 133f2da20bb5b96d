/*
 * Converts the verification type to its raw text and back; both directions must keep the same
 * case-sensitive spellings, or a written type would no longer read back.
 */
#include "VelkJWT/VelkJWTVerificationType.h"

namespace velk::jwt {

std::string toString(VelkJWTVerificationType type) {
    switch (type) {
        case VelkJWTVerificationType::JWK:
            return "JWK";
        case VelkJWTVerificationType::RSAKey:
            return "RSAKey";
    }
    return {};
}

std::optional<VelkJWTVerificationType> verificationTypeFromString(std::string_view text) {
    if (text == "JWK") return VelkJWTVerificationType::JWK;
    if (text == "RSAKey") return VelkJWTVerificationType::RSAKey;
    return std::nullopt;
}

}  // namespace velk::jwt
