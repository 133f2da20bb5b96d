#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.h"

namespace velk::logger {

struct LogFileInfo {
    std::filesystem::path filePath;
    std::string fileName;
    platform::Date creationDate;
    std::uint64_t fileSize = 0;
    bool isArchived = false;
};

// Knows the log folder, and names, lists, creates and deletes the log files in it.
//
// New files are named "<application> <yyyy-MM-dd--HH-mm-ss-SSS in UTC>.log"; a file is a log file when
// its name begins with "<application> " and ends with ".log". The application is the bundle identifier
// (the process name when there is none).
class LogFileManagerDefault {
public:
    // Together the newest log files may use this much; older ones are deleted.
    static constexpr std::uint64_t kLogFilesDiskQuota = 20 * 1024 * 1024;

    // The default folder: "Logs/<process name>" in our data folder.
    LogFileManagerDefault();
    explicit LogFileManagerDefault(std::filesystem::path logsDirectory);
    virtual ~LogFileManagerDefault() = default;

    const std::filesystem::path& logsDirectory() const { return logsDirectory_; }

    // 0 keeps any number (the disk quota still applies).
    std::uint64_t maximumNumberOfLogFiles() const { return maximumNumberOfLogFiles_.load(); }
    void setMaximumNumberOfLogFiles(std::uint64_t count) { maximumNumberOfLogFiles_.store(count); }

    // The name for a file started at `now`.
    virtual std::string newLogFileName(platform::Date now) const;
    virtual bool isLogFile(const std::string& fileName) const;

    std::vector<LogFileInfo> unsortedLogFileInfos() const;
    // Newest first by creation date.
    std::vector<LogFileInfo> sortedLogFileInfos() const;
    std::vector<std::filesystem::path> unsortedLogFilePaths() const;
    std::vector<std::filesystem::path> sortedLogFilePaths() const;

    // Starts an empty log file, replacing any file of its name in one atomic step, and records `now` as
    // its creation date. Makes the folder (mode 0700) when it is missing. The file has mode 0600. Does not wait
    // for the disk: the new name is durable once the caller has synced the folder.
    std::optional<std::filesystem::path> createNewLogFile(platform::Date now) const;

    // Keeps the newest log files up to the maximum number and the disk quota, and deletes the others;
    // `currentFile` is always kept.
    void deleteOldLogFiles(const std::filesystem::path& currentFile) const;

    static std::string applicationName();

protected:
    // A manager whose new files always take the same name answers true: a new file then replaces the
    // old one. Otherwise a name that is taken (two files started within one millisecond) moves on to the
    // next millisecond, so no log file is lost.
    virtual bool newFileReplacesNamesake() const { return false; }

private:
    std::filesystem::path logsDirectory_;
    std::atomic<std::uint64_t> maximumNumberOfLogFiles_{1};
};

}  // namespace velk::logger
