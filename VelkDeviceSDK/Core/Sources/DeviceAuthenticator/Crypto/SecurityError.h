#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Platform/Error.h"

namespace velk::sdk {

// Every failure of the SDK's key and token work: key generation, key reads, signing, JWK and JWT
// building. Inside the SDK it travels wrapped in DeviceAuthenticatorError::securityError. It has no text
// of its own; as a platform error it carries the domain "DeviceAuthenticator.SecurityError" and its
// case's position as code.
class SecurityError : public platform::Error {
public:
    enum class Kind {
        failedToSignPayload,
        invalidSecKey,
        secKeyTypeAndAlgorithmMismatch,
        keyGenFailed,
        keyCorrupted,
        localAuthenticationCancelled,
        generalEncryptionError,
        jwkError,
        jwtError,
    };

    static constexpr const char* kDomain = "DeviceAuthenticator.SecurityError";
    // The message of every signing failure that is neither a cancellation nor a corrupted key.
    static constexpr const char* kSigningFailedMessage = "Error signing JWT with key";

    using UnderlyingError = std::shared_ptr<const platform::Error>;

    static SecurityError failedToSignPayload(std::string message);
    static SecurityError invalidSecKey(std::string message);
    static SecurityError secKeyTypeAndAlgorithmMismatch(std::string message);
    static SecurityError keyGenFailed(std::int32_t status, std::string message);
    static SecurityError keyCorrupted(UnderlyingError error);
    static SecurityError localAuthenticationCancelled(UnderlyingError error);
    static SecurityError generalEncryptionError(std::int32_t status, UnderlyingError error, std::string message);
    static SecurityError jwkError(std::string message);
    static SecurityError jwtError(std::string message);

    // What a failed signing call reported (or no error at all), as a SecurityError:
    //   no error                                   -> generalEncryptionError(-1, none, "Error signing JWT with key")
    //   user authentication (platform::kLAErrorDomain) code -2, the user cancelled
    //                                              -> localAuthenticationCancelled(error)
    //   key token (platform::kTKErrorDomain) code -3, the stored key is corrupted
    //                                              -> keyCorrupted(error)
    //   anything else                              -> generalEncryptionError(-1, error, "Error signing JWT with key")
    // Only the error itself is inspected, not errors it wraps.
    static SecurityError fromSigningError(const UnderlyingError& error);

    Kind kind() const { return kind_; }
    // The status of keyGenFailed and generalEncryptionError; 0 otherwise.
    std::int32_t status() const { return status_; }
    // The message of the cases that carry one; empty otherwise.
    const std::string& message() const { return message_; }
    // The platform error of keyCorrupted, localAuthenticationCancelled and generalEncryptionError.
    const UnderlyingError& error() const { return underlyingError(); }

    // The comparison callers have always used, which is not an equivalence: keyCorrupted and
    // localAuthenticationCancelled equal nothing, not even themselves; the three reserved message cases
    // compare by case alone; keyGenFailed and generalEncryptionError compare status and message (not
    // the underlying error); jwkError and jwtError compare the message. Kept as a named predicate
    // rather than operator== because containers and algorithms require == to be reflexive. To test
    // for a case, compare kind().
    bool isEqual(const SecurityError& other) const;

    // "keyGenFailed(-25293, \"text\")", "generalEncryptionError(-1, nil, \"Error signing JWT with key\")".
    std::string debugDescription() const;

private:
    SecurityError(Kind kind, std::int32_t status, UnderlyingError error, std::string message);

    Kind kind_;
    std::int32_t status_ = 0;
    std::string message_;
};

const char* toString(SecurityError::Kind kind);

}  // namespace velk::sdk
