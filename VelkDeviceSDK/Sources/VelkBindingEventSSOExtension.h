#pragma once

#include <memory>
#include <string>

#include "Platform/AuthorizationRequest.h"
#include "VelkDeviceSDK/Sources/VelkBindingEvent.h"

namespace velk::sdk {

// A challenge inside another application's single-sign-on request. The request must get exactly one answer, and
// gets it before onCompletion runs: the two kinds below decide what it is.
class VelkBindingEventSSOExtension : public VelkBindingEvent {
public:
    // The redirect test, or else the credential test.
    static bool canHandle(const platform::AuthorizationRequest& authorizationRequest);

    const std::shared_ptr<platform::AuthorizationRequest>& authorizationRequest() const {
        return authorizationRequest_;
    }
    const std::string& challengeRequest() const { return challengeRequest_; }

protected:
    VelkBindingEventSSOExtension(std::shared_ptr<platform::AuthorizationRequest> authorizationRequest,
                                 std::string challengeRequest, std::shared_ptr<VelkAuthenticator> authenticatorSDK,
                                 std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
        : VelkBindingEvent(std::move(authenticatorSDK), std::move(logger)),
          authorizationRequest_(std::move(authorizationRequest)),
          challengeRequest_(std::move(challengeRequest)) {}

private:
    const std::shared_ptr<platform::AuthorizationRequest> authorizationRequest_;
    const std::string challengeRequest_;
};

}  // namespace velk::sdk
