#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Bytes.h"
#include "VelkLogger/VelkLoggerLogLevel.h"

namespace velk::logger {

// A file engine: writes the lines a file destination makes and answers its questions about the files.
class FileLoggerDelegate {
public:
    virtual ~FileLoggerDelegate() = default;

    // The line is copied before the call returns.
    virtual void log(const VelkLoggerLogLevel& level, std::string_view line) = 0;
    // The current log file's full path (not its folder's).
    virtual std::optional<std::string> directoryPath() = 0;
    // Returns at once; the current log file is opened before the first line needs it.
    virtual void openLogFileAhead() = 0;
    virtual std::vector<platform::Bytes> getLogs() = 0;
    virtual std::vector<std::filesystem::path> getLogPaths() = 0;
    virtual void getLogs(std::function<void(std::vector<platform::Bytes>)> completion) = 0;
    virtual bool logsCanBePurged() = 0;
    virtual void purgeLogs() = 0;
};

}  // namespace velk::logger
