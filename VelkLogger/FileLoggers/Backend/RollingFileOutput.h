#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
// sync for every durable entry written meanwhile; a rolled file is forced to disk before it is closed, and the
// folder once a new file is in it, with the same delay, so that the syncs of a burst of rolls are shared too. These
// syncs run in the writer queue's background, never in a batch, so no caller waits for one. synchronize() and
// the destructor sync at once whatever waits, and the crash handler syncs the open files before it writes its
// report.
class RollingFileOutput : public LogOutput, public std::enable_shared_from_this<RollingFileOutput> {
public:
    // How a file or the folder is forced to disk (tests count the calls). Runs on the writer queue's thread.
    struct DiskSync {
        std::function<void(int fd)> file;
        std::function<void(int fd)> folder;
    };
    // fdatasync for a file, fsync for the folder.
    static DiskSync systemDiskSync();

    static constexpr std::uint64_t kDefaultMaximumFileSize = 1024 * 1024;
    static constexpr double kDefaultRollingFrequency = 24 * 60 * 60;
    // How long a written durable entry may wait for its sync: at most this many syncs a second come from a burst.
    static constexpr std::chrono::milliseconds kSyncDelay{250};

    RollingFileOutput(std::shared_ptr<LogFileManagerDefault> manager, std::shared_ptr<LogWriterQueue> writerQueue,
                      const platform::Clock& clock, DiskSync diskSync = systemDiskSync());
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
    // Returns at once; the writer opens (or creates) the current file now instead of at the first entry, without
    // waiting for entries to gather, so that the first entry logged, a synchronous one too, does not wait for the
    // folder to be looked through nor for the formatter's first set-up.
    void openAhead();

private:
    // An open log file; closed when the last of its holders (the current file, a sync waiting for it) lets go.
    class OpenFile {
    public:
        explicit OpenFile(int fd);
        ~OpenFile();
        OpenFile(const OpenFile&) = delete;
        OpenFile& operator=(const OpenFile&) = delete;
        int fd() const { return fd_; }

    private:
        const int fd_;
    };

    struct CurrentFile {
        std::filesystem::path path;
        std::shared_ptr<const OpenFile> file;
        platform::Date creationDate;
        std::uint64_t size = 0;
    };

    // What waits to be forced to disk.
    struct PendingSyncs {
        std::vector<std::shared_ptr<const OpenFile>> files;
        bool folder = false;
        bool empty() const { return files.empty() && !folder; }
    };

    // Writer queue only, from here on.
    bool ensureCurrentFile();
    std::optional<CurrentFile> reusableMostRecentFile();
    bool startNewFile();
    void writeBuffered();
    // The file waits for a sync (kSyncDelay from the first of what waits).
    void syncLater(const std::shared_ptr<const OpenFile>& file);
    void syncFolderLater();
    void scheduleSyncs();
    // Hands what waits to the background.
    void startSyncs();
    static void forceToDisk(const DiskSync& diskSync, const PendingSyncs& syncs, const std::filesystem::path& folder);
    void roll();
    bool tooOld(platform::Date creationDate) const;

    const std::shared_ptr<LogFileManagerDefault> manager_;
    const std::shared_ptr<LogWriterQueue> writerQueue_;
    const platform::Clock& clock_;
    const DiskSync diskSync_;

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
    PendingSyncs pendingSyncs_;
    bool syncScheduled_ = false;
};

}  // namespace velk::logger
