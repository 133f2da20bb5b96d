#include "VelkLogger/VelkLoggerConsoleLogger.h"

#include "Platform/AppMetadata.h"
#include "Platform/NeverDestroyed.h"

namespace velk::logger {

platform::SystemLog::Priority VelkLoggerConsoleLogger::priority(const VelkLoggerLogLevel& level) {
    using Priority = platform::SystemLog::Priority;
    switch (level.rawValue()) {
        case VelkLoggerLogLevel::debug.rawValue():
            return Priority::debug;
        case VelkLoggerLogLevel::info.rawValue():
        case VelkLoggerLogLevel::uiEvent.rawValue():
            return Priority::info;
        case VelkLoggerLogLevel::error.rawValue():
        case VelkLoggerLogLevel::warning.rawValue():
            return Priority::error;
        default:
            return Priority::defaultPriority;
    }
}

void VelkLoggerConsoleLogger::log(const VelkLoggerLogLevel& level, const std::string& eventName,
                                  const std::optional<std::string>& message, const std::optional<LogProperties>&,
                                  const std::string& file, std::int64_t line, const std::string& funcName) {
    logEvent(level, LogEventTexts{eventName, borrowedMessage(message), file, line, funcName}, std::nullopt);
}

void VelkLoggerConsoleLogger::logEvent(const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                                       const std::optional<LogProperties>&) {
    // The application's default log: its bundle identifier, no category of its own.
    static const auto& subsystem = platform::neverDestroyed(std::string(platform::AppMetadata::bundleIdentifier()));
    platform::SystemLog::write(priority(level), subsystem, "default", formatMessage(level, texts));
}

}  // namespace velk::logger
