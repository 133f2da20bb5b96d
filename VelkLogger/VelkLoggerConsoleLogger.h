#pragma once

#include <memory>

#include "Platform/SystemLog.h"
#include "VelkLogger/VelkLoggerDestinationBase.h"

namespace velk::logger {

// Writes each event as one line to the system log, with a priority chosen from the event's level.
//
// Lines are gathered and written by the logging back end's writer, a burst in one write to standard error, in the
// order they were logged: a line at the error priority (error and warning) is written, with every line before it,
// before the call returns, as the file destination writes its errors; the others within the writer's gather time.
// What is still gathered is written at an orderly exit (the back end's synchronize()).
class VelkLoggerConsoleLogger : public VelkLoggerDestinationBase {
public:
    VelkLoggerConsoleLogger(std::string identifier, const VelkLoggerLogLevel& level,
                            const std::optional<LogProperties>& defaultProperties);

    void log(const VelkLoggerLogLevel& level, const std::string& eventName, const std::optional<std::string>& message,
             const std::optional<LogProperties>& properties, const std::string& file, std::int64_t line,
             const std::string& funcName) override;
    // The line is made from the borrowed texts; the properties are not part of it.
    void logEvent(const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                  const std::optional<LogProperties>& properties) override;

    // debug and all: debug; info and uiEvent: info; error and warning: error; anything else: default.
    static platform::SystemLog::Priority priority(const VelkLoggerLogLevel& level);

private:
    class GatheredLines;
    // Shared with the writer's queued work, which may run after this destination has gone.
    const std::shared_ptr<GatheredLines> lines_;
};

}  // namespace velk::logger
