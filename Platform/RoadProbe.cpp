/*
 * Keeps one recorder pointer for the process in an atomic; mark() loads it once, so a concurrent
 * removal cannot null it before the call.
 */
#include "Platform/RoadProbe.h"

#include <atomic>

#include "Platform/ThreadChecks.h"

namespace platform::road_probe {

namespace {
std::atomic<Recorder> installed{nullptr};
}  // namespace

void install(Recorder recorder) {
    installed.store(recorder, std::memory_order_release);
}

void mark(std::string_view station) {
    if (const auto recorder = installed.load(std::memory_order_acquire)) recorder(station, detail::currentQueueLabel());
}

}  // namespace platform::road_probe
