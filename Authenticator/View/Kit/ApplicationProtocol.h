#pragma once

#include <optional>

#include "Authenticator/View/Kit/Palette.h"

namespace quarnel {

// What coordinators and the settings model do to the running application.
class ApplicationProtocol {
public:
    virtual ~ApplicationProtocol() = default;

    // The forced appearance; none follows the desktop.
    virtual std::optional<ColorScheme> appearance() const = 0;
    virtual void setAppearance(std::optional<ColorScheme> appearance) = 0;
    // Brings the application's windows forward.
    virtual void activate(bool ignoringOtherApps) = 0;
    // Quits the application once the current event has been handled. The sender is not looked at.
    virtual void terminate(const void* sender) = 0;
};

// ApplicationProtocol over the process's QApplication. Main thread only.
class QtApplication final : public ApplicationProtocol {
public:
    std::optional<ColorScheme> appearance() const override;
    void setAppearance(std::optional<ColorScheme> appearance) override;
    void activate(bool ignoringOtherApps) override;
    void terminate(const void* sender) override;
};

}  // namespace quarnel
