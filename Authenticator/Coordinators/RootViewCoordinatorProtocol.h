#pragma once

namespace quarnel {

// The coordinator of the main window's first screen: start decides which screen that is.
class RootViewCoordinatorProtocol {
public:
    virtual ~RootViewCoordinatorProtocol() = default;
    virtual void start() = 0;
};

}  // namespace quarnel
