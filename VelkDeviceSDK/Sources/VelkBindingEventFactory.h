#pragma once

#include <memory>
#include <variant>

#include "Platform/AuthorizationRequest.h"
#include "Platform/UserActivity.h"
#include "VelkDeviceSDK/Sources/Linux/VelkBindingEventLoopback.h"
#include "VelkDeviceSDK/Sources/VelkBindingEvent.h"

namespace velk::sdk {

// The raw requests that may bring a sign-in challenge: another application's single-sign-on request, an opened
// link, or a page's post to the loopback server.
using BindingRequest = std::variant<std::shared_ptr<platform::AuthorizationRequest>,
                                    std::shared_ptr<const platform::UserActivity>, LoopbackRequestHeaders>;

// Tells whether a request is a sign-in challenge and builds the event that answers it. The application never
// builds an event by its class.
class VelkBindingEventFactory {
public:
    // Pure: nothing is logged or kept. A single-sign-on request is a redirect when its URL carries both challenge
    // values, else a credential request when its headers pass that test.
    static bool isBindingRequest(const BindingRequest& request);
    // The matching event; null when the request is none, or when the facade is not set up.
    static std::shared_ptr<VelkBindingEvent> makeEvent(const BindingRequest& request,
                                                       std::shared_ptr<VelkAuthenticator> authenticatorSDK,
                                                       std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
};

}  // namespace velk::sdk
