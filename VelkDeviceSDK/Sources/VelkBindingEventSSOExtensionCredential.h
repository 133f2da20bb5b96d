#pragma once

#include <memory>
#include <string>

#include "VelkDeviceSDK/Sources/VelkBindingEventSSOExtension.h"

namespace velk::sdk {

// A single-sign-on request that the org challenged with WWW-Authenticate (realm "Velk Device", scheme
// VelkDeviceJWT) and whose challenge travels in a "challengeRequest" header. The signed answer is not sent to the
// org: it goes back to the requester as the authorization header "challengeResponse"; a failure goes back as
// "authenticatorMessage" with its text.
class VelkBindingEventSSOExtensionCredential : public VelkBindingEventSSOExtension {
public:
    static constexpr const char* kLogEventName = "SSOExtensionCredentialBinding";
    static constexpr const char* kEmptyTokenMessage =
        "Received empty challenge response JWT for authorization request.";

    static bool canHandle(const platform::AuthorizationRequest& authorizationRequest);
    // Null when the facade is not set up or the request is not a credential challenge (both logged).
    static std::shared_ptr<VelkBindingEventSSOExtensionCredential> make(
        std::shared_ptr<platform::AuthorizationRequest> authorizationRequest,
        std::shared_ptr<VelkAuthenticator> authenticatorSDK, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    void handle(IdentityStepClosure onIdentityStep, CompletionClosure onCompletion) override;

    // The request's header fields for the answer token: "Origin" set to the request URL's scheme and host (no
    // port), when it has both, and the field named exactly "challengeRequest" left out.
    virtual platform::HttpHeaders transactionHeaders() const;

private:
    using VelkBindingEventSSOExtension::VelkBindingEventSSOExtension;

    void answer(const std::optional<std::string>& token, const std::optional<DeviceAuthenticatorError>& error,
                const CompletionClosure& onCompletion) const;
};

}  // namespace velk::sdk
