/*
 * Names, lists, creates and prunes the log files of one folder. Nothing about the files is
 * remembered between calls: each listing scans the folder anew, filters by name and reads size,
 * date and archived mark from the file. Sorting, the path lists and deletion build on that scan,
 * so only files that isLogFile accepts can be deleted. A subclass that changes newLogFileName must
 * keep isLogFile in step, or its files are neither listed nor pruned.
 */
#include "VelkLogger/FileLoggers/Backend/LogFileManagerDefault.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "Platform/AppMetadata.h"
#include "Platform/Paths.h"
#include "VelkLogger/FileLoggers/Backend/LogFileAttributes.h"

namespace velk::logger {

namespace fs = std::filesystem;

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
    // Without the length check the subtraction would wrap around for a short text and substr would
    // throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string LogFileManagerDefault::applicationName() {
    auto name = platform::AppMetadata::bundleIdentifier();
    if (name.empty()) name = program_invocation_short_name;
    return name;
}

LogFileManagerDefault::LogFileManagerDefault()
    : LogFileManagerDefault(platform::quarnelDataDirectory() / "Logs" / program_invocation_short_name) {}

LogFileManagerDefault::LogFileManagerDefault(fs::path logsDirectory) : logsDirectory_(std::move(logsDirectory)) {}

std::string LogFileManagerDefault::newLogFileName(platform::Date now) const {
    return applicationName() + " " + platform::formatLogFileNameTimestamp(now) + ".log";
}

bool LogFileManagerDefault::isLogFile(const std::string& fileName) const {
    // The space ends the application's name, so "app" does not claim "app2 x.log".
    const auto prefix = applicationName() + " ";
    return fileName.size() > prefix.size() && fileName.compare(0, prefix.size(), prefix) == 0 &&
           endsWith(fileName, ".log");
}

std::vector<LogFileInfo> LogFileManagerDefault::unsortedLogFileInfos() const {
    std::vector<LogFileInfo> infos;
    std::error_code error;
    // With the error-code forms a missing folder gives an empty list, and a failed step ends the
    // scan with what was found so far, without throwing.
    for (fs::directory_iterator it(logsDirectory_, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (!isLogFile(name)) continue;
        std::error_code statusError;
        if (!it->is_regular_file(statusError)) continue;
        LogFileInfo info;
        info.filePath = it->path();
        info.fileName = name;
        info.fileSize = static_cast<std::uint64_t>(it->file_size(statusError));
        info.creationDate = logfile::creationDate(info.filePath);
        info.isArchived = logfile::isArchived(info.filePath);
        infos.push_back(std::move(info));
    }
    return infos;
}

std::vector<LogFileInfo> LogFileManagerDefault::sortedLogFileInfos() const {
    auto infos = unsortedLogFileInfos();
    std::sort(infos.begin(), infos.end(), [](const LogFileInfo& a, const LogFileInfo& b) {
        // Names are unique within the folder, so breaking ties by name makes the order independent
        // of the scan's.
        if (a.creationDate != b.creationDate) return a.creationDate > b.creationDate;
        return a.fileName > b.fileName;
    });
    return infos;
}

std::vector<fs::path> LogFileManagerDefault::unsortedLogFilePaths() const {
    std::vector<fs::path> paths;
    for (auto& info : unsortedLogFileInfos()) paths.push_back(std::move(info.filePath));
    return paths;
}

std::vector<fs::path> LogFileManagerDefault::sortedLogFilePaths() const {
    std::vector<fs::path> paths;
    for (auto& info : sortedLogFileInfos()) paths.push_back(std::move(info.filePath));
    return paths;
}

std::optional<fs::path> LogFileManagerDefault::createNewLogFile(platform::Date now) const {
    if (!platform::createDirectories(logsDirectory_)) return std::nullopt;
    auto path = logsDirectory_ / newLogFileName(now);
    if (!newFileReplacesNamesake()) {
        // Bounded: a thousand files started within one second is not a pattern worth waiting for.
        for (int attempt = 0; attempt < 1000 && ::access(path.c_str(), F_OK) == 0; ++attempt) {
            // The date moves along with the name, so the creation date recorded below matches the
            // name: if the one ending in 250 is taken, both go on to 251.
            now = now.addingTimeInterval(0.001);
            path = logsDirectory_ / newLogFileName(now);
        }
    }
    // Made under a temporary name with its mode and creation date, then renamed over the name: a reader of the
    // folder sees the old file or the whole new one. Nothing here waits for the disk.
    std::string temporaryName = (logsDirectory_ / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp fills in the X's in place, so temporaryName then holds the real name that rename
    // and unlink need. That name does not end in ".log", so the default isLogFile passes over it.
    platform::FileDescriptor file(::mkostemp(temporaryName.data(), O_CLOEXEC));
    if (!file) return std::nullopt;
    // The result is ignored because creationDate can fall back to the file's own times.
    logfile::setCreationDate(file.get(), now);
    // fchmod sets the mode whatever the process's umask is. If a step fails, the temporary file is
    // removed so that none piles up in the folder.
    if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0 || !file.close() ||
        ::rename(temporaryName.c_str(), path.c_str()) != 0) {
        ::unlink(temporaryName.c_str());
        return std::nullopt;
    }
    return path;
}

void LogFileManagerDefault::deleteOldLogFiles(const fs::path& currentFile) const {
    const auto maximum = maximumNumberOfLogFiles();
    std::uint64_t kept = 0;
    std::uint64_t totalSize = 0;
    bool deleting = false;
    for (const auto& info : sortedLogFileInfos()) {
        // The current file is kept even after deleting has begun, and its size counts toward the
        // quota for older files.
        if (info.filePath == currentFile) {
            ++kept;
            totalSize += info.fileSize;
            continue;
        }
        // Once one file does not fit, all older ones go too, even those that would fit. With no
        // maximum and sizes of 1 (current), 12, 10 and 2 MiB, newest first, the total reaches 13;
        // 10 more would make 23, over the 20 MiB quota, so the last two are deleted.
        if (!deleting) {
            const bool withinCount = maximum == 0 || kept < maximum;
            const bool withinQuota = totalSize + info.fileSize <= kLogFilesDiskQuota;
            deleting = !(withinCount && withinQuota);
        }
        if (deleting) {
            std::error_code ignored;
            // A file that cannot be removed does not stop the loop; the next call finds it again
            // in its scan.
            fs::remove(info.filePath, ignored);
            continue;
        }
        ++kept;
        totalSize += info.fileSize;
    }
}

}  // namespace velk::logger
