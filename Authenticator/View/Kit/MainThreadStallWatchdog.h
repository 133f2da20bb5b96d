#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace quarnel {

// Measures how long the main thread's event loop stays away: a precise timer fires every tick and records how late
// each firing comes. A stall of the main thread (a blocking call, a long work item) delays the next firing by about
// its own length. So does a busy machine: the thread is runnable but waits for a processor, or the loop sleeps in its
// wait for events and is woken late. Neither is the application's doing, so the watchdog tells them apart:
// - the kernel counts, per thread, the time on a processor and the time runnable but waiting for one
//   (/proc/thread-self/schedstat), read at each tick: the lateness less that run-queue delay is the difference the
//   report gives;
// - the loop's wait for events (the poll of its GLib main context) is marked where it starts and ends, and the
//   thread's counts are read at both: the time the thread spent out of that wait (running the application's work),
//   less the run-queue delay accrued meanwhile, is the application's own stall, which is what a bound on the main
//   thread's stalls holds; of that, what it did not spend on a processor is the time it was blocked (waiting on a
//   file, a lock, a peer). The thread's major page faults out of the wait are counted too (/proc/thread-self/stat): a page
//   of the program read back from disk, on a machine short of memory, blocks the thread as long as the disk takes,
//   and that is the machine's doing;
// - the run-queue delay of the process's other threads is read at each tick too, with the times each went to sleep,
//   and the longest wait of one of them over the tick is given, a piece of work at a time (its delay over its sleeps:
//   a holder of a lock that waits for a processor, once woken or each time it is taken off one, does not sleep until
//   it lets the lock go; a thread at long work, without a sleep over two reads, counts its waits one at a time): the
//   main thread that waits for that lock waits as long, and that is the machine's doing as well. So are the waits for a processor of the local servers the process talks to (the processes at the other
//   end of its connected local sockets: the display server, the session and accessibility buses' daemons): the main
//   thread waits for their answers (a round trip, an image taken up, a blocking bus call such as the tray icon's
//   set-up makes), and each of a server's waits holds one up. All of a server's waits over the tick count, which
//   holds where the display and the buses are the test's own and work for this process alone, and with them those
//   of the process's threads that read the servers' connections for Qt (its xcb event reader, its D-Bus thread),
//   which an answer passes through while they read. The blocked part less the longest of those is what the
//   application blocked on its own.
// Where the kernel keeps no such counts they are 0; a loop that is not GLib's counts its whole time as out of the
// wait. One watchdog per thread.
//
// Tests switch it on; the application makes one when the environment variable QUARNEL_STALL_REPORT names a file, and
// appends to that file one line per tick whose lateness or own stall is at least kReportedStall, in milliseconds:
//     "<steady clock at its end> <lateness> <run-queue delay> <lateness less run-queue delay> <on a processor>
//      <own stall> <of it blocked> <major page faults out of the wait> <another thread's longest wait for a processor>"
// (the steady clock is CLOCK_MONOTONIC, which a test process reads too), so a test can take the longest stall of any
// stretch of time. Lives on the thread whose loop it watches (the main thread), and is made there.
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

    // One tick's interval: how late the tick came, how much of the interval its thread spent runnable but waiting for a
    // processor and how much on one; and the time it spent out of the loop's wait for events, with the run-queue delay
    // and the time on a processor and the major page faults accrued meanwhile; and the longest wait for a processor of
    // another thread of the process over the interval, or a local server's waits over it if longer.
    struct Stall {
        std::chrono::milliseconds lateness{0};
        std::chrono::milliseconds runQueueDelay{0};
        std::chrono::milliseconds onProcessor{0};
        std::chrono::milliseconds outOfWait{0};
        std::chrono::milliseconds outOfWaitRunQueueDelay{0};
        std::chrono::milliseconds outOfWaitOnProcessor{0};
        std::uint64_t outOfWaitMajorFaults = 0;
        std::chrono::milliseconds otherThreadsLongestWait{0};  // or a local server's waits, if longer
        // The lateness the machine's run queue does not explain.
        std::chrono::milliseconds lateBeyondRunQueue() const { return nonNegative(lateness - runQueueDelay); }
        // The application's own part: its work out of the loop's wait, busy or blocked.
        std::chrono::milliseconds own() const { return nonNegative(outOfWait - outOfWaitRunQueueDelay); }
        // The part of its own it spent neither running nor runnable.
        std::chrono::milliseconds blocked() const { return nonNegative(own() - outOfWaitOnProcessor); }
        // The blocked part that no other thread's wait for a processor explains.
        std::chrono::milliseconds blockedOnItsOwn() const { return nonNegative(blocked() - otherThreadsLongestWait); }

    private:
        static std::chrono::milliseconds nonNegative(std::chrono::milliseconds time) {
            return std::max(time, std::chrono::milliseconds{0});
        }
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
    struct ThreadTimes {
        std::chrono::nanoseconds onProcessor{0};
        std::chrono::nanoseconds runQueueDelay{0};
        std::uint64_t majorFaults = 0;
    };
    using Clock = std::chrono::steady_clock;

    // GPollFunc, kept without GLib's header here.
    using PollFunction = int (*)(void*, unsigned, int);

    void tick();
    void watchTheLoopsWait();
    void stopWatchingTheLoopsWait();
    void awake();
    void aboutToWait();
    // Marks the start of a span out of the wait.
    void startOutOfWait();
    // Adds the span out of the wait that ends at now and times to this tick's.
    void accrueOutOfWait(Clock::time_point now, const ThreadTimes& times);
    ThreadTimes threadTimesNow() const;
    void blockIfTheSelfTestAsks() const;
    void appendToReport(const Stall& stall) const;

    // The counts of the process's other threads, and of the local servers' it talks to, read at each tick.
    class OtherThreads;
    class LocalServers;
    std::unique_ptr<OtherThreads> otherThreads_;
    std::unique_ptr<LocalServers> localServers_;
    std::chrono::nanoseconds longestWaitOfAnotherThread();
    QTimer timer_;
    QElapsedTimer sinceLastTick_;
    int schedstatDescriptor_ = -1;
    int statDescriptor_ = -1;
    ThreadTimes atLastTick_;
    // The time out of the loop's wait since the last tick, with the thread's counts accrued meanwhile.
    struct OutOfWait {
        Clock::duration wall{0};
        std::chrono::nanoseconds runQueueDelay{0};
        std::chrono::nanoseconds onProcessor{0};
        std::uint64_t majorFaults = 0;
    };
    // Out of the wait since outOfWaitSince_, when the thread's counts were outOfWaitTimes_.
    bool outOfWait_ = true;
    Clock::time_point outOfWaitSince_;
    ThreadTimes outOfWaitTimes_;
    OutOfWait outOfWaitThisTick_;
    void* loopContext_ = nullptr;  // GMainContext
    PollFunction previousPoll_ = nullptr;
    Stall longest_;
    int reportDescriptor_ = -1;
    std::optional<std::filesystem::path> selfTestBlockTrigger_;
};

}  // namespace quarnel
