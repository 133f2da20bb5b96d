#include "Authenticator/Utils/RunAfterDelay.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Platform/Dispatch.h"

namespace quarnel {

namespace {

// Delays beyond this are held to it: a year is "not in this session" and stays within the clock's range.
constexpr double kLongestDelaySeconds = 365.0 * 24 * 60 * 60;

std::chrono::nanoseconds delayOf(double seconds) {
    if (std::isnan(seconds) || seconds <= 0) return std::chrono::nanoseconds(0);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(seconds, kLongestDelaySeconds)));
}

}  // namespace

void runAfterDelay(double seconds, std::function<void()> block) {
    // The main queue's delayed work is scheduled on the dispatch clock from any thread and always runs there.
    platform::DispatchQueue::main()->asyncAfter(delayOf(seconds), std::move(block));
}

}  // namespace quarnel
