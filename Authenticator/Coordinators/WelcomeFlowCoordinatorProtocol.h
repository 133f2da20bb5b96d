#pragma once

#include "Authenticator/View/Welcome/NewEnrollmentWelcomeViewModel.h"

namespace quarnel {

// The first-run road: welcome, the explanation screen, then the add-account flow.
class WelcomeFlowCoordinatorProtocol {
public:
    virtual ~WelcomeFlowCoordinatorProtocol() = default;
    virtual void handleWelcomeAction(NewEnrollmentWelcomeViewModelProtocol::Action action) = 0;
};

}  // namespace quarnel
