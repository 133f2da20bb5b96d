#pragma once

#include "Authenticator/Coordinators/FlowResults.h"

namespace quarnel {

// The offer to add an account during a sign-in for an org without one.
class InlineAddAccountFlowCoordinatorProtocol {
public:
    virtual ~InlineAddAccountFlowCoordinatorProtocol() = default;
    // Set before start(): receives the new account, or cancelled, or the add-account flow's error.
    virtual void setCompletion(AddAccountCompletion completion) = 0;
    virtual void start() = 0;
};

}  // namespace quarnel
