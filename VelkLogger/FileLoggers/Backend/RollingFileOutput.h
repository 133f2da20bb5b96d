#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Date.h"
#include "VelkLogger/FileLoggers/Backend/LogFileManagerDefault.h"
#include "VelkLogger/FileLoggers/Backend/LogMessage.h"
#include "VelkLogger/FileLoggers/Backend/LogWriterQueue.h"

namespace velk::logger {

// Appends entries to the current log file of a manager and rolls it by size and age.
//
// The first time it needs a file it continues the most recent log file when reuse is allowed and that
// file is not archived, is below the maximum size and, when rolling by age, younger than the rolling
// frequency; otherwise it archives that file and starts a new one. After a roll the next entry starts a
// new file. Every file operation runs on the back end's writer queue; the public calls may be made from
// any thread.
//
// Durable entries are written before their batch ends and forced to disk (fdatasync) kSyncDelay later, one
// sync for every durable entry written meanwhile; also before a file is closed, on synchronize(), and by the
// crash handler before it writes its report.
class RollingFileOutput : public LogOutput, public std::enable_shared_from_this<RollingFileOutput> {
public:
    static constexpr std::uint64_t kDefaultMaximumFileSize = 1024 * 1024;
    static constexpr double kDefaultRollingFrequency = 24 * 60 * 60;
    // How long a written durable entry may wait for its sync: at most this many syncs a second come from a burst.
    static constexpr std::chrono::milliseconds kSyncDelay{250};

    RollingFileOutput(std::shared_ptr<LogFileManagerDefault> manager, std::shared_ptr<LogWriterQueue> writerQueue,
                      const platform::Clock& clock);
    ~RollingFileOutput() override;

    RollingFileOutput(const RollingFileOutput&) = delete;
    RollingFileOutput& operator=(const RollingFileOutput&) = delete;

    const std::shared_ptr<LogFileManagerDefault>& logFileManager() const { return manager_; }

    // Seconds; 0 or less: never by age.
    void setRollingFrequency(double seconds);
    void setDoNotReuseLogFiles(bool doNotReuse);
    void setMaximumFileSize(std::uint64_t bytes);
    void setLogFormatter(std::shared_ptr<const LogMessageFormatter> formatter);

    void logMessage(const LogMessage& message) override;
    void synchronize() override;

    // Closes and archives the current file, then runs `completion` on the writer queue, before any entry
    // handed over after this call.
    void rollLogFile(std::function<void()> completion);
    // The current file's path; opens (and may create) it when there is none yet.
    std::optional<std::filesystem::path> currentLogFilePath();
    // Returns at once; the writer opens (or creates) the current file now instead of at the first entry, so that
    // the first entry logged, a synchronous one too, does not wait for the folder to be looked through.
    void openAhead();

private:
    struct CurrentFile {
        std::filesystem::path path;
        int fd = -1;
        platform::Date creationDate;
        std::uint64_t size = 0;
    };

    // Writer queue only, from here on.
    bool ensureCurrentFile();
    std::optional<CurrentFile> reusableMostRecentFile();
    bool startNewFile();
    void writeBuffered();
    // Forces the current file to disk when durable entries written to it wait for that.
    void syncDurableEntries();
    void roll();
    void closeCurrentFile();
    bool tooOld(platform::Date creationDate) const;

    const std::shared_ptr<LogFileManagerDefault> manager_;
    const std::shared_ptr<LogWriterQueue> writerQueue_;
    const platform::Clock& clock_;

    double rollingFrequency_ = kDefaultRollingFrequency;
    bool doNotReuseLogFiles_ = false;
    std::uint64_t maximumFileSize_ = kDefaultMaximumFileSize;
    std::shared_ptr<const LogMessageFormatter> formatter_;

    std::optional<CurrentFile> current_;
    bool hasLookedForFile_ = false;
    // The entry being written, kept so that its text reuses one allocation.
    std::string line_;
    std::string buffer_;
    bool bufferNeedsSync_ = false;
    bool flushScheduled_ = false;
    // Durable entries written to the current file and not yet forced to disk; a sync is scheduled for them.
    bool writtenNeedsSync_ = false;
    bool syncScheduled_ = false;
};

}  // namespace velk::logger
