#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"

namespace platform {

// A text file kept with a report.
struct ErrorAttachment {
    std::string fileName;
    std::string text;
};

// The user's answer to "send the crash report?".
enum class CrashReportUserConfirmation { dontSend = 0, send = 1, alwaysSend = 2 };

// What the application decides about crash reports.
class CrashReporterDelegate {
public:
    virtual ~CrashReporterDelegate() = default;
    // Whether crash reports may be kept at all (the consent rule).
    virtual bool shouldProcessErrorReport() = 0;
    // The files kept with a crash report; none when they cannot be made.
    virtual std::optional<std::vector<ErrorAttachment>> attachmentsWithCrashes() = 0;
};

// The crash- and error-report service. Nothing is uploaded: reports are kept on disk.
//
//   <reports>/pending/<pid>.crash   one per running process, opened at installation and written by the signal
//                                   handler; locked (flock) while its process lives
//   <reports>/outbox/<name>/        a kept report: "crash.txt" or "error.txt", and its attachments
//   <reports>/always-send           present once the user chose "Always send"
//
// The signal handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, on an alternate stack) writes the signal, the
// time and a backtrace with async-signal-safe calls only, then re-raises with the default action. At the next
// start processPendingReports() lets the delegate decide, then the user through the confirmation handler.
// Thread-safe.
class CrashReporter {
public:
    // Over "Reports" in the application group's container; null when there is no container.
    static std::shared_ptr<CrashReporter> shared();
    explicit CrashReporter(std::filesystem::path reportsFolder);

    std::filesystem::path pendingFolder() const { return reportsFolder_ / "pending"; }
    std::filesystem::path outboxFolder() const { return reportsFolder_ / "outbox"; }

    void setDelegate(std::weak_ptr<CrashReporterDelegate> delegate);
    // Asked when crash reports wait for the user; answers true when it took the question over (it answers with
    // notifyWithUserConfirmation). Without a handler the reports wait for the next start.
    void setUserConfirmationHandler(std::function<bool()> handler);

    // Opens this process's pending file and installs the handlers (once per process; the file of the reporter
    // installed last is the one written). A second call on the same reporter does nothing.
    [[nodiscard]] bool installSignalHandlers();

    // Decides about the crash reports of earlier processes; answers how many were found. Files of processes
    // still running are left alone, empty ones (processes that ended normally) removed.
    std::size_t processPendingReports();
    // The user's answer for the reports waiting on it.
    void notifyWithUserConfirmation(CrashReportUserConfirmation answer);

    // Keeps an error report with its attachments; false when it cannot be written.
    [[nodiscard]] bool trackError(const Error& error, const std::vector<ErrorAttachment>& attachments);

    // Files the crash handler forces to disk before it writes its report (the open log file), so that what they
    // hold survives a crash followed by a power failure. A few at a time; a file past that is not synced. Give
    // the descriptor back before closing it.
    static void syncBeforeCrashReport(int fd);
    static void stopSyncingBeforeCrashReport(int fd);

private:
    void keep(const std::vector<std::filesystem::path>& reports);
    void discard(const std::vector<std::filesystem::path>& reports);
    std::optional<std::filesystem::path> newOutboxFolder(const std::string& kind);

    const std::filesystem::path reportsFolder_;
    std::mutex mutex_;  // guards the four fields below
    bool installed_ = false;
    std::weak_ptr<CrashReporterDelegate> delegate_;
    std::function<bool()> confirmationHandler_;
    std::vector<std::filesystem::path> awaitingUser_;
};

}  // namespace platform
