#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/Tests/UI/UITestSupport.h"
#include "Authenticator/View/Kit/MainThreadStallWatchdog.h"
#include "IntegrationTests/Support/MachineSkip.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

// One line of the report, in milliseconds: the stall's end on the steady clock, its lateness, the run-queue delay
// accrued over it, their difference, the thread's time on a processor, the application's own stall (out of the
// loop's wait) and the part of it blocked; then the major page faults out of the wait and the longest wait for a
// processor of another thread of the process over the stall.
struct ReportLine {
    std::int64_t end = 0;
    std::int64_t lateness = 0;
    std::int64_t runQueueDelay = 0;
    std::int64_t lateBeyondRunQueue = 0;
    std::int64_t onProcessor = 0;
    std::int64_t own = 0;
    std::int64_t blocked = 0;
    std::int64_t majorFaults = 0;
    std::int64_t otherThreadsLongestWait = 0;
};

std::vector<ReportLine> stallReportLines(const std::filesystem::path& report) {
    std::ifstream in(report);
    std::vector<ReportLine> lines;
    for (std::string text; std::getline(in, text);) {
        std::istringstream fields(text);
        ReportLine line;
        fields >> line.end >> line.lateness >> line.runQueueDelay >> line.lateBeyondRunQueue >> line.onProcessor >>
            line.own >> line.blocked >> line.majorFaults >> line.otherThreadsLongestWait;
        std::string more;
        EXPECT_TRUE(fields && !(fields >> more)) << "a report line of another shape: " << text;
        lines.push_back(line);
    }
    return lines;
}


std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Turns the loop for about the given time.
void turnTheLoopFor(std::chrono::milliseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A main thread that stops turning its loop (it waits, and is not runnable) shows as a stall of its own about as long
// as the stop, in the report too.
TEST(MainThreadStallWatchdogTests, aBlockedLoopIsMeasuredAndReported) {
    const testsupport::TemporaryDirectory folder;
    const auto report = folder.path() / "stalls.txt";
    const testsupport::ScopedEnvironment variable(MainThreadStallWatchdog::kReportVariable, report.string());
    const auto watchdog = MainThreadStallWatchdog::fromEnvironment();
    ASSERT_TRUE(watchdog);
    EXPECT_TRUE(stallReportLines(report).empty());

    turnTheLoopFor(100ms);
    const auto before = steadyMilliseconds();
    constexpr auto blocked = 300ms;
    std::this_thread::sleep_for(blocked);  // the main thread waits: no tick can run
    turnTheLoopFor(100ms);
    const auto stall = watchdog->longestStall();
    EXPECT_GE(stall.own(), 250ms);
    EXPECT_GE(stall.blocked(), 200ms) << stall.onProcessor.count() << " ms on a processor";
    EXPECT_LT(stall.lateness, 10s);
    // The stall is in the report, dated after the wait ended (a loaded machine may add shorter ones after it). The
    // stall itself counts from the last tick before the wait, which a busy machine may have run late.
    const auto lines = stallReportLines(report);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.lateBeyondRunQueue, std::max<std::int64_t>(line.lateness - line.runQueueDelay, 0));
        EXPECT_LE(line.blocked, line.own);
    }
    const auto longest =
        *std::max_element(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.own < b.own; });
    EXPECT_EQ(longest.lateness, stall.lateness.count());
    EXPECT_EQ(longest.runQueueDelay, stall.runQueueDelay.count());
    EXPECT_EQ(longest.onProcessor, stall.onProcessor.count());
    EXPECT_EQ(longest.own, stall.own().count());
    EXPECT_EQ(longest.blocked, stall.blocked().count());
    EXPECT_EQ(longest.otherThreadsLongestWait, stall.otherThreadsLongestWait.count());
    EXPECT_GE(longest.end, before + blocked.count());

    // A shorter stall later leaves the longest as it was.
    std::this_thread::sleep_for(50ms);
    turnTheLoopFor(50ms);
    EXPECT_EQ(watchdog->longestStall().own(), stall.own());
}

// A main thread busy on a processor is a stall of its own too, but not a blocked one.
TEST(MainThreadStallWatchdogTests, aBusyLoopIsItsOwnStallButNotBlocked) {
    MainThreadStallWatchdog watchdog;
    turnTheLoopFor(100ms);
    const auto end = std::chrono::steady_clock::now() + 400ms;
    volatile std::uint64_t spins = 0;
    while (std::chrono::steady_clock::now() < end) spins = spins + 1;
    turnTheLoopFor(100ms);
    const auto stall = watchdog.longestStall();
    // On a busy machine much of the 400 ms may be spent waiting for a processor; what is left ran.
    EXPECT_GE(stall.lateness, 350ms);
    EXPECT_LT(stall.blocked() * 2, stall.own() + 20ms)
        << stall.own().count() << " ms own, " << stall.onProcessor.count() << " ms on a processor";
}

// One processor this process may run on, kept busy by a thread that never sleeps (normal class), until it goes.
class BusyProcessor {
public:
    BusyProcessor() {
        cpu_set_t allowed;
        CPU_ZERO(&one_);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        int processor = 0;
        while (!CPU_ISSET(processor, &allowed)) ++processor;
        CPU_SET(processor, &one_);
        busy_ = std::thread([this] {
            pthread_setaffinity_np(pthread_self(), sizeof one_, &one_);
            spinning_ = true;
            while (!stop_.load(std::memory_order_relaxed)) {
            }
        });
        while (!spinning_) std::this_thread::yield();
    }
    ~BusyProcessor() { release(); }
    BusyProcessor(const BusyProcessor&) = delete;
    BusyProcessor& operator=(const BusyProcessor&) = delete;

    // The processor is left alone from now on.
    void release() {
        stop_ = true;
        if (busy_.joinable()) busy_.join();
    }

    // Moves the calling thread (or the given one, of this process or another of the user's) to the lowest scheduling
    // class (SCHED_IDLE) on that processor.
    bool moveHereAtTheLowestClass(pid_t thread = 0) const {
        const sched_param none{};
        return busy_.joinable() && sched_setaffinity(thread, sizeof one_, &one_) == 0 &&
               sched_setscheduler(thread, SCHED_IDLE, &none) == 0;
    }

private:
    cpu_set_t one_;
    std::atomic<bool> spinning_{false};
    std::atomic<bool> stop_{false};
    std::thread busy_;
};

// A thread that is runnable but gets no processor comes back late too: that lateness is the machine's, reported as
// run-queue delay, not as the thread's own stall. The watchdog runs on a thread of the lowest scheduling class
// (SCHED_IDLE), sharing one processor with a thread that never sleeps, so nearly every tick waits for the processor.
TEST(MainThreadStallWatchdogTests, waitingForAProcessorIsTheMachinesStallNotTheThreads) {
    const testsupport::TemporaryDirectory folder;
    const auto report = folder.path() / "stalls.txt";
    MainThreadStallWatchdog::Stall longest;
    BusyProcessor processor;
    std::unique_ptr<QThread> watched(QThread::create([&] {
        if (!processor.moveHereAtTheLowestClass()) {
            ADD_FAILURE() << "cannot move the watched thread to one processor at the lowest class";
            return;
        }
        MainThreadStallWatchdog watchdog(report);
        // At least a second, and until a late tick is reported: at the lowest class beside a thread that never
        // sleeps, on a loaded machine, the thread may get no processor for a long while.
        QEventLoop loop;
        QTimer check;
        const auto started = std::chrono::steady_clock::now();
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            const auto running = std::chrono::steady_clock::now() - started;
            std::error_code error;
            if ((running >= 1s && std::filesystem::file_size(report, error) > 0) || running >= 60s) loop.quit();
        });
        check.start(100ms);
        loop.exec();
        longest = watchdog.longestStall();
    }));
    watched->start();
    ASSERT_TRUE(watched->wait(QDeadlineTimer(120s)));
    processor.release();

    const auto lines = stallReportLines(report);
    ASSERT_FALSE(lines.empty()) << "no tick came late on a shared processor";
    const auto& late = *std::max_element(lines.begin(), lines.end(),
                                         [](const auto& a, const auto& b) { return a.lateness < b.lateness; });
    EXPECT_GE(late.lateness, MainThreadStallWatchdog::kReportedStall.count());
    // The waits for the processor are reported as such, and they are not the thread's own stall: of the latest
    // tick, what is its own is the thread's work on a tick, far below a stall. (How much of the lateness the run
    // queue explains depends on what else the machine runs: a thread that gets no processor for seconds may also
    // wait meanwhile for a lock that another starved thread holds.)
    const auto& mostWaited = *std::max_element(
        lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.runQueueDelay < b.runQueueDelay; });
    EXPECT_GE(mostWaited.runQueueDelay, MainThreadStallWatchdog::kReportedStall.count());
    EXPECT_LT(late.own, MainThreadStallWatchdog::kSelfTestBlock.count()) << late.lateness << " ms late";
    EXPECT_LT(longest.own(), MainThreadStallWatchdog::kSelfTestBlock);
}

// The loop's wait for events, with a poll function under the watchdog's that, once asked, returns only
// kOversleep after the poll it wraps has: the loop is woken late, as on a machine that runs its processor late or
// stops the process while it waits.
class OversleepingWait {
public:
    static constexpr auto kOversleep = 300ms;

    OversleepingWait() : context_(g_main_context_ref_thread_default()), underlying_(g_main_context_get_poll_func(context_)) {
        current_ = this;
        g_main_context_set_poll_func(context_, [](GPollFD* descriptors, guint count, gint timeout) -> gint {
            const gint ready = current_->underlying_(descriptors, count, timeout);
            if (std::exchange(current_->oversleepAsked_, false)) std::this_thread::sleep_for(kOversleep);
            return ready;
        });
    }
    ~OversleepingWait() {
        g_main_context_set_poll_func(context_, underlying_);
        g_main_context_unref(context_);
        current_ = nullptr;
    }
    OversleepingWait(const OversleepingWait&) = delete;
    OversleepingWait& operator=(const OversleepingWait&) = delete;

    void oversleepOnce() { oversleepAsked_ = true; }

private:
    static inline OversleepingWait* current_ = nullptr;
    GMainContext* const context_;
    const GPollFunc underlying_;
    bool oversleepAsked_ = false;
};

// A loop woken late from its wait for events comes back late, but that is not the application's stall: its thread did
// no work and was not blocked in it.
TEST(MainThreadStallWatchdogTests, aLoopWokenLateFromItsWaitIsNotTheApplicationsStall) {
    const testsupport::TemporaryDirectory folder;
    const auto report = folder.path() / "stalls.txt";
    OversleepingWait wait;  // made first: the watchdog's poll function goes in front of it
    MainThreadStallWatchdog::Stall longest;
    {
        MainThreadStallWatchdog watchdog(report);
        QEventLoop loop;
        QTimer::singleShot(200ms, &loop, [&] { wait.oversleepOnce(); });
        QTimer::singleShot(1s, &loop, &QEventLoop::quit);
        loop.exec();
        longest = watchdog.longestStall();
    }

    const auto lines = stallReportLines(report);
    ASSERT_FALSE(lines.empty());
    const auto& late = *std::max_element(lines.begin(), lines.end(),
                                         [](const auto& a, const auto& b) { return a.lateness < b.lateness; });
    EXPECT_GE(late.lateness, 250) << "the loop was not woken late";
    EXPECT_LT(late.own, 150) << late.lateness << " ms late";
    EXPECT_LT(longest.own(), 150ms);
}

// The test-only block: once its trigger file appears, a tick holds the main thread for kSelfTestBlock, a stall of
// the application's own that every stall bound must catch; the file goes, so it happens once.
TEST(MainThreadStallWatchdogTests, theSelfTestBlockIsAStallOfItsOwnAndHappensOnce) {
    const testsupport::TemporaryDirectory folder;
    const auto trigger = folder.path() / "block";
    const testsupport::ScopedEnvironment report(MainThreadStallWatchdog::kReportVariable,
                                                (folder.path() / "stalls.txt").string());
    const testsupport::ScopedEnvironment block(MainThreadStallWatchdog::kSelfTestBlockVariable, trigger.string());
    const auto watchdog = MainThreadStallWatchdog::fromEnvironment();
    ASSERT_TRUE(watchdog);
    turnTheLoopFor(100ms);
    EXPECT_LT(watchdog->longestStall().own(), MainThreadStallWatchdog::kSelfTestBlock);

    std::ofstream(trigger).put('\n');
    ASSERT_TRUE(QTest::qWaitFor([&] { return !std::filesystem::exists(trigger); }, 60'000));
    turnTheLoopFor(100ms);
    EXPECT_GE(watchdog->longestStall().own(), MainThreadStallWatchdog::kSelfTestBlock - 10ms);
    EXPECT_GE(watchdog->longestStall().blockedOnItsOwn(), MainThreadStallWatchdog::kSelfTestBlock - 50ms);
}

// Keeps the calling thread busy until it has had a processor for the given time.
void workFor(std::chrono::nanoseconds time) {
    const auto onProcessor = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto end = onProcessor() + time;
    while (onProcessor() < end) {
    }
}

// Whether a thread sleeps (its state in its stat line, the first field after the command's name): one of this process,
// or the main thread of another.
bool sleeps(const std::string& statFile) {
    std::ifstream in(statFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto nameEnd = text.rfind(')');
    return nameEnd != std::string::npos && text.compare(nameEnd, 4, ") S ") == 0;
}

// A main thread that waits for a lock whose holder is runnable but gets no processor is blocked as long, and that is
// the machine's doing: the holder's waits for a processor are given beside the stall and taken off what the main
// thread blocked on its own. The holder takes the lock, moves to the lowest scheduling class (SCHED_IDLE) on one
// processor beside a thread that never sleeps, and sleeps; woken, it works a while before it lets the lock go, and is
// taken off its processor for the busy thread (a woken thread gets a processor soon, a running one at that class
// waits long). It sleeps on plain mutexes, which sleep at once: an atomic's wait first yields its processor a few
// times, and might still be yielding when woken.
TEST(MainThreadStallWatchdogTests, aLockHeldByAThreadWaitingForAProcessorIsNotTheApplicationsBlock) {
    constexpr auto kHolderWork = 10ms;
    BusyProcessor processor;
    std::mutex lock;
    std::atomic<pid_t> holderId{0};
    std::mutex go;
    std::unique_lock notYet(go);
    // The holder lives on after it lets the lock go, as a thread of the application does, until the stall is read.
    std::mutex stallRead;
    std::unique_lock untilTheStallIsRead(stallRead);
    std::thread holder([&] {
        {
            const std::lock_guard holding(lock);
            if (!processor.moveHereAtTheLowestClass()) {
                ADD_FAILURE() << "cannot move the holder to one processor at the lowest class";
            }
            holderId = static_cast<pid_t>(::syscall(SYS_gettid));
            { const std::lock_guard going(go); }
            workFor(kHolderWork);
        }
        const std::lock_guard waitingForTheRead(stallRead);
    });
    while (!holderId) std::this_thread::yield();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sleeps("/proc/self/task/" + std::to_string(holderId) + "/stat"); }, 60'000)) << "the holder never slept";
    MainThreadStallWatchdog watchdog;
    turnTheLoopFor(100ms);
    notYet.unlock();
    const auto waitStarted = std::chrono::steady_clock::now();
    { const std::lock_guard waiting(lock); }
    const auto waited = std::chrono::steady_clock::now() - waitStarted;
    turnTheLoopFor(100ms);
    const auto stall = watchdog.longestStall();
    untilTheStallIsRead.unlock();
    holder.join();
    processor.release();

    if (waited < kHolderWork + 200ms) QUARNEL_SKIP_FOR_THIS_MACHINE("the holder got a processor at once");
    EXPECT_GE(stall.blocked(), 40ms) << "waited " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                                      << " ms";
    EXPECT_GE(stall.otherThreadsLongestWait * 10, stall.blocked() * 8);
    EXPECT_LT(stall.blockedOnItsOwn() * 5, stall.blocked()) << stall.blocked().count() << " ms blocked, "
                                                            << stall.otherThreadsLongestWait.count()
                                                            << " ms the holder waited for a processor";
}

// A local server of the test's own, in a child process: listens at the path, takes one connection, and answers each
// byte it reads with one once it has worked for the given time.
[[noreturn]] void serveAfterWorking(const sockaddr_un& address, std::chrono::nanoseconds work) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0) {
        ::_exit(1);
    }
    const int connection = ::accept(listener, nullptr, nullptr);
    char byte = 0;
    while (connection >= 0 && ::read(connection, &byte, 1) == 1) {
        workFor(work);
        if (::write(connection, &byte, 1) != 1) break;
    }
    ::_exit(0);
}

// A main thread that waits for the answer of a local server it is connected to (the display server, a bus's daemon),
// while the server is runnable but gets no processor, is blocked as long, and that is the machine's doing: the
// server's waits are given beside the stall and taken off what the main thread blocked on its own. The server is a
// child process at the lowest scheduling class on one processor beside a thread that never sleeps; asked, it works a
// while before it answers, and is taken off its processor for the busy thread.
TEST(MainThreadStallWatchdogTests, aLocalServerWaitingForAProcessorIsNotTheApplicationsBlock) {
    constexpr auto kServerWork = 10ms;
    const testsupport::TemporaryDirectory folder;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = (folder.path() / "server").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    BusyProcessor processor;
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) serveAfterWorking(address, kServerWork);
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(connection, 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; },
        60'000))
        << "the server never listened";
    EXPECT_TRUE(processor.moveHereAtTheLowestClass(server));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sleeps("/proc/" + std::to_string(server) + "/stat"); }, 60'000));
    std::chrono::steady_clock::duration waited{};
    MainThreadStallWatchdog::Stall stall;
    {
        MainThreadStallWatchdog watchdog;
        turnTheLoopFor(100ms);
        const auto asked = std::chrono::steady_clock::now();
        char byte = '?';
        EXPECT_EQ(::write(connection, &byte, 1), 1);
        EXPECT_EQ(::read(connection, &byte, 1), 1) << "the server did not answer";
        waited = std::chrono::steady_clock::now() - asked;
        turnTheLoopFor(100ms);
        stall = watchdog.longestStall();
    }
    ::close(connection);
    int status = 0;
    ::waitpid(server, &status, 0);
    processor.release();

    if (waited < kServerWork + 200ms) QUARNEL_SKIP_FOR_THIS_MACHINE("the server got a processor at once");
    EXPECT_GE(stall.otherThreadsLongestWait * 10, stall.blocked() * 8);
    EXPECT_LT(stall.blockedOnItsOwn() * 5, stall.blocked()) << stall.blocked().count() << " ms blocked, "
                                                            << stall.otherThreadsLongestWait.count()
                                                            << " ms the server waited for a processor";
}

// The major page faults of the calling thread, from its stat line (the tenth field after the command's name).
std::uint64_t majorFaultsOfThisThread() {
    std::ifstream in("/proc/thread-self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    for (int i = 0; i < 10; ++i) fields >> field;
    return std::stoull(field);
}

// A page read back from disk while out of the loop's wait (here: a file dropped from the page cache, then read
// through a mapping, as the program's own pages are on a machine short of memory) is counted with the stall it
// falls in, so that its blocked time can be told from the application's.
TEST(MainThreadStallWatchdogTests, pagesReadBackFromDiskAreCountedWithTheStall) {
    const testsupport::TemporaryDirectory folder;
    const auto file = folder.path() / "pages";
    constexpr std::size_t kSize = 4 << 20;
    std::ofstream(file, std::ios::binary) << std::string(kSize, 'p');
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::fdatasync(descriptor), 0);
    ASSERT_EQ(::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED), 0);
    void* mapped = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE, descriptor, 0);
    ::close(descriptor);
    ASSERT_NE(mapped, MAP_FAILED);

    MainThreadStallWatchdog watchdog;
    turnTheLoopFor(100ms);
    const auto before = majorFaultsOfThisThread();
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < kSize; at += 4096) sum += static_cast<const unsigned char*>(mapped)[at];
    std::this_thread::sleep_for(MainThreadStallWatchdog::kSelfTestBlock);  // makes it the longest stall
    const auto faults = majorFaultsOfThisThread() - before;
    turnTheLoopFor(100ms);
    ::munmap(mapped, kSize);
    EXPECT_EQ(sum, std::uint64_t{'p'} * (kSize / 4096));
    if (faults == 0) QUARNEL_SKIP_FOR_THIS_MACHINE("the temporary folder's file system keeps its pages in memory");
    EXPECT_GE(watchdog.longestStall().outOfWaitMajorFaults, faults);
}

TEST(MainThreadStallWatchdogTests, offUnlessTheEnvironmentNamesAReport) {
    const testsupport::ScopedEnvironment variable(MainThreadStallWatchdog::kReportVariable, std::nullopt);
    EXPECT_FALSE(MainThreadStallWatchdog::fromEnvironment());
}

}  // namespace
}  // namespace quarnel
