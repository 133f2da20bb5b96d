/*
 * Keeps one activation hook for the whole process behind a mutex, to be swapped or run from here.
 */
#include "Platform/Application.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {

struct HookSlot {
    std::mutex mutex;
    Application::ActivationHook hook;  // guarded by mutex
};

HookSlot& hookSlot() {
    static HookSlot shared;
    return shared;
}

}  // namespace

void Application::activate(ApplicationActivationOptions options) {
    ActivationHook hook;
    {
        std::lock_guard hold(hookSlot().mutex);
        // Copied so that the hook runs unlocked: a hook that calls setActivationHook would
        // otherwise deadlock.
        hook = hookSlot().hook;
    }
    if (hook) hook(options);
}

Application::ActivationHook Application::setActivationHook(ActivationHook hook) {
    std::lock_guard hold(hookSlot().mutex);
    return std::exchange(hookSlot().hook, std::move(hook));
}

}  // namespace platform
