#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::jwt {

// Where the token validator takes its key from.
enum class VelkJWTVerificationType {
    JWK,     // the org's published key, found by the token's key id
    RSAKey,  // the key handed to the validator
};

std::string toString(VelkJWTVerificationType type);
// Exact raw texts "JWK" and "RSAKey"; anything else gives no value.
std::optional<VelkJWTVerificationType> verificationTypeFromString(std::string_view text);

}  // namespace velk::jwt
