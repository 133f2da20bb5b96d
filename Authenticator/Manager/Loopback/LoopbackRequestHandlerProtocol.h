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
    // Ends the sign-in of a request whose page has closed its connection before the answer: it stops where it is
    // (nothing more goes to the org) and its completion still runs once, with nobody left to answer. Any thread,
    // at most once; nothing happens once the sign-in has reported.
    using Abandon = std::function<void()>;

    virtual ~LoopbackRequestHandlerProtocol() = default;
    // Calls completion exactly once: before it returns when the body holds no usable challenge, otherwise later
    // and on any thread. Answers what ends the request early when its page goes (empty when it has been answered).
    virtual Abandon handle(const LoopbackRequest& request, Completion completion) = 0;
};

}  // namespace quarnel
