/*
 * Each line goes to the installed sink, or to the system log under one subsystem when there is
 * none.
 */
#include "OidcClient/Core/VLKLog.h"

#include <mutex>

namespace velk::oidc::log {

namespace {

constexpr const char* kSubsystem = "com.velk.oidc";

std::mutex sinkMutex;
Sink currentSink;  // guarded by sinkMutex

}  // namespace

void write(platform::SystemLog::Priority priority, std::string_view category, std::string_view message) {
    // The copy lets the sink run with the mutex released, so a sink may itself log or call setSink
    // without a deadlock.
    Sink sink;
    {
        std::lock_guard hold(sinkMutex);
        sink = currentSink;
    }
    if (sink) {
        sink(priority, category, message);
    } else {
        platform::SystemLog::write(priority, kSubsystem, category, message);
    }
}

Sink setSink(Sink sink) {
    std::lock_guard hold(sinkMutex);
    std::swap(currentSink, sink);
    return sink;
}

}  // namespace velk::oidc::log
