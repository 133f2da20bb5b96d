#pragma once

#include <memory>

#include "Platform/Date.h"
#include "VelkLogger/FileLoggers/Backend/LogMessage.h"
#include "VelkLogger/FileLoggers/Backend/RollingFileOutput.h"
#include "VelkLogger/FileLoggers/FileLoggerDelegate.h"
#include "VelkLogger/FileLoggers/VelkLoggerFileLoggerConfig.h"

namespace velk::logger {

// The file engine over the back end's rolling-file output: sets the output up from a configuration,
// registers it with the process-wide dispatcher while the engine lives, and hands it lines.
//
// Every line goes to every registered output, so two engines in one process would each write the
// entries of both; a process makes one.
class FileLogEngineDelegate : public FileLoggerDelegate, public std::enable_shared_from_this<FileLogEngineDelegate> {
public:
    // `clock` stamps the entries and ages the files; it must outlive the engine.
    explicit FileLogEngineDelegate(const VelkLoggerFileLoggerConfig& config,
                                   const platform::Clock& clock = platform::Clock::system());
    ~FileLogEngineDelegate() override;

    FileLogEngineDelegate(const FileLogEngineDelegate&) = delete;
    FileLogEngineDelegate& operator=(const FileLogEngineDelegate&) = delete;

    // Error entries are on disk when this returns; the others are written on the writer queue.
    void log(const VelkLoggerLogLevel& level, std::string_view line) override;
    std::optional<std::string> directoryPath() override;
    // The writer queue opens the current file at once, off the caller's thread.
    void openLogFileAhead() override;
    // Flushes first, so every entry handed over before the call is in the result. Unreadable files are
    // left out.
    std::vector<platform::Bytes> getLogs() override;
    // Oldest first.
    std::vector<std::filesystem::path> getLogPaths() override;
    // Reads on a user-initiated global queue and calls back on the main queue.
    void getLogs(std::function<void(std::vector<platform::Bytes>)> completion) override;
    bool logsCanBePurged() override { return true; }
    // Returns at once; the files are deleted on the writer queue before any entry logged afterwards is
    // written, so that entry starts a new file.
    void purgeLogs() override;

    const std::shared_ptr<RollingFileOutput>& fileLogger() const { return fileLogger_; }

    // debug and all: debug; info, uiEvent and any unnamed level: info; warning: warning; error: error.
    static LogSeverity severity(const VelkLoggerLogLevel& level);

private:
    const platform::Clock& clock_;
    std::shared_ptr<RollingFileOutput> fileLogger_;
};

}  // namespace velk::logger
