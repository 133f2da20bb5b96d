#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Error.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPURLResult.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIErrorModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace velk::sdk {

// A sign-in challenge the application can show and answer; defined with the challenges.
class ChallengeProtocol;

// The one error the device SDK reports: every completion delivers a success value or one of these, and
// throwing SDK operations throw one. As a platform error it has the domain
// "DeviceAuthenticator.DeviceAuthenticatorError", the codes -1 to -9 and the user info below.
//
//   case                           code  text                                           user info
//   serverAPIError                  -1   "Server call has failed"                       "json" (+ result())
//   networkError                    -2   the transport error's description              underlying error
//   securityError                   -3   "Encryption operation failed"                  underlying error
//   storageError                    -4   the storage message, "Item not found" or       underlying error,
//                                        "Missing or incorrect app group entitlement"   localized description
//   genericError                    -5   the message                                    localized description
//   internalError                   -6   the message                                    -
//   accountNotFoundForChallenge     -7   "Account not found"                            -
//   pushNotRecognized               -8   "Unrecognized push notification"               -
//   noVerificationMethodsToEnroll   -9   "Authenticator policy doesn't have any methods to enroll"  -
class DeviceAuthenticatorError : public platform::Error {
public:
    enum class Kind {
        serverAPIError,
        networkError,
        securityError,
        storageError,
        genericError,
        internalError,
        accountNotFoundForChallenge,
        pushNotRecognized,
        noVerificationMethodsToEnroll,
    };

    static constexpr const char* kDomain = "DeviceAuthenticator.DeviceAuthenticatorError";
    // User-info key of a server failure's error body: the model as JSON bytes, or an empty dictionary
    // when the org's answer had no readable model. (The exchange itself, user-info key "result", is
    // served by result(): user info holds values, not objects.)
    static constexpr const char* kJsonKey = "json";

    // The org answered with a status outside 200-299; `model` is its error body when that decoded.
    static DeviceAuthenticatorError serverAPIError(std::shared_ptr<const HTTPURLResult> result,
                                                   std::optional<ServerAPIErrorModel> model);
    // The exchange failed in transport.
    static DeviceAuthenticatorError networkError(std::shared_ptr<const platform::Error> error);
    static DeviceAuthenticatorError securityError(SecurityError error);
    static DeviceAuthenticatorError storageError(StorageError error);
    static DeviceAuthenticatorError genericError(std::string message);
    static DeviceAuthenticatorError internalError(std::string message);
    // No enrollment fits the challenge, or the application chose none.
    static DeviceAuthenticatorError accountNotFoundForChallenge(std::shared_ptr<ChallengeProtocol> challenge);
    static DeviceAuthenticatorError pushNotRecognized();
    static DeviceAuthenticatorError noVerificationMethodsToEnroll();

    // Any error as a DeviceAuthenticatorError, first rule that matches: one already is (returned with its
    // payload); a SecurityError becomes securityError; a StorageError becomes storageError; anything
    // else becomes internalError with the error's description. Only the error itself is inspected, not
    // the errors it wraps.
    static DeviceAuthenticatorError fromError(const std::exception& error);

    Kind kind() const { return kind_; }
    // The case's text exactly, also when it is empty (description() falls back to a generic text then).
    const std::string& errorDescription() const { return text_; }

    // serverAPIError: the exchange and the org's error body.
    const std::shared_ptr<const HTTPURLResult>& result() const { return result_; }
    const std::optional<ServerAPIErrorModel>& errorModel() const { return errorModel_; }
    // networkError: the transport error. securityError / storageError: the wrapped error (also as
    // underlyingError()).
    const std::shared_ptr<const platform::Error>& transportError() const { return underlyingError(); }
    const SecurityError* securityErrorValue() const;
    const StorageError* storageErrorValue() const;
    // genericError / internalError: the message.
    const std::string& message() const { return text_; }
    // accountNotFoundForChallenge: the challenge.
    const std::shared_ptr<ChallengeProtocol>& challenge() const { return challenge_; }

    // Whether both are the same case; payloads are not compared (two genericErrors with different
    // messages match, a genericError never matches an internalError). This is the SDK's notion of
    // "equal" errors, kept as a named predicate so it is never mistaken for value equality.
    bool isSameCase(const DeviceAuthenticatorError& other) const { return kind_ == other.kind_; }

    // The printed form: the case name, and a payload in parentheses, messages as quoted literals:
    // genericError("Signal collection failed"), pushNotRecognized, storageError(itemNotFound).
    std::string debugDescription() const;

private:
    DeviceAuthenticatorError(Kind kind, std::string text, platform::ValueDictionary userInfo,
                             std::shared_ptr<const platform::Error> underlying);

    Kind kind_;
    std::string text_;
    std::shared_ptr<const HTTPURLResult> result_;
    std::optional<ServerAPIErrorModel> errorModel_;
    std::shared_ptr<ChallengeProtocol> challenge_;
};

const char* toString(DeviceAuthenticatorError::Kind kind);

}  // namespace velk::sdk
