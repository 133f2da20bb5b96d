#pragma once

namespace quarnel {

// The tray icon and its menu.
class StatusBarHandlingCoordinatorProtocol {
public:
    virtual ~StatusBarHandlingCoordinatorProtocol() = default;
    virtual void start() = 0;
};

}  // namespace quarnel
