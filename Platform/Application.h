#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// How the application is brought to the front.
struct ApplicationActivationOptions {
    std::uint32_t rawValue = 0;

    static constexpr std::uint32_t activateAllWindows = 1;
    static constexpr std::uint32_t activateIgnoringOtherApps = 2;

    bool contains(std::uint32_t option) const { return (rawValue & option) == option; }
    bool operator==(const ApplicationActivationOptions&) const = default;
};

// The running application as libraries below it see it. Libraries ask for activation; what activation does
// (raise the main window, take the URL events back) is the application's hook, installed at start-up.
class Application {
public:
    using ActivationHook = std::function<void(ApplicationActivationOptions options)>;

    Application() = delete;

    // Runs the hook in this call; nothing when no hook is set (a test, the extension). Main queue.
    static void activate(ApplicationActivationOptions options);
    // Replaces the hook (none removes it) and answers the previous one.
    static ActivationHook setActivationHook(ActivationHook hook);
};

}  // namespace platform
