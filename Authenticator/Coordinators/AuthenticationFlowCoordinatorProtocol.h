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
};

}  // namespace quarnel
