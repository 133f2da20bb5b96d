#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

class ProcessInfoUtil {
public:
    // The path of the process's executable (/proc/<pid>/exe), or nothing, logged, when it cannot be read.
    static std::optional<std::string> processPath(pid_t pid);
    static std::optional<std::string> processPath(pid_t pid,
                                                  const std::shared_ptr<velk::logger::VelkLoggerProtocol>& log);
};

}  // namespace quarnel
