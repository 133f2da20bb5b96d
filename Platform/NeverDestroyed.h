#pragma once

#include <type_traits>
#include <utility>

namespace platform {

// A process-wide value that lives until the process ends. The worker pools keep running while the process exits,
// so work still in flight may reach a shared instance after the static destructors have run; such an instance is
// made once and never destroyed (the memory goes with the process, and stays reachable for the leak checker).
//
//     const std::shared_ptr<Logger>& Logger::shared() {
//         static const auto& logger = platform::neverDestroyed(std::make_shared<Logger>());
//         return logger;
//     }
template <class T>
std::decay_t<T>& neverDestroyed(T&& value) {
    return *new std::decay_t<T>(std::forward<T>(value));
}

}  // namespace platform
