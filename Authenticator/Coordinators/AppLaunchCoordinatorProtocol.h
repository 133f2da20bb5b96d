#pragma once

#include <functional>
#include <memory>

#include "Authenticator/Coordinators/CustomURLHandlingCoordinatorProtocol.h"

namespace quarnel {

// The application's launch: will-finish, did-finish and the last-window rule.
class AppLaunchCoordinatorProtocol {
public:
    virtual ~AppLaunchCoordinatorProtocol() = default;
    virtual void willFinishLaunching() = 0;
    virtual void didFinishLaunching() = 0;
    virtual bool shouldTerminateAfterLastWindowClosed() = 0;
    // Runs the block on the main queue once did-finish-launching's key check has first answered (the regular launch
    // has run, or it waits for the keychain); at once when it already has.
    virtual void whenKeysChecked(std::function<void()> block) = 0;
    // The custom-URL coordinator made at will-finish; null before.
    virtual std::shared_ptr<CustomURLHandlingCoordinatorProtocol> customURLs() const = 0;
    // At the application's end: waits for the launch's work in flight (the key step and the device SDK's set-up)
    // to finish, so that no store is left mid-change. Main thread.
    virtual void willTerminate() {}
};

}  // namespace quarnel
