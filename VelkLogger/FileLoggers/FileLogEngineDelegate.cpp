/*
 * Builds a rolling file output from a configuration, registers it with the shared dispatcher, and
 * gives lines to that dispatcher instead of to the output. The output works on the dispatcher's
 * own writer queue, so rolls, purges and path requests keep their order among the entries. Reading
 * the contents flushes the dispatcher first and then reads the files by path.
 */
#include "VelkLogger/FileLoggers/FileLogEngineDelegate.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "Platform/Dispatch.h"
#include "Platform/Paths.h"
#include "VelkLogger/FileLoggers/Backend/LogDispatcher.h"
#include "VelkLogger/FileLoggers/LogFileManagerCustomName.h"
#include "VelkLogger/VelkLoggerFileLogFormatter.h"

namespace velk::logger {

namespace {

// A file name without a folder has no effect: the default manager is used.
std::shared_ptr<LogFileManagerDefault> makeManager(const VelkLoggerFileLoggerConfig& config) {
    if (config.logFolder && config.logFileName) {
        return std::make_shared<LogFileManagerCustomName>(*config.logFileName, *config.logFolder);
    }
    if (config.logFolder) return std::make_shared<LogFileManagerDefault>(*config.logFolder);
    return std::make_shared<LogFileManagerDefault>();
}

}  // namespace

FileLogEngineDelegate::FileLogEngineDelegate(const VelkLoggerFileLoggerConfig& config, const platform::Clock& clock)
    : clock_(clock) {
    auto& dispatcher = LogDispatcher::shared();
    auto manager = makeManager(config);
    manager->setMaximumNumberOfLogFiles(config.maximumNumberOfLogFiles);
    fileLogger_ = std::make_shared<RollingFileOutput>(std::move(manager), dispatcher.writerQueue(), clock_);
    fileLogger_->setRollingFrequency(config.rollingFrequency);
    fileLogger_->setDoNotReuseLogFiles(!config.reuseLogFiles);
    fileLogger_->setLogFormatter(std::make_shared<VelkLoggerFileLogFormatter>());
    if (config.maximumFileSize) fileLogger_->setMaximumFileSize(*config.maximumFileSize);
    // Registered last, so no entry reaches the output before its limits and formatter are set.
    dispatcher.addOutput(fileLogger_);
}

FileLogEngineDelegate::~FileLogEngineDelegate() {
    LogDispatcher::shared().removeOutput(fileLogger_);
}

LogSeverity FileLogEngineDelegate::severity(const VelkLoggerLogLevel& level) {
    switch (level.rawValue()) {
        case VelkLoggerLogLevel::debug.rawValue():
            return LogSeverity::debug;
        case VelkLoggerLogLevel::error.rawValue():
            return LogSeverity::error;
        case VelkLoggerLogLevel::warning.rawValue():
            return LogSeverity::warning;
        default:
            return LogSeverity::info;
    }
}

void FileLogEngineDelegate::log(const VelkLoggerLogLevel& level, std::string_view line) {
    const auto entrySeverity = severity(level);
    // The time is taken on the calling thread, so an entry carries the moment it was logged, not
    // written. The last argument is false for errors alone, which makes their caller wait.
    LogDispatcher::shared().log(line, entrySeverity, clock_.now(), entrySeverity != LogSeverity::error);
}

std::optional<std::string> FileLogEngineDelegate::directoryPath() {
    // Waits for the writer queue and may create a file, so asking for the path can change the
    // folder.
    const auto path = fileLogger_->currentLogFilePath();
    if (!path) return std::nullopt;
    return path->string();
}

void FileLogEngineDelegate::openLogFileAhead() {
    fileLogger_->openAhead();
}

std::vector<std::filesystem::path> FileLogEngineDelegate::getLogPaths() {
    auto paths = fileLogger_->logFileManager()->sortedLogFilePaths();
    // The manager lists the newest file first.
    std::reverse(paths.begin(), paths.end());
    return paths;
}

std::vector<platform::Bytes> FileLogEngineDelegate::getLogs() {
    LogDispatcher::shared().flush();
    std::vector<platform::Bytes> logs;
    for (const auto& path : getLogPaths()) {
        // A file can be trimmed between listing and reading, so the result may be shorter than
        // getLogPaths() and must not be matched to it by index.
        if (auto contents = platform::readFile(path)) logs.push_back(std::move(*contents));
    }
    return logs;
}

void FileLogEngineDelegate::getLogs(std::function<void(std::vector<platform::Bytes>)> completion) {
    // shared_from_this() needs an engine owned by a shared_ptr; the captured pointer keeps it
    // alive until the reading is done.
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated)
        ->async([self = shared_from_this(), completion = std::move(completion)]() mutable {
            auto logs = self->getLogs();
            platform::DispatchQueue::main()->async([completion = std::move(completion), logs = std::move(logs)] {
                if (completion) completion(logs);
            });
        });
}

void FileLogEngineDelegate::purgeLogs() {
    LogDispatcher::shared().flush();
    // The roll comes first because entries appended to a removed file that is still open would be
    // lost with it.
    fileLogger_->rollLogFile([manager = fileLogger_->logFileManager()] {
        for (const auto& path : manager->unsortedLogFilePaths()) {
            std::error_code ignored;
            // With the error code overload a file that cannot be removed does not throw, and the
            // loop goes on to the others.
            std::filesystem::remove(path, ignored);
        }
    });
}

}  // namespace velk::logger
