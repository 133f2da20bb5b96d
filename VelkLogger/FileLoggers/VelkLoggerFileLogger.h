#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "VelkLogger/FileLoggers/FileLoggerDelegate.h"
#include "VelkLogger/FileLoggers/VelkLoggerFileLoggerConfig.h"
#include "VelkLogger/VelkLoggerDestinationBase.h"

namespace velk::logger {

// The destination that writes events into log files: each event becomes one line, handed to the file
// engine on the caller's thread. Error events are on disk when the logging call returns; the others are
// written on the back end's writer queue.
class VelkLoggerFileLogger : public VelkLoggerDestinationBase {
public:
    VelkLoggerFileLogger(const VelkLoggerFileLoggerConfig& logConfig, std::string identifier,
                         const VelkLoggerLogLevel& level, const std::optional<LogProperties>& defaultProperties,
                         const platform::Clock& clock = platform::Clock::system());
    // A configuration with only defaults.
    VelkLoggerFileLogger(std::string identifier, const VelkLoggerLogLevel& level,
                         const std::optional<LogProperties>& defaultProperties);

    const std::shared_ptr<FileLoggerDelegate>& delegate() const { return delegate_; }

    // The event's properties do not enter the line.
    void log(const VelkLoggerLogLevel& level, const std::string& eventName, const std::optional<std::string>& message,
             const std::optional<LogProperties>& properties, const std::string& file, std::int64_t line,
             const std::string& funcName) override;
    // The line is made from the borrowed texts; the properties are not part of it.
    void logEvent(const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                  const std::optional<LogProperties>& properties) override;

    // The full path of the current log file (not of its folder); asking may create the file.
    std::optional<std::string> logDirectoryAbsolutePath() const;
    // Returns at once; the log file is opened (or created) in the background, so that a process whose first lines
    // must not wait, an error line included, has it open by then.
    void openLogFileAhead() const;
    // One buffer per log file, oldest first; entries logged before the call are included.
    std::vector<platform::Bytes> getLogs() const;
    // Oldest first.
    std::vector<std::filesystem::path> getLogPaths() const;
    // Reads in the background and calls back on the main queue.
    void getLogs(std::function<void(std::vector<platform::Bytes>)> completion) const;

    bool logsCanBePurged() const override { return true; }
    // Deletes the log files; returns before they are deleted. The next entry starts a new file.
    void purgeLogs() override;

private:
    std::shared_ptr<FileLoggerDelegate> delegate_;
};

}  // namespace velk::logger
