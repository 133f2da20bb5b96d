#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velk::logger {

// Settings of a file destination. Plain values; nothing validates them.
class VelkLoggerFileLoggerConfig {
public:
    // Which back end writes the files; there is one.
    enum class Engine { RollingFile };

    Engine engine = Engine::RollingFile;
    // Age in seconds at which the current file is rolled; 0 or less: never by age.
    double rollingFrequency = 172800;
    // Folder of the log files; absent: the back end's default folder.
    std::optional<std::string> logFolder;
    // The one fixed name of every log file; used only together with logFolder.
    std::optional<std::string> logFileName;
    // Whether a new process continues the most recent log file.
    bool reuseLogFiles = false;
    std::uint64_t maximumNumberOfLogFiles = 1;
    // Size in bytes at which the current file is rolled; absent: 1,048,576.
    std::optional<std::uint64_t> maximumFileSize;
};

}  // namespace velk::logger
