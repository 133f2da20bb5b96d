#pragma once

#include <functional>
#include <string_view>

namespace platform {

// The unified system log: journald when its socket exists, standard error otherwise.
class SystemLog {
public:
    enum class Priority { error = 3, defaultPriority = 5, info = 6, debug = 7 };

    // subsystem and category become journal fields; message is written as it is.
    static void write(Priority priority, std::string_view subsystem, std::string_view category,
                      std::string_view message);

    // While a sink is installed, messages go to it instead (tests read what the libraries reported);
    // null restores the journal or standard error. The sink runs on the writing thread.
    using Sink = std::function<void(Priority priority, std::string_view subsystem, std::string_view category,
                                    std::string_view message)>;
    static void installSink(Sink sink);
};

}  // namespace platform
