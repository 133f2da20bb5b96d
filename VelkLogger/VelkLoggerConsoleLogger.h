#pragma once

#include "Platform/SystemLog.h"
#include "VelkLogger/VelkLoggerDestinationBase.h"

namespace velk::logger {

// Writes each event as one line to the system log, with a priority chosen from the event's level.
class VelkLoggerConsoleLogger : public VelkLoggerDestinationBase {
public:
    using VelkLoggerDestinationBase::VelkLoggerDestinationBase;

    void log(const VelkLoggerLogLevel& level, const std::string& eventName, const std::optional<std::string>& message,
             const std::optional<LogProperties>& properties, const std::string& file, std::int64_t line,
             const std::string& funcName) override;
    // The line is made from the borrowed texts; the properties are not part of it.
    void logEvent(const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                  const std::optional<LogProperties>& properties) override;

    // debug and all: debug; info and uiEvent: info; error and warning: error; anything else: default.
    static platform::SystemLog::Priority priority(const VelkLoggerLogLevel& level);
};

}  // namespace velk::logger
