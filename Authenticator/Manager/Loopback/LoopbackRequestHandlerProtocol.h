#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Authenticator/Manager/Loopback/LoopbackRequest.h"

namespace quarnel {

// Turns a loopback challenge request into a sign-in. Called on the connection's strand; the handler goes on to the
// queue its sign-in needs by itself.
class LoopbackRequestHandlerProtocol {
public:
    // An optional message, the status code to answer with and whether the sign-in failed.
    using Completion = std::function<void(std::optional<std::string> message, int statusCode, bool failed)>;

    virtual ~LoopbackRequestHandlerProtocol() = default;
    // Calls completion exactly once: before it returns when the body holds no usable challenge, otherwise later
    // and on any thread.
    virtual void handle(const LoopbackRequest& request, Completion completion) = 0;
};

}  // namespace quarnel
