#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace quarnel {

// Measures how long the main thread's event loop stays away: a precise timer fires every tick and records how late
// each firing comes, keeping the longest lateness. A stall of the main thread (a blocking call, a long work item)
// delays the next firing by about its own length. Tests switch it on; the application makes one when the
// environment variable QUARNEL_STALL_REPORT names a file, and appends to that file one line per stall of at least
// kReportedStall: "<steady clock at its end, ms> <stall, ms>" (the steady clock is CLOCK_MONOTONIC, which a test
// process reads too), so a test can take the longest stall of any stretch of time. Lives on the main thread.
class MainThreadStallWatchdog final : public QObject {
public:
    static constexpr const char* kReportVariable = "QUARNEL_STALL_REPORT";
    static constexpr std::chrono::milliseconds kTick{10};
    static constexpr std::chrono::milliseconds kReportedStall{20};

    // Starts measuring at once; with a report, opens (and truncates) the file now.
    explicit MainThreadStallWatchdog(std::optional<std::filesystem::path> report = std::nullopt);
    ~MainThreadStallWatchdog() override;
    MainThreadStallWatchdog(const MainThreadStallWatchdog&) = delete;
    MainThreadStallWatchdog& operator=(const MainThreadStallWatchdog&) = delete;

    // The one the environment asks for, or none.
    static std::unique_ptr<MainThreadStallWatchdog> fromEnvironment();

    // The longest time the loop came back later than a tick asked, so far.
    std::chrono::milliseconds longestStall() const { return longest_; }

private:
    void tick();
    void appendToReport(std::chrono::milliseconds stall) const;

    QTimer timer_;
    QElapsedTimer sinceLastTick_;
    std::chrono::milliseconds longest_{0};
    int reportDescriptor_ = -1;
};

}  // namespace quarnel
