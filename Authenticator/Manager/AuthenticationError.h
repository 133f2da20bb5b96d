#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/Loopback/HTTPStatusCode.h"
#include "Platform/Error.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"

namespace quarnel {

// The outcomes an authentication flow reports when a sign-in does not succeed.
class AuthenticationError : public platform::Error {
public:
    enum class Kind {
        inlineEnrollmentFailed,            // underlying(): the inline add-account flow's error
        authenticationFailed,              // deviceError()
        authenticationFailedWithResponse,  // deviceError(), message(), statusCode()
        invalidRequest,
        accountNotFound,
        invalidOrgURL,
        // The challenge names an org no account belongs to and waited longer than its bound for its validation to
        // start (others of such orgs were being validated): refused like a challenge over the admission bounds.
        validationBacklog,
        // The page that sent the request closed its connection before the answer: the sign-in ended where it was.
        requestAbandoned,
    };

    static constexpr const char* kDomain = "Quarnel.AuthenticationError";

    static AuthenticationError inlineEnrollmentFailed(std::shared_ptr<const platform::Error> error);
    static AuthenticationError authenticationFailed(velk::sdk::DeviceAuthenticatorError error);
    static AuthenticationError authenticationFailedWithResponse(velk::sdk::DeviceAuthenticatorError error,
                                                                std::string message, HTTPStatusCode statusCode);
    static AuthenticationError invalidRequest();
    static AuthenticationError accountNotFound();
    static AuthenticationError invalidOrgURL();
    static AuthenticationError validationBacklog();
    static AuthenticationError requestAbandoned();

    Kind kind() const { return kind_; }
    const std::shared_ptr<const platform::Error>& inlineError() const { return inlineError_; }
    const std::optional<velk::sdk::DeviceAuthenticatorError>& deviceError() const { return deviceError_; }
    const std::string& responseMessage() const { return responseMessage_; }
    std::optional<HTTPStatusCode> statusCode() const { return statusCode_; }

    // The case with its values, as logs print it.
    std::string printed() const;

private:
    explicit AuthenticationError(Kind kind);

    Kind kind_;
    std::shared_ptr<const platform::Error> inlineError_;
    std::optional<velk::sdk::DeviceAuthenticatorError> deviceError_;
    std::string responseMessage_;
    std::optional<HTTPStatusCode> statusCode_;
};

}  // namespace quarnel
