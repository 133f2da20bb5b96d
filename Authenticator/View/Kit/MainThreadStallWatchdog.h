#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace quarnel {

// Measures how long the main thread's event loop stays away: a precise timer fires every tick and records how late
// each firing comes. A stall of the main thread (a blocking call, a long work item) delays the next firing by about
// its own length. So does a busy machine: the thread is runnable but waits for a processor. The kernel counts that
// wait per thread (/proc/thread-self/schedstat, its second field), so each stall is split into the run-queue delay
// accrued over it and the rest, the application's own stall (its main thread busy, or blocked on something), which
// is what a bound on the main thread's stalls holds. Where the kernel keeps no such count, the run-queue delay is 0
// and the whole lateness counts as the application's own.
//
// Tests switch it on; the application makes one when the environment variable QUARNEL_STALL_REPORT names a file, and
// appends to that file one line per stall whose lateness is at least kReportedStall:
//     "<steady clock at its end, ms> <lateness, ms> <run-queue delay, ms> <own stall, ms>"
// (the steady clock is CLOCK_MONOTONIC, which a test process reads too), so a test can take the longest stall of any
// stretch of time. Lives on the main thread, and is made there.
//
// A test of the bound itself: with QUARNEL_STALL_SELF_TEST_BLOCK naming a file (read once, by fromEnvironment), the
// first tick after that file appears blocks the main thread for kSelfTestBlock, then removes the file. Off unless the
// variable is set; nothing but tests sets it.
class MainThreadStallWatchdog final : public QObject {
public:
    static constexpr const char* kReportVariable = "QUARNEL_STALL_REPORT";
    static constexpr const char* kSelfTestBlockVariable = "QUARNEL_STALL_SELF_TEST_BLOCK";
    static constexpr std::chrono::milliseconds kTick{10};
    static constexpr std::chrono::milliseconds kReportedStall{20};
    static constexpr std::chrono::milliseconds kSelfTestBlock{300};

    // How late one tick came, and how much of that its thread spent runnable, waiting for a processor.
    struct Stall {
        std::chrono::milliseconds lateness{0};
        std::chrono::milliseconds runQueueDelay{0};
        // The application's own part: busy or blocked.
        std::chrono::milliseconds own() const { return std::max(lateness - runQueueDelay, std::chrono::milliseconds{0}); }
    };

    // Starts measuring at once; with a report, opens (and truncates) the file now.
    explicit MainThreadStallWatchdog(std::optional<std::filesystem::path> report = std::nullopt,
                                     std::optional<std::filesystem::path> selfTestBlockTrigger = std::nullopt);
    ~MainThreadStallWatchdog() override;
    MainThreadStallWatchdog(const MainThreadStallWatchdog&) = delete;
    MainThreadStallWatchdog& operator=(const MainThreadStallWatchdog&) = delete;

    // The one the environment asks for, or none.
    static std::unique_ptr<MainThreadStallWatchdog> fromEnvironment();

    // The stall with the longest own part so far.
    Stall longestStall() const { return longest_; }

private:
    void tick();
    std::chrono::nanoseconds runQueueDelayNow() const;
    void blockIfTheSelfTestAsks() const;
    void appendToReport(const Stall& stall) const;

    QTimer timer_;
    QElapsedTimer sinceLastTick_;
    int schedstatDescriptor_ = -1;
    std::chrono::nanoseconds runQueueDelayAtLastTick_{0};
    Stall longest_;
    int reportDescriptor_ = -1;
    std::optional<std::filesystem::path> selfTestBlockTrigger_;
};

}  // namespace quarnel
