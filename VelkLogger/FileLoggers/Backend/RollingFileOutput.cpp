/*
 * Entries reach logMessage on the writer queue, become text in line_, gather in buffer_ and go to
 * the file through writeBuffered, at the end of the batch or sooner when the buffer or the file is
 * full. The setters, rollLogFile and currentLogFilePath pass through the same queue, so the
 * members they share need no lock. What must reach the disk collects in pendingSyncs_, and one
 * timer hands the whole set to the background. roll leaves current_ empty, and ensureCurrentFile
 * fills it when a file is next needed.
 */
#include "VelkLogger/FileLoggers/Backend/RollingFileOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    // O_NONBLOCK keeps open() from hanging on a FIFO that has no reader; the flag is dropped again
    // once the file is known to be regular.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info {};
    // The type is checked on the descriptor, not the path, so the file checked is the one written
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return fd;
}

}  // namespace

RollingFileOutput::OpenFile::OpenFile(int fd) : fd_(fd) {
    platform::CrashReporter::syncBeforeCrashReport(fd_);
}

RollingFileOutput::OpenFile::~OpenFile() {
    // This comes before the close: afterwards the number could belong to another file, which the
    // crash handler would then sync.
    platform::CrashReporter::stopSyncingBeforeCrashReport(fd_);
    ::close(fd_);
}

RollingFileOutput::DiskSync RollingFileOutput::systemDiskSync() {
    return DiskSync{[](int fd) { ::fdatasync(fd); }, [](int fd) { ::fsync(fd); }};
}

RollingFileOutput::RollingFileOutput(std::shared_ptr<LogFileManagerDefault> manager,
                                     std::shared_ptr<LogWriterQueue> writerQueue, const platform::Clock& clock,
                                     DiskSync diskSync)
    : manager_(std::move(manager)), writerQueue_(std::move(writerQueue)), clock_(clock),
      diskSync_(std::move(diskSync)) {}

RollingFileOutput::~RollingFileOutput() {
    // Pending work holds this object, so every entry handed over has been written by now; the sync scheduled for
    // what waits no longer runs, so it runs here.
    forceToDisk(diskSync_, pendingSyncs_, manager_->logsDirectory());
}

void RollingFileOutput::setRollingFrequency(double seconds) {
    // Capturing by reference works because sync() returns only after the work has run. Entries
    // queued earlier are still judged by the old value.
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
    // With a frequency of 86400, a file made 86400 seconds ago is too old and one made 86399
    // seconds ago is not.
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
    // An empty text ends here, before a file is looked for, so it never creates one.
    if (text.empty()) return;
    if (text.back() != '\n') text.push_back('\n');

    // Age is checked before the entry is buffered, so the entry that finds the file too old goes
    // into the next file.
    if (current_ && tooOld(current_->creationDate)) roll();
    if (!ensureCurrentFile()) return;

    buffer_.append(text);
    current_->size += text.size();
    bufferNeedsSync_ = bufferNeedsSync_ || message.durable;

    // size counts buffered bytes too, so no fstat is needed. The entry that crosses the limit
    // stays whole in this file: with a maximum of 1048576, 1048500 bytes plus an entry of 100 make
    // 1048600, and then the file rolls.
    if (current_->size >= maximumFileSize_) {
        roll();
        return;
    }
    if (buffer_.size() >= kWriteThreshold) writeBuffered();
    // One flush is registered per batch, however many entries it holds. The callback must clear
    // the flag, or later batches would register none; its shared pointer keeps this object alive
    // until the bytes are written.
    if (!flushScheduled_) {
        flushScheduled_ = true;
        writerQueue_->atEndOfBatch([self = shared_from_this()] {
            self->flushScheduled_ = false;
            self->writeBuffered();
        });
    }
}

// Must run before current_ changes, since the buffered bytes belong to that file.
void RollingFileOutput::writeBuffered() {
    if (current_ && !buffer_.empty()) {
        platform::writeAll(current_->file->fd(), buffer_.data(), buffer_.size());
        if (bufferNeedsSync_) syncLater(current_->file);
    }
    buffer_.clear();
    bufferNeedsSync_ = false;
}

void RollingFileOutput::syncLater(const std::shared_ptr<const OpenFile>& file) {
    auto& files = pendingSyncs_.files;
    // One sync covers all that was written to the file before it, so a file already waiting is not
    // added twice.
    if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    scheduleSyncs();
}

void RollingFileOutput::syncFolderLater() {
    pendingSyncs_.folder = true;
    scheduleSyncs();
}

void RollingFileOutput::scheduleSyncs() {
    // Later requests join the timer already set and do not extend it: requests at 0 and 200 ms are
    // both served at about 250 ms.
    if (syncScheduled_) return;
    syncScheduled_ = true;
    // A strong pointer would keep the output alive until the timer fires; with a weak one it can
    // go earlier, and its destructor does the syncs.
    std::weak_ptr<RollingFileOutput> weakSelf = weak_from_this();
    writerQueue_->asyncAfter(kSyncDelay, [weakSelf] {
        if (const auto self = weakSelf.lock()) {
            self->syncScheduled_ = false;
            self->startSyncs();
        }
    });
}

// Static, with all it needs passed in, because in the background it can overlap a batch that
// changes the members.
void RollingFileOutput::forceToDisk(const DiskSync& diskSync, const PendingSyncs& syncs, const fs::path& folder) {
    for (const auto& file : syncs.files) diskSync.file(file->fd());
    if (!syncs.folder) return;
    const platform::FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory) diskSync.folder(directory.get());
}

void RollingFileOutput::startSyncs() {
    // synchronize() may have taken the set while the timer was running.
    if (pendingSyncs_.empty()) return;
    // The files stay open until their sync is done: a rolled file is given up only then.
    writerQueue_->inBackground([syncs = std::exchange(pendingSyncs_, {}), diskSync = diskSync_,
                                folder = manager_->logsDirectory()] { forceToDisk(diskSync, syncs, folder); });
}

void RollingFileOutput::synchronize() {
    writeBuffered();
    auto syncs = std::exchange(pendingSyncs_, {});
    // The current file is synced even without a durable entry; the search avoids a second sync
    // when writeBuffered() has just added it.
    if (current_ && std::find(syncs.files.begin(), syncs.files.end(), current_->file) == syncs.files.end()) {
        syncs.files.push_back(current_->file);
    }
    forceToDisk(diskSync_, syncs, manager_->logsDirectory());
}

void RollingFileOutput::roll() {
    writeBuffered();
    if (!current_) return;
    // The archived mark keeps reusableMostRecentFile() from continuing this file in a later run.
    logfile::setArchived(current_->path);
    // Its contents reach the disk before it is closed, in the background.
    syncLater(current_->file);
    current_.reset();
}

bool RollingFileOutput::ensureCurrentFile() {
    if (current_) return true;
    if (!hasLookedForFile_) {
        // Set before the search, so existing files are considered once per object; after a roll or
        // a failed opening the next attempt goes straight to a new file.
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
            // The listing may be out of date by now, so the size comes from the open descriptor,
            // with the listed size as fallback.
            const auto size = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : mostRecent.fileSize;
            return CurrentFile{mostRecent.filePath, std::make_shared<const OpenFile>(fd), mostRecent.creationDate,
                               size};
        }
    }
    // Reached when the file may not be continued and also when it could not be opened.
    logfile::setArchived(mostRecent.filePath);
    return std::nullopt;
}

// Call only from inside the writer, as atEndOfBatch() requires. On false, logMessage drops its
// entry and the next one tries again.
bool RollingFileOutput::startNewFile() {
    const auto now = clock_.now();
    const auto path = manager_->createNewLogFile(now);
    if (!path) return false;
    const int fd = openForAppending(*path);
    if (fd < 0) return false;
    current_ = CurrentFile{*path, std::make_shared<const OpenFile>(fd), now, 0};
    // Its name reaches the disk with the folder's next sync.
    syncFolderLater();
    // Older files are trimmed once this batch's entries are written.
    writerQueue_->atEndOfBatch([manager = manager_, path = *path] { manager->deleteOldLogFiles(path); });
    return true;
}

void RollingFileOutput::rollLogFile(std::function<void()> completion) {
    writerQueue_->async([self = shared_from_this(), completion = std::move(completion)] {
        // With no file open roll() does nothing, and the completion still runs.
        self->roll();
        if (completion) completion();
    });
}

void RollingFileOutput::openAhead() {
    writerQueue_->asyncPromptly([self = shared_from_this()] {
        (void)self->ensureCurrentFile();
        // A line made now sets up what the formatter loads at its first use (the time zone of the time stamps).
        if (self->formatter_) {
            self->formatter_->appendFormatted(LogMessage{{}, LogSeverity::info, self->clock_.now(), false}, self->line_);
            self->line_.clear();
        }
    });
}

std::optional<fs::path> RollingFileOutput::currentLogFilePath() {
    std::optional<fs::path> path;
    writerQueue_->sync([&] {
        // The path is copied inside the writer, since current_ may change as soon as sync()
        // returns.
        if (ensureCurrentFile()) path = current_->path;
    });
    return path;
}

}  // namespace velk::logger
