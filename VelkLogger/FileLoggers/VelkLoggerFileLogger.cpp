/*
 * Gives both logging entry points one path to the log files: log() packs its arguments into a
 * LogEventTexts and calls logEvent(), which builds the line and passes it to the delegate. The
 * delegate is created with the object and is its only own state, so reading, purging and opening
 * ahead act on the same files that the entries go to. Those calls are forwarded as they are, with
 * no locking or caching here.
 */
#include "VelkLogger/FileLoggers/VelkLoggerFileLogger.h"

#include "VelkLogger/FileLoggers/FileLogEngineDelegate.h"

namespace velk::logger {

VelkLoggerFileLogger::VelkLoggerFileLogger(const VelkLoggerFileLoggerConfig& logConfig, std::string identifier,
                                           const VelkLoggerLogLevel& level,
                                           const std::optional<LogProperties>& defaultProperties,
                                           const platform::Clock& clock)
    : VelkLoggerDestinationBase(std::move(identifier), level, defaultProperties),
      delegate_(std::make_shared<FileLogEngineDelegate>(logConfig, clock)) {}

// Builds on the default settings: no folder or fixed name given, at most 1 log file, rolled after
// 172800 seconds, which is 48 hours. The clock is the system one.
VelkLoggerFileLogger::VelkLoggerFileLogger(std::string identifier, const VelkLoggerLogLevel& level,
                                           const std::optional<LogProperties>& defaultProperties)
    : VelkLoggerFileLogger(VelkLoggerFileLoggerConfig{}, std::move(identifier), level, defaultProperties) {}

void VelkLoggerFileLogger::log(const VelkLoggerLogLevel& level, const std::string& eventName,
                               const std::optional<std::string>& message, const std::optional<LogProperties>&,
                               const std::string& file, std::int64_t line, const std::string& funcName) {
    // Passing nullopt loses nothing, since logEvent() ignores its properties argument.
    logEvent(level, LogEventTexts{eventName, borrowedMessage(message), file, line, funcName}, std::nullopt);
}

void VelkLoggerFileLogger::logEvent(const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                                    const std::optional<LogProperties>&) {
    // Local to the call, so threads logging at once share no buffer, and declared before the
    // delegate call so that it outlives any use of the line there.
    std::string scratch;
    delegate_->log(level, eventLine(level, texts, scratch));
}

std::optional<std::string> VelkLoggerFileLogger::logDirectoryAbsolutePath() const {
    return delegate_->directoryPath();
}

void VelkLoggerFileLogger::openLogFileAhead() const {
    delegate_->openLogFileAhead();
}

std::vector<platform::Bytes> VelkLoggerFileLogger::getLogs() const {
    return delegate_->getLogs();
}

std::vector<std::filesystem::path> VelkLoggerFileLogger::getLogPaths() const {
    return delegate_->getLogPaths();
}

void VelkLoggerFileLogger::getLogs(std::function<void(std::vector<platform::Bytes>)> completion) const {
    delegate_->getLogs(std::move(completion));
}

void VelkLoggerFileLogger::purgeLogs() {
    delegate_->purgeLogs();
}

}  // namespace velk::logger
