#include "VelkLogger/FileLoggers/Backend/RollingFileOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "Platform/CrashReporter.h"
#include "Platform/Paths.h"
#include "VelkLogger/FileLoggers/Backend/LogFileAttributes.h"

namespace velk::logger {

namespace fs = std::filesystem;

namespace {

// Buffered entries are written at the end of each batch, or sooner once this much has gathered.
constexpr std::size_t kWriteThreshold = 64 * 1024;

// Opens an existing log file for appending; only a regular file is accepted (never a link or a FIFO).
int openForAppending(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return fd;
}

}  // namespace

RollingFileOutput::RollingFileOutput(std::shared_ptr<LogFileManagerDefault> manager,
                                     std::shared_ptr<LogWriterQueue> writerQueue, const platform::Clock& clock)
    : manager_(std::move(manager)), writerQueue_(std::move(writerQueue)), clock_(clock) {}

RollingFileOutput::~RollingFileOutput() {
    // Pending work holds this object, so every entry handed over has been written by now.
    closeCurrentFile();
}

void RollingFileOutput::setRollingFrequency(double seconds) {
    writerQueue_->sync([&] { rollingFrequency_ = seconds; });
}

void RollingFileOutput::setDoNotReuseLogFiles(bool doNotReuse) {
    writerQueue_->sync([&] { doNotReuseLogFiles_ = doNotReuse; });
}

void RollingFileOutput::setMaximumFileSize(std::uint64_t bytes) {
    writerQueue_->sync([&] { maximumFileSize_ = bytes; });
}

void RollingFileOutput::setLogFormatter(std::shared_ptr<const LogMessageFormatter> formatter) {
    writerQueue_->sync([&] { formatter_ = std::move(formatter); });
}

bool RollingFileOutput::tooOld(platform::Date creationDate) const {
    return rollingFrequency_ > 0 && clock_.now().timeIntervalSince(creationDate) >= rollingFrequency_;
}

void RollingFileOutput::logMessage(const LogMessage& message) {
    std::string& text = line_;
    text.clear();
    if (formatter_) {
        formatter_->appendFormatted(message, text);
    } else {
        text.append(message.text);
    }
    if (text.empty()) return;
    if (text.back() != '\n') text.push_back('\n');

    if (current_ && tooOld(current_->creationDate)) roll();
    if (!ensureCurrentFile()) return;

    buffer_.append(text);
    current_->size += text.size();
    bufferNeedsSync_ = bufferNeedsSync_ || message.durable;

    if (current_->size >= maximumFileSize_) {
        roll();
        return;
    }
    if (buffer_.size() >= kWriteThreshold) writeBuffered();
    if (!flushScheduled_) {
        flushScheduled_ = true;
        writerQueue_->atEndOfBatch([self = shared_from_this()] {
            self->flushScheduled_ = false;
            self->writeBuffered();
        });
    }
}

void RollingFileOutput::writeBuffered() {
    if (current_ && current_->fd >= 0 && !buffer_.empty()) {
        platform::writeAll(current_->fd, buffer_.data(), buffer_.size());
        writtenNeedsSync_ = writtenNeedsSync_ || bufferNeedsSync_;
    }
    buffer_.clear();
    bufferNeedsSync_ = false;
    if (writtenNeedsSync_ && !syncScheduled_) {
        syncScheduled_ = true;
        std::weak_ptr<RollingFileOutput> weakSelf = weak_from_this();
        writerQueue_->asyncAfter(kSyncDelay, [weakSelf] {
            if (const auto self = weakSelf.lock()) {
                self->syncScheduled_ = false;
                self->syncDurableEntries();
            }
        });
    }
}

void RollingFileOutput::syncDurableEntries() {
    if (writtenNeedsSync_ && current_ && current_->fd >= 0) ::fdatasync(current_->fd);
    writtenNeedsSync_ = false;
}

void RollingFileOutput::synchronize() {
    writeBuffered();
    if (current_ && current_->fd >= 0) ::fdatasync(current_->fd);
    writtenNeedsSync_ = false;
}

void RollingFileOutput::roll() {
    writeBuffered();
    if (!current_) return;
    logfile::setArchived(current_->path);
    closeCurrentFile();
}

void RollingFileOutput::closeCurrentFile() {
    if (current_ && current_->fd >= 0) {
        syncDurableEntries();
        platform::CrashReporter::stopSyncingBeforeCrashReport(current_->fd);
        ::close(current_->fd);
    }
    current_.reset();
}

bool RollingFileOutput::ensureCurrentFile() {
    if (current_) return true;
    if (!hasLookedForFile_) {
        hasLookedForFile_ = true;
        if (auto reused = reusableMostRecentFile()) {
            current_ = std::move(reused);
            return true;
        }
    }
    return startNewFile();
}

std::optional<RollingFileOutput::CurrentFile> RollingFileOutput::reusableMostRecentFile() {
    const auto files = manager_->sortedLogFileInfos();
    if (files.empty()) return std::nullopt;
    const auto& mostRecent = files.front();
    const bool reusable = !doNotReuseLogFiles_ && !mostRecent.isArchived && mostRecent.fileSize < maximumFileSize_ &&
                          !tooOld(mostRecent.creationDate);
    if (reusable) {
        const int fd = openForAppending(mostRecent.filePath);
        if (fd >= 0) {
            struct stat info {};
            const auto size = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : mostRecent.fileSize;
            platform::CrashReporter::syncBeforeCrashReport(fd);
            return CurrentFile{mostRecent.filePath, fd, mostRecent.creationDate, size};
        }
    }
    logfile::setArchived(mostRecent.filePath);
    return std::nullopt;
}

bool RollingFileOutput::startNewFile() {
    const auto now = clock_.now();
    const auto path = manager_->createNewLogFile(now);
    if (!path) return false;
    const int fd = openForAppending(*path);
    if (fd < 0) return false;
    platform::CrashReporter::syncBeforeCrashReport(fd);
    current_ = CurrentFile{*path, fd, now, 0};
    // Older files are trimmed once this batch's entries are written.
    writerQueue_->atEndOfBatch([manager = manager_, path = *path] { manager->deleteOldLogFiles(path); });
    return true;
}

void RollingFileOutput::rollLogFile(std::function<void()> completion) {
    writerQueue_->async([self = shared_from_this(), completion = std::move(completion)] {
        self->roll();
        if (completion) completion();
    });
}

void RollingFileOutput::openAhead() {
    writerQueue_->async([self = shared_from_this()] { (void)self->ensureCurrentFile(); });
}

std::optional<fs::path> RollingFileOutput::currentLogFilePath() {
    std::optional<fs::path> path;
    writerQueue_->sync([&] {
        if (ensureCurrentFile()) path = current_->path;
    });
    return path;
}

}  // namespace velk::logger
