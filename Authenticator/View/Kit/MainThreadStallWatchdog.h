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
// wait per thread (/proc/thread-self/schedstat: the time on a processor, then the time runnable and waiting), so each
// stall is split into the run-queue delay accrued over it and the rest, the application's own stall, which is what a
// bound on the main thread's stalls holds; of that, what the thread did not spend on a processor is the time it was
// blocked (waiting on a file, a lock, a peer). Where the kernel keeps no such counts, both are 0 and the whole
// lateness counts as the application's own, and as blocked.
//
// Tests switch it on; the application makes one when the environment variable QUARNEL_STALL_REPORT names a file, and
// appends to that file one line per stall whose lateness is at least kReportedStall, in milliseconds:
//     "<steady clock at its end> <lateness> <run-queue delay> <own stall> <on a processor>"
// (the steady clock is CLOCK_MONOTONIC, which a test process reads too), so a test can take the longest stall of any
// stretch of time. Lives on the main thread, and is made there.
//
// A test of the bounds themselves: with QUARNEL_STALL_SELF_TEST_BLOCK naming a file (read once, by fromEnvironment),
// the first tick after that file appears blocks the main thread for kSelfTestBlock, then removes the file. Off unless
// the variable is set; nothing but tests sets it.
class MainThreadStallWatchdog final : public QObject {
public:
    static constexpr const char* kReportVariable = "QUARNEL_STALL_REPORT";
    static constexpr const char* kSelfTestBlockVariable = "QUARNEL_STALL_SELF_TEST_BLOCK";
    static constexpr std::chrono::milliseconds kTick{10};
    static constexpr std::chrono::milliseconds kReportedStall{20};
    static constexpr std::chrono::milliseconds kSelfTestBlock{300};

    // How late one tick came, how much of that its thread spent runnable, waiting for a processor, and how much on
    // one.
    struct Stall {
        std::chrono::milliseconds lateness{0};
        std::chrono::milliseconds runQueueDelay{0};
        std::chrono::milliseconds onProcessor{0};
        // The application's own part: busy or blocked.
        std::chrono::milliseconds own() const { return std::max(lateness - runQueueDelay, std::chrono::milliseconds{0}); }
        // The part of its own it spent neither running nor runnable.
        std::chrono::milliseconds blocked() const { return std::max(own() - onProcessor, std::chrono::milliseconds{0}); }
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
    struct ThreadTimes {
        std::chrono::nanoseconds onProcessor{0};
        std::chrono::nanoseconds runQueueDelay{0};
    };
    ThreadTimes threadTimesNow() const;
    void blockIfTheSelfTestAsks() const;
    void appendToReport(const Stall& stall) const;

    QTimer timer_;
    QElapsedTimer sinceLastTick_;
    int schedstatDescriptor_ = -1;
    ThreadTimes atLastTick_;
    Stall longest_;
    int reportDescriptor_ = -1;
    std::optional<std::filesystem::path> selfTestBlockTrigger_;
};

}  // namespace quarnel
