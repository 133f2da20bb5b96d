#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Platform/SystemLog.h"

// The core's few log lines. They go to the system log; a test can catch them instead.
namespace velk::oidc::log {

using Sink = std::function<void(platform::SystemLog::Priority, std::string_view category, std::string_view message)>;

void write(platform::SystemLog::Priority priority, std::string_view category, std::string_view message);

// Replaces where lines go (no sink: the system log again); answers the previous sink.
Sink setSink(Sink sink);

}  // namespace velk::oidc::log
