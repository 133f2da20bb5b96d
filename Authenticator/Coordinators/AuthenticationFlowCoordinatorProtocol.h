#pragma once

#include <functional>

#include "Authenticator/Manager/AuthenticationError.h"
#include "Platform/Result.h"

namespace quarnel {

// One sign-in request, from its challenge to the answer its owner gives back.
class AuthenticationFlowCoordinatorProtocol {
public:
    using Completion = std::function<void(platform::Result<void, AuthenticationError>)>;

    virtual ~AuthenticationFlowCoordinatorProtocol() = default;
    // Called once, right after the flow is made; the outcome arrives later through the completion, exactly once.
    virtual void authenticate(Completion completion) = 0;
    // The request's sender has gone (the page closed its connection): the flow ends where it is, asks nobody and
    // sends the org nothing more, and reports requestAbandoned; nothing happens once it has reported. Main queue.
    virtual void abandon() = 0;
};

}  // namespace quarnel
