/*
 * Records crashes in one run and sorts them out in a later one. installSignalHandlers opens and
 * locks a file named after the process id, and the signal handler writes its report there.
 * processPendingReports collects the files that dead processes left behind and, depending on the
 * delegate, the "always-send" marker and the user's answer, drops them or moves them to the
 * outbox. trackError writes to the same outbox directly. The handler shares only atomics with the
 * rest; the reporter's own state is guarded by mutex_, which is released before a delegate or
 * confirmation handler is called.
 */
#include "Platform/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <utility>

#include "Platform/AppMetadata.h"
#include "Platform/Encoding.h"
#include "Platform/Paths.h"
#include "Platform/SystemLog.h"
#include "Platform/NeverDestroyed.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSubsystem = "com.velk.quarnel";
constexpr const char* kCategory = "CrashReporter";
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Written before the handlers go in, read by them only.
std::atomic<int> crashFileDescriptor{-1};
// Stack for the handler on the thread that installs it: after a stack overflow that thread's
// normal stack has no room left to run one.
alignas(16) char alternateStack[64 * 1024];
// Descriptors synced before a report (-1: a free slot); read by the handler, so plain atomics only.
std::atomic<int> filesSyncedBeforeReport[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

// Decimal digits of a non-negative number into buffer; answers the length. Async-signal-safe.
std::size_t formatDecimal(long long value, char* buffer) {
    char digits[24];
    std::size_t count = 0;
    if (value < 0) value = 0;
    // Digits come out last first: 305 is stored as 5, 0, 3 and reversed below. The body runs once
    // even for 0, which gives "0". No terminating null is written.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < sizeof digits);
    for (std::size_t i = 0; i < count; ++i) buffer[i] = digits[count - 1 - i];
    return count;
}

void writeText(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        // write may take only part of the text, so the loop goes on with the rest. An interrupted
        // call is repeated; any other failure, or a write of nothing, gives up rather than spin
        // inside a crash.
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

template <std::size_t N>
void writeLiteral(int fd, const char (&text)[N]) {
    // N counts the literal's terminating null, which must not reach the file.
    writeText(fd, text, N - 1);
}

// labelLength must match the label exactly, as 8 does for "Signal: "; signal 11 then gives the
// line "Signal: 11".
void writeNumberLine(int fd, const char* label, std::size_t labelLength, long long value) {
    char number[24];
    writeText(fd, label, labelLength);
    writeText(fd, number, formatDecimal(value, number));
    writeLiteral(fd, "\n");
}

// Runs in a process that is already broken, so it keeps to preopened descriptors, stack buffers
// and atomics, and takes no lock. The registered files are synced first, so that their data is on
// its way to disk even if writing the report fails.
extern "C" void handleCrashSignal(int signalNumber) {
    for (auto& file : filesSyncedBeforeReport) {
        if (const int synced = file.load(); synced >= 0) ::fdatasync(synced);
    }
    const int fd = crashFileDescriptor.load();
    if (fd >= 0) {
        writeNumberLine(fd, "Signal: ", 8, signalNumber);
        writeNumberLine(fd, "Time: ", 6, static_cast<long long>(::time(nullptr)));
        writeLiteral(fd, "Backtrace:\n");
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::fsync(fd);
    }
    // The default action ends the process (and leaves a core where the system keeps them).
    struct sigaction defaultAction {};
    // The signal stays blocked while its handler runs, so the raise below takes effect once the
    // handler returns, and by then the default action is in place.
    defaultAction.sa_handler = SIG_DFL;
    ::sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    ::raise(signalNumber);
}

// Tells a running process's file from a dead one's: the owner holds an flock for as long as it
// lives, and the kernel drops it when the process ends, however it ends.
bool isLockedByLiveProcess(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return true;  // cannot tell: leave it
    // Taking the lock proves that no one holds it; closing the descriptor gives it back.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

}  // namespace

// Decided once, at the first call: if there is no application group container then, the answer
// stays null for the whole run, so callers must check it.
std::shared_ptr<CrashReporter> CrashReporter::shared() {
    static const auto& reporter = neverDestroyed([]() -> std::shared_ptr<CrashReporter> {
        const auto container = AppGroup::containerUrl(AppMetadata::applicationGroup());
        if (!container) return nullptr;
        return std::make_shared<CrashReporter>(*container / "Reports");
    }());
    return reporter;
}

void CrashReporter::syncBeforeCrashReport(int fd) {
    if (fd < 0) return;
    for (auto& file : filesSyncedBeforeReport) {
        int free = -1;
        // Claims a free slot in one atomic step, so two threads cannot take the same one. When all
        // slots are in use, the descriptor is not added.
        if (file.compare_exchange_strong(free, fd)) return;
    }
}

// Call this before closing the descriptor; otherwise the handler could sync an unrelated file that
// has been given the same number. A descriptor registered twice holds two slots, and each call
// frees one.
void CrashReporter::stopSyncingBeforeCrashReport(int fd) {
    if (fd < 0) return;
    for (auto& file : filesSyncedBeforeReport) {
        int expected = fd;
        if (file.compare_exchange_strong(expected, -1)) return;
    }
}

CrashReporter::CrashReporter(fs::path reportsFolder) : reportsFolder_(std::move(reportsFolder)) {}

void CrashReporter::setDelegate(std::weak_ptr<CrashReporterDelegate> delegate) {
    std::lock_guard guard(mutex_);
    delegate_ = std::move(delegate);
}

void CrashReporter::setUserConfirmationHandler(std::function<bool()> handler) {
    std::lock_guard guard(mutex_);
    confirmationHandler_ = std::move(handler);
}

bool CrashReporter::installSignalHandlers() {
    std::lock_guard guard(mutex_);
    if (installed_) return true;
    if (!createDirectories(pendingFolder())) {
        SystemLog::write(SystemLog::Priority::error, kSubsystem, kCategory, "Cannot make the crash report folder");
        return false;
    }
    const fs::path file = pendingFolder() / (std::to_string(::getpid()) + ".crash");
    // The descriptor stays open after this call: the handler writes to it, and the lock on it
    // tells other processes that this file is in use.
    const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0) ::close(fd);
        SystemLog::write(SystemLog::Priority::error, kSubsystem, kCategory, "Cannot open the crash report file");
        return false;
    }
    // The handlers write to the file of the reporter installed last.
    if (const int previous = crashFileDescriptor.exchange(fd); previous >= 0) ::close(previous);
    static std::once_flag handlersInstalled;
    // Signal actions belong to the process, not to a reporter, so a second reporter only swaps the
    // descriptor above.
    std::call_once(handlersInstalled, [] {
        // The first backtrace loads the unwinder, which must not happen inside the handler.
        void* frames[4];
        (void)::backtrace(frames, 4);
        stack_t stack{};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof alternateStack;
        (void)::sigaltstack(&stack, nullptr);
        struct sigaction action {};
        action.sa_handler = handleCrashSignal;
        action.sa_flags = SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        for (const int signalNumber : kSignals) (void)::sigaction(signalNumber, &action, nullptr);
    });
    installed_ = true;
    return true;
}

// Answers how many reports were found, whether they were dropped, kept or left waiting for the
// user. Empty files are removed without being counted.
std::size_t CrashReporter::processPendingReports() {
    std::vector<fs::path> found;
    std::error_code error;
    const std::string own = std::to_string(::getpid()) + ".crash";
    // If the folder cannot be opened, error is set and the loop has nothing to visit, so the
    // answer is 0.
    for (const auto& entry : fs::directory_iterator(pendingFolder(), error)) {
        if (!entry.is_regular_file(error) || entry.path().extension() != ".crash") continue;
        if (entry.path().filename() == own || isLockedByLiveProcess(entry.path())) continue;
        // On failure file_size answers the largest possible value, not 0, so a file of unknown
        // size is never removed as empty.
        if (entry.file_size(error) == 0) {
            fs::remove(entry.path(), error);  // that process ended normally
            continue;
        }
        found.push_back(entry.path());
    }
    if (found.empty()) return 0;

    std::shared_ptr<CrashReporterDelegate> delegate;
    std::function<bool()> handler;
    {
        std::lock_guard guard(mutex_);
        delegate = delegate_.lock();
        handler = confirmationHandler_;
    }
    // Without a live delegate the reports are deleted, so setDelegate has to come before this
    // call.
    if (!delegate || !delegate->shouldProcessErrorReport()) {
        discard(found);
        return found.size();
    }
    if (fs::exists(reportsFolder_ / "always-send", error)) {
        keep(found);
        return found.size();
    }
    {
        std::lock_guard guard(mutex_);
        // Queued before the handler runs, because an answer given from inside it would otherwise
        // find nothing to act on. The files stay in the pending folder until then.
        awaitingUser_.insert(awaitingUser_.end(), found.begin(), found.end());
    }
    if (handler) (void)handler();  // answers through notifyWithUserConfirmation, now or later
    return found.size();
}

void CrashReporter::notifyWithUserConfirmation(CrashReportUserConfirmation answer) {
    std::vector<fs::path> reports;
    {
        std::lock_guard guard(mutex_);
        // Takes the whole list under the lock, so a second answer finds it empty and cannot handle
        // the same reports again.
        reports.swap(awaitingUser_);
    }
    if (answer == CrashReportUserConfirmation::dontSend) {
        discard(reports);
        return;
    }
    // Only the marker's existence counts, so it is empty. If it cannot be written, these reports
    // are still kept, and the user is asked again next time.
    if (answer == CrashReportUserConfirmation::alwaysSend &&
        !writeFileAtomically(reportsFolder_ / "always-send", Bytes())) {
        SystemLog::write(SystemLog::Priority::error, kSubsystem, kCategory, "Cannot remember to always keep reports");
    }
    keep(reports);
}

std::optional<fs::path> CrashReporter::newOutboxFolder(const std::string& kind) {
    const fs::path folder = outboxFolder() / (kind + "-" + Uuid().uuidString());
    if (!createDirectories(folder)) return std::nullopt;
    return folder;
}

// Copies each report into an outbox folder of its own and removes the original only after
// crash.txt is written. A report that fails stays in the pending folder for a later run, and the
// others still go ahead.
void CrashReporter::keep(const std::vector<fs::path>& reports) {
    std::shared_ptr<CrashReporterDelegate> delegate;
    {
        std::lock_guard guard(mutex_);
        delegate = delegate_.lock();
    }
    for (const auto& report : reports) {
        const auto contents = readFile(report);
        const auto folder = newOutboxFolder("crash");
        if (!contents || !folder || !writeFileAtomically(*folder / "crash.txt", *contents)) {
            SystemLog::write(SystemLog::Priority::error, kSubsystem, kCategory, "Cannot keep a crash report");
            continue;
        }
        // Asked for once per report. An attachment that cannot be written does not hold the report
        // back.
        if (auto attachments = delegate ? delegate->attachmentsWithCrashes() : std::nullopt) {
            for (const auto& attachment : *attachments) {
                (void)writeFileAtomically(*folder / attachment.fileName, bytesFromString(attachment.text));
            }
        }
        std::error_code error;
        fs::remove(report, error);
    }
}

void CrashReporter::discard(const std::vector<fs::path>& reports) {
    for (const auto& report : reports) {
        std::error_code error;
        fs::remove(report, error);
    }
}

bool CrashReporter::trackError(const Error& error, const std::vector<ErrorAttachment>& attachments) {
    const auto folder = newOutboxFolder("error");
    if (!folder) return false;
    const std::string summary = "Domain: " + error.domain() + "\nCode: " + std::to_string(error.code()) + "\n";
    bool written = writeFileAtomically(*folder / "error.txt", bytesFromString(summary));
    for (const auto& attachment : attachments) {
        // After the first failure the remaining attachments are skipped and the answer is false;
        // what was already written stays in the folder.
        written = written && writeFileAtomically(*folder / attachment.fileName, bytesFromString(attachment.text));
    }
    return written;
}

}  // namespace platform
