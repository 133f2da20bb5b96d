#pragma once

#include <cstdint>
#include <optional>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorMethod.h"

namespace velk::sdk {

// The three kinds of method the product's views speak of.
enum class MethodType : std::int64_t { totpMethod = 0, pushMethod = 1, signedNonceMethod = 2 };

// 0 to 2 give the cases; any other integer gives none.
inline std::optional<MethodType> methodTypeFromRawValue(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 2) {
        return std::nullopt;
    }
    return static_cast<MethodType>(rawValue);
}

// The method as the org names it: totp, push or signed nonce.
inline AuthenticatorMethod authenticatorMethod(MethodType type) {
    switch (type) {
        case MethodType::totpMethod:
            return AuthenticatorMethod::Kind::totp;
        case MethodType::pushMethod:
            return AuthenticatorMethod::Kind::push;
        case MethodType::signedNonceMethod:
            return AuthenticatorMethod::Kind::signedNonce;
    }
    return AuthenticatorMethod::Kind::totp;
}

}  // namespace velk::sdk
