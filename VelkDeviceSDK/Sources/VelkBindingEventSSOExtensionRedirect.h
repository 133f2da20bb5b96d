#pragma once

#include <memory>
#include <string>

#include "VelkDeviceSDK/Sources/VelkBindingEventSSOExtension.h"

namespace velk::sdk {

// A single-sign-on request whose URL query carries "challengeRequest" and "stateHandle": the answer is sent to the
// org with the state handle, and the org's HTTP answer goes back to the requester in place of its own fetch. A run
// that fails, or ends without the org's answer, declines the request.
class VelkBindingEventSSOExtensionRedirect : public VelkBindingEventSSOExtension {
public:
    static constexpr const char* kStartEventName = "Starting redirect extension";
    static constexpr const char* kFinishedEventName = "Redirect extension finished";

    // Both query values present and non-empty.
    static bool canHandle(const platform::AuthorizationRequest& authorizationRequest);
    // Null when the facade is not set up or the request is not a redirect challenge.
    static std::shared_ptr<VelkBindingEventSSOExtensionRedirect> make(
        std::shared_ptr<platform::AuthorizationRequest> authorizationRequest,
        std::shared_ptr<VelkAuthenticator> authenticatorSDK, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    void handle(IdentityStepClosure onIdentityStep, CompletionClosure onCompletion) override;

    // A credential of the requester's session: never logged.
    const std::string& stateHandle() const { return stateHandle_; }

private:
    VelkBindingEventSSOExtensionRedirect(std::shared_ptr<platform::AuthorizationRequest> authorizationRequest,
                                         std::string challengeRequest, std::string stateHandle,
                                         std::shared_ptr<VelkAuthenticator> authenticatorSDK,
                                         std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    void answer(const std::shared_ptr<const HTTPURLResult>& result,
                const std::optional<DeviceAuthenticatorError>& error, const CompletionClosure& onCompletion) const;

    const std::string stateHandle_;
};

}  // namespace velk::sdk
