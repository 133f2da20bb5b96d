/*
 * Builds the errors of an authentication flow and prints them for logs. New errors come from the
 * named factories, since the constructor is private: each factory sets the kind and fills just the
 * fields that this kind carries, leaving the others empty. printed() then picks the fields by kind
 * and relies on the factories having set them.
 */
#include "Authenticator/Manager/AuthenticationError.h"

#include <utility>

namespace quarnel {

namespace {

const char* caseName(AuthenticationError::Kind kind) {
    using Kind = AuthenticationError::Kind;
    // There is no default case, so a compiler that checks enum switches can point out a new kind
    // without a name. The return after the switch covers a value outside the enum.
    switch (kind) {
        case Kind::inlineEnrollmentFailed:
            return "inlineEnrollmentFailed";
        case Kind::authenticationFailed:
            return "authenticationFailed";
        case Kind::authenticationFailedWithResponse:
            return "authenticationFailedWithResponse";
        case Kind::invalidRequest:
            return "invalidRequest";
        case Kind::accountNotFound:
            return "accountNotFound";
        case Kind::invalidOrgURL:
            return "invalidOrgURL";
        case Kind::validationBacklog:
            return "validationBacklog";
        case Kind::requestAbandoned:
            return "requestAbandoned";
    }
    return "invalidRequest";
}

}  // namespace

// The error code is the kind's position in the enum: inlineEnrollmentFailed is 0 and
// requestAbandoned is 7. Inserting a kind in the middle renumbers those after it. The base is
// built before kind_, so it has to use the parameter.
AuthenticationError::AuthenticationError(Kind kind)
    : platform::Error(kDomain, static_cast<std::int64_t>(kind), caseName(kind)), kind_(kind) {}

AuthenticationError AuthenticationError::inlineEnrollmentFailed(std::shared_ptr<const platform::Error> error) {
    AuthenticationError result(Kind::inlineEnrollmentFailed);
    result.inlineError_ = std::move(error);
    return result;
}

AuthenticationError AuthenticationError::authenticationFailed(velk::sdk::DeviceAuthenticatorError error) {
    AuthenticationError result(Kind::authenticationFailed);
    result.deviceError_ = std::move(error);
    return result;
}

AuthenticationError AuthenticationError::authenticationFailedWithResponse(velk::sdk::DeviceAuthenticatorError error,
                                                                          std::string message,
                                                                          HTTPStatusCode statusCode) {
    AuthenticationError result(Kind::authenticationFailedWithResponse);
    result.deviceError_ = std::move(error);
    result.responseMessage_ = std::move(message);
    result.statusCode_ = statusCode;
    return result;
}

AuthenticationError AuthenticationError::invalidRequest() { return AuthenticationError(Kind::invalidRequest); }
AuthenticationError AuthenticationError::accountNotFound() { return AuthenticationError(Kind::accountNotFound); }
AuthenticationError AuthenticationError::invalidOrgURL() { return AuthenticationError(Kind::invalidOrgURL); }
AuthenticationError AuthenticationError::validationBacklog() { return AuthenticationError(Kind::validationBacklog); }
AuthenticationError AuthenticationError::requestAbandoned() { return AuthenticationError(Kind::requestAbandoned); }

std::string AuthenticationError::printed() const {
    std::string text = caseName(kind_);
    switch (kind_) {
        case Kind::inlineEnrollmentFailed:
            // The underlying error may be null, which prints as "inlineEnrollmentFailed(nil)".
            text += "(" + (inlineError_ ? inlineError_->description() : std::string("nil")) + ")";
            break;
        case Kind::authenticationFailed:
            // Dereferenced without a test because the factory for this kind always sets the device
            // error. Another way to make this kind would have to set it too.
            text += "(" + deviceError_->description() + ")";
            break;
        case Kind::authenticationFailedWithResponse:
            text += "(" + deviceError_->description() + ", " + responseMessage_ + ", " +
                    std::to_string(rawValue(*statusCode_)) + ")";
            break;
        // The remaining kinds carry no values and print as the bare name. A new kind with values
        // needs its own case here, since this default hides the omission from the compiler.
        default:
            break;
    }
    return text;
}

}  // namespace quarnel
