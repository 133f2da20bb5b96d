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
// environment variable QUARNEL_STALL_REPORT names a file, and rewrites that file with the longest stall so far, in
// whole milliseconds, whenever it grows. Lives on the main thread.
class MainThreadStallWatchdog final : public QObject {
public:
    static constexpr const char* kReportVariable = "QUARNEL_STALL_REPORT";
    static constexpr std::chrono::milliseconds kTick{10};

    // Starts measuring at once; with a report, opens (and truncates) the file now and writes "0".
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
    void writeReport() const;

    QTimer timer_;
    QElapsedTimer sinceLastTick_;
    std::chrono::milliseconds longest_{0};
    int reportDescriptor_ = -1;
};

}  // namespace quarnel
