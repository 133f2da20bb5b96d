#pragma once

#include <memory>

#include "Authenticator/Coordinators/RootViewCoordinatorProtocol.h"

namespace quarnel {

// The maker of every flow coordinator; each call makes a new one and keeps none. Declared with what its callers
// use so far.
class CoordinatorProviderProtocol {
public:
    virtual ~CoordinatorProviderProtocol() = default;

    virtual std::shared_ptr<RootViewCoordinatorProtocol> makeRootViewCoordinator() = 0;
};

}  // namespace quarnel
