#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"

#include "Platform/KeyRef.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"

namespace velk::sdk {

SecurityError::SecurityError(Kind kind, std::int32_t status, UnderlyingError error, std::string message)
    : platform::Error(kDomain, static_cast<std::int64_t>(kind), {}, {}, std::move(error)),
      kind_(kind),
      status_(status),
      message_(std::move(message)) {}

SecurityError SecurityError::failedToSignPayload(std::string message) {
    return SecurityError(Kind::failedToSignPayload, 0, nullptr, std::move(message));
}
SecurityError SecurityError::invalidSecKey(std::string message) {
    return SecurityError(Kind::invalidSecKey, 0, nullptr, std::move(message));
}
SecurityError SecurityError::secKeyTypeAndAlgorithmMismatch(std::string message) {
    return SecurityError(Kind::secKeyTypeAndAlgorithmMismatch, 0, nullptr, std::move(message));
}
SecurityError SecurityError::keyGenFailed(std::int32_t status, std::string message) {
    return SecurityError(Kind::keyGenFailed, status, nullptr, std::move(message));
}
SecurityError SecurityError::keyCorrupted(UnderlyingError error) {
    return SecurityError(Kind::keyCorrupted, 0, std::move(error), {});
}
SecurityError SecurityError::localAuthenticationCancelled(UnderlyingError error) {
    return SecurityError(Kind::localAuthenticationCancelled, 0, std::move(error), {});
}
SecurityError SecurityError::generalEncryptionError(std::int32_t status, UnderlyingError error, std::string message) {
    return SecurityError(Kind::generalEncryptionError, status, std::move(error), std::move(message));
}
SecurityError SecurityError::jwkError(std::string message) {
    return SecurityError(Kind::jwkError, 0, nullptr, std::move(message));
}
SecurityError SecurityError::jwtError(std::string message) {
    return SecurityError(Kind::jwtError, 0, nullptr, std::move(message));
}

SecurityError SecurityError::fromSigningError(const UnderlyingError& error) {
    if (error) {
        if (error->domain() == platform::kLAErrorDomain && error->code() == platform::LAErrorUserCancel) {
            return localAuthenticationCancelled(error);
        }
        if (error->domain() == platform::kTKErrorDomain && error->code() == platform::TKErrorCodeCorruptedData) {
            return keyCorrupted(error);
        }
    }
    return generalEncryptionError(-1, error, kSigningFailedMessage);
}

bool SecurityError::isEqual(const SecurityError& other) const {
    if (kind_ != other.kind_) {
        return false;
    }
    switch (kind_) {
        case Kind::failedToSignPayload:
        case Kind::invalidSecKey:
        case Kind::secKeyTypeAndAlgorithmMismatch:
            return true;
        case Kind::keyGenFailed:
        case Kind::generalEncryptionError:
            return status_ == other.status_ && message_ == other.message_;
        case Kind::keyCorrupted:
        case Kind::localAuthenticationCancelled:
            return false;
        case Kind::jwkError:
        case Kind::jwtError:
            return message_ == other.message_;
    }
    return false;
}

std::string SecurityError::debugDescription() const {
    std::string text = toString(kind_);
    switch (kind_) {
        case Kind::failedToSignPayload:
        case Kind::invalidSecKey:
        case Kind::secKeyTypeAndAlgorithmMismatch:
        case Kind::jwkError:
        case Kind::jwtError:
            return text + "(" + rendering::quoted(message_) + ")";
        case Kind::keyGenFailed:
            return text + "(" + std::to_string(status_) + ", " + rendering::quoted(message_) + ")";
        case Kind::keyCorrupted:
        case Kind::localAuthenticationCancelled:
            return text + "(" + (error() ? rendering::error(*error()) : std::string("nil")) + ")";
        case Kind::generalEncryptionError:
            return text + "(" + std::to_string(status_) + ", " +
                   (error() ? rendering::error(*error()) : std::string("nil")) + ", " + rendering::quoted(message_) +
                   ")";
    }
    return text;
}

const char* toString(SecurityError::Kind kind) {
    switch (kind) {
        case SecurityError::Kind::failedToSignPayload:
            return "failedToSignPayload";
        case SecurityError::Kind::invalidSecKey:
            return "invalidSecKey";
        case SecurityError::Kind::secKeyTypeAndAlgorithmMismatch:
            return "secKeyTypeAndAlgorithmMismatch";
        case SecurityError::Kind::keyGenFailed:
            return "keyGenFailed";
        case SecurityError::Kind::keyCorrupted:
            return "keyCorrupted";
        case SecurityError::Kind::localAuthenticationCancelled:
            return "localAuthenticationCancelled";
        case SecurityError::Kind::generalEncryptionError:
            return "generalEncryptionError";
        case SecurityError::Kind::jwkError:
            return "jwkError";
        case SecurityError::Kind::jwtError:
            return "jwtError";
    }
    return "unknown";
}

}  // namespace velk::sdk
