#include "Authenticator/View/Kit/MainThreadStallWatchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarnel {

namespace {

// The watchdog of this thread's loop, which its poll function reports to.
thread_local MainThreadStallWatchdog* watchdogOfThisThread = nullptr;

// schedstat's three decimal fields: "<on a processor, ns> <runnable and waiting, ns> <time slices>"; nothing for text
// of another shape.
std::optional<std::array<std::uint64_t, 3>> schedstatFields(std::string_view text) {
    std::array<std::uint64_t, 3> fields{};
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            if (at == end || *at != ' ') return std::nullopt;
            ++at;
        }
        const auto [next, error] = std::from_chars(at, end, fields[i]);
        if (error != std::errc{} || next == at) return std::nullopt;
        at = next;
    }
    if (std::string_view(at, static_cast<std::size_t>(end - at)) != "\n") return std::nullopt;
    return fields;
}

// What a small file of /proc holds now (read from its start), or nothing.
std::string_view readAll(int descriptor, std::span<char> buffer) {
    if (descriptor < 0) return {};
    const auto length = ::pread(descriptor, buffer.data(), buffer.size(), 0);
    return length > 0 ? std::string_view(buffer.data(), static_cast<std::size_t>(length)) : std::string_view{};
}

// The major page faults of a thread's stat line: the tenth field after the command's name, which ends at the last
// ')' (a name may hold one); nothing for text of another shape.
std::optional<std::uint64_t> majorFaultsOfStat(std::string_view text) {
    const auto nameEnd = text.rfind(')');
    if (nameEnd == std::string_view::npos) return std::nullopt;
    text.remove_prefix(nameEnd + 1);
    constexpr int kMajorFaultsField = 10;  // counting the state as the first after the name
    for (int field = 1; field <= kMajorFaultsField; ++field) {
        if (text.empty() || text.front() != ' ') return std::nullopt;
        text.remove_prefix(1);
        const auto length = std::min(text.find(' '), text.size());
        if (field == kMajorFaultsField) {
            std::uint64_t faults = 0;
            const auto [next, error] = std::from_chars(text.data(), text.data() + length, faults);
            if (error != std::errc{} || next != text.data() + length) return std::nullopt;
            return faults;
        }
        text.remove_prefix(length);
    }
    return std::nullopt;
}

// The times a thread went to sleep (gave its processor up to wait for something), from its status file's
// "voluntary_ctxt_switches" line; nothing for text of another shape.
std::optional<std::uint64_t> sleepsOfStatus(std::string_view text) {
    constexpr std::string_view kField = "\nvoluntary_ctxt_switches:\t";
    const auto at = text.find(kField);
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + kField.size());
    std::uint64_t sleeps = 0;
    const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), sleeps);
    if (error != std::errc{} || next == text.data() || next == text.data() + text.size() || *next != '\n') {
        return std::nullopt;
    }
    return sleeps;
}

// The processes at the other end of this process's connected local sockets (the display server, the session and
// accessibility buses' daemons), as the kernel gives them; not this process itself (its own listening sockets and
// socket pairs).
std::vector<pid_t> localPeers() {
    std::vector<pid_t> peers;
    DIR* const descriptors = ::opendir("/proc/self/fd");
    if (!descriptors) return peers;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(descriptors)) {
        const std::string_view name(entry->d_name);
        int descriptor = -1;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
        if (error != std::errc{} || end != name.data() + name.size() || descriptor == ::dirfd(descriptors)) continue;
        // Another thread may close the descriptor meanwhile, or open another under its number: the call then fails
        // or names another peer, which a later look corrects.
        int domain = 0;
        socklen_t domainLength = sizeof domain;
        ucred peer{};
        socklen_t peerLength = sizeof peer;
        if (::getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &domainLength) != 0 || domain != AF_UNIX ||
            ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.pid <= 0 ||
            peer.pid == self) {
            continue;
        }
        if (std::find(peers.begin(), peers.end(), peer.pid) == peers.end()) peers.push_back(peer.pid);
    }
    ::closedir(descriptors);
    return peers;
}

}  // namespace

// The threads of a process (this one's but the thread that makes this, or another's), each with its schedstat file
// kept open while it lives, and its run-queue delay as last read.
class MainThreadStallWatchdog::OtherThreads {
public:
    OtherThreads() : OtherThreads("/proc/self/task", static_cast<pid_t>(::syscall(SYS_gettid))) {}
    explicit OtherThreads(pid_t process) : OtherThreads("/proc/" + std::to_string(process) + "/task", 0) {}
    OtherThreads(const std::string& tasks, pid_t skipped) : self_(skipped), tasks_(::opendir(tasks.c_str())) {
        waitsSinceLastRead();
    }
    ~OtherThreads() {
        for (const auto& [id, thread] : threads_) {
            if (thread.descriptor >= 0) ::close(thread.descriptor);
            if (thread.statusDescriptor >= 0) ::close(thread.statusDescriptor);
        }
        if (tasks_) ::closedir(tasks_);
    }
    OtherThreads(const OtherThreads&) = delete;
    OtherThreads& operator=(const OtherThreads&) = delete;

    // Their waits for a processor since the last read, as far as the counts tell them.
    struct Waits {
        // The longest one of them had, a piece of work at a time: a thread's run-queue delay accrued meanwhile over
        // the times it went to sleep (at least one). A lock's holder that waits for a processor, once woken or each
        // time it is taken off one, does not sleep until its work is done, and the thread that needs the lock waits
        // for all of those waits; a thread that woke many times (a timer's) and waited a little each time does not
        // count for the sum of its waits. A thread that has not slept since the read before either is at long work
        // of its own (a lock is held briefly), which no other thread need wait for: its waits count one at a time,
        // its delay over the times it got a processor. So do a thread's whose sleeps cannot be read.
        std::chrono::nanoseconds longest{0};
        // All of them together.
        std::chrono::nanoseconds total{0};
        // Those of the threads that read a local server's connection for Qt (the display server's, on the xcb
        // platform, and the buses'): a reply the main thread waits for comes to it through such a thread while that
        // thread reads, so its waits are the server's as much as the server's own.
        std::chrono::nanoseconds readers{0};
    };

    // A thread first seen after the first read has begun since the last one: all of its counts are new.
    Waits waitsSinceLastRead() {
        Waits waits;
        if (!tasks_) return waits;
        ++round_;
        std::array<char, 512> buffer{};
        std::array<char, 4096> statusBuffer{};
        ::rewinddir(tasks_);
        while (const dirent* entry = ::readdir(tasks_)) {
            const std::string_view name(entry->d_name);
            pid_t id = 0;
            const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
            if (error != std::errc{} || end != name.data() + name.size() || id == self_) continue;
            const auto [found, isNew] = threads_.try_emplace(id);
            Thread& thread = found->second;
            if (isNew) {
                thread.descriptor = openOfThread(name, "schedstat");
                thread.statusDescriptor = openOfThread(name, "status");
                const auto threadsName = threadName(name);
                thread.readsAServer = std::find(kReaderNames.begin(), kReaderNames.end(), threadsName) !=
                                      kReaderNames.end();
            }
            const auto fields = schedstatFields(readAll(thread.descriptor, buffer));
            // A thread whose file cannot be read (it ended; its number may come back as another's) is opened anew.
            if (!fields) continue;
            thread.seenInRound = round_;
            const std::chrono::nanoseconds delay((*fields)[1]);
            const std::uint64_t slices = (*fields)[2];
            // A thread that has not had a processor since has not gone to sleep either: its sleeps are read anew only
            // when it has.
            const auto sleeps = slices != thread.slices || isNew
                                    ? sleepsOfStatus(readAll(thread.statusDescriptor, statusBuffer))
                                    : std::optional<std::uint64_t>(thread.sleeps);
            const bool ran = slices > thread.slices;
            const auto slept = sleeps ? *sleeps - std::min(thread.sleeps, *sleeps) : 0;
            if ((!isNew || round_ > 1) && ran) {
                const auto accrued = delay - thread.runQueueDelay;
                const bool atLongWork = !sleeps || (slept == 0 && thread.ranWithoutSleeping);
                const auto pieces = atLongWork ? slices - thread.slices : std::max<std::uint64_t>(slept, 1);
                waits.longest = std::max(waits.longest, accrued / static_cast<std::int64_t>(pieces));
                waits.total += accrued;
                if (thread.readsAServer) waits.readers += accrued;
            }
            thread.ranWithoutSleeping = ran && slept == 0;
            thread.runQueueDelay = delay;
            thread.slices = slices;
            thread.sleeps = sleeps.value_or(0);
        }
        std::erase_if(threads_, [this](const auto& item) {
            if (item.second.seenInRound == round_) return false;
            if (item.second.descriptor >= 0) ::close(item.second.descriptor);
            if (item.second.statusDescriptor >= 0) ::close(item.second.statusDescriptor);
            return true;
        });
        return waits;
    }

private:
    // The names Qt gives the threads that read the display server's connection (its xcb platform's) and the buses'
    // (its D-Bus module's).
    static constexpr std::array<std::string_view, 2> kReaderNames = {"QXcbEventQueue", "QDBusConnection"};

    struct Thread {
        int descriptor = -1;        // its schedstat
        int statusDescriptor = -1;  // its status
        std::chrono::nanoseconds runQueueDelay{0};
        std::uint64_t slices = 0;  // how many times it got a processor
        std::uint64_t sleeps = 0;  // how many times it went to sleep
        bool ranWithoutSleeping = false;  // since the read before
        std::uint64_t seenInRound = 0;
        bool readsAServer = false;
    };

    // One of a thread's files, by its number, or -1.
    int openOfThread(std::string_view id, std::string_view file) const {
        const std::string path = std::string(id) + "/" + std::string(file);
        return ::openat(::dirfd(tasks_), path.c_str(), O_RDONLY | O_CLOEXEC);
    }

    // A thread's name as its comm file gives it, without the line's end; empty when it cannot be read.
    std::string threadName(std::string_view id) const {
        const int descriptor = openOfThread(id, "comm");
        std::array<char, 512> buffer{};
        std::string name(readAll(descriptor, buffer));
        if (descriptor >= 0) ::close(descriptor);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }

    const pid_t self_;
    DIR* const tasks_;
    std::unordered_map<pid_t, Thread> threads_;
    std::uint64_t round_ = 0;
};

// The local servers this process talks to (the processes at the other end of its connected local sockets), looked up
// anew about once a second, as connections come and go, each with its threads' counts.
class MainThreadStallWatchdog::LocalServers {
public:
    LocalServers() { lookUp(); }

    // The longest of the servers' waits for a processor since the last read, each one's waits all together.
    std::chrono::nanoseconds longestWaitSinceLastRead() {
        if (++reads_ % kLookUpEvery == 0) lookUp();
        std::chrono::nanoseconds longest{0};
        for (const auto& [id, threads] : servers_) longest = std::max(longest, threads->waitsSinceLastRead().total);
        return longest;
    }

private:
    static constexpr std::uint64_t kLookUpEvery = 100;  // reads: a second of ticks

    void lookUp() {
        const auto peers = localPeers();
        std::erase_if(servers_, [&peers](const auto& item) {
            return std::find(peers.begin(), peers.end(), item.first) == peers.end();
        });
        for (const pid_t peer : peers) {
            if (!servers_.contains(peer)) servers_.emplace(peer, std::make_unique<OtherThreads>(peer));
        }
    }

    std::unordered_map<pid_t, std::unique_ptr<OtherThreads>> servers_;
    std::uint64_t reads_ = 0;
};

MainThreadStallWatchdog::MainThreadStallWatchdog(std::optional<std::filesystem::path> report,
                                                 std::optional<std::filesystem::path> selfTestBlockTrigger)
    : selfTestBlockTrigger_(std::move(selfTestBlockTrigger)) {
    if (report) {
        reportDescriptor_ =
            ::open(report->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (reportDescriptor_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open the stall report");
    }
    // The file stands for the thread that opens it: this one, the main thread, which the ticks run on.
    schedstatDescriptor_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    statDescriptor_ = ::open("/proc/thread-self/stat", O_RDONLY | O_CLOEXEC);
    atLastTick_ = threadTimesNow();
    otherThreads_ = std::make_unique<OtherThreads>();
    localServers_ = std::make_unique<LocalServers>();
    startOutOfWait();
    watchTheLoopsWait();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTick);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    sinceLastTick_.start();
    timer_.start();
}

MainThreadStallWatchdog::~MainThreadStallWatchdog() {
    stopWatchingTheLoopsWait();
    if (reportDescriptor_ >= 0) ::close(reportDescriptor_);
    if (schedstatDescriptor_ >= 0) ::close(schedstatDescriptor_);
    if (statDescriptor_ >= 0) ::close(statDescriptor_);
}

std::unique_ptr<MainThreadStallWatchdog> MainThreadStallWatchdog::fromEnvironment() {
    const char* report = std::getenv(kReportVariable);
    if (!report || !*report) return nullptr;
    std::optional<std::filesystem::path> trigger;
    if (const char* block = std::getenv(kSelfTestBlockVariable); block && *block) trigger.emplace(block);
    return std::make_unique<MainThreadStallWatchdog>(std::filesystem::path(report), std::move(trigger));
}

MainThreadStallWatchdog::ThreadTimes MainThreadStallWatchdog::threadTimesNow() const {
    // Counts that cannot be read stay where they were: a lateness then counts whole as the application's own.
    ThreadTimes times = atLastTick_;
    std::array<char, 512> buffer{};
    if (const auto fields = schedstatFields(readAll(schedstatDescriptor_, buffer))) {
        times.onProcessor = std::chrono::nanoseconds((*fields)[0]);
        times.runQueueDelay = std::chrono::nanoseconds((*fields)[1]);
    }
    if (const auto faults = majorFaultsOfStat(readAll(statDescriptor_, buffer))) times.majorFaults = *faults;
    return times;
}

// Qt's loop on this desktop is GLib's main context of the thread: its poll function is where the loop waits for
// events, and nowhere else (timers, sockets and posted events are dispatched after it returns). So the watchdog
// puts its own poll function in front of the context's, which marks the wait. A loop of another kind never calls it,
// and its whole time counts as out of the wait.
void MainThreadStallWatchdog::watchTheLoopsWait() {
    if (watchdogOfThisThread) return;  // one per thread: a second one counts everything as out of the wait
    GMainContext* context = g_main_context_ref_thread_default();
    loopContext_ = context;
    previousPoll_ = reinterpret_cast<PollFunction>(g_main_context_get_poll_func(context));
    g_main_context_set_poll_func(context, [](GPollFD* descriptors, guint count, gint timeout) -> gint {
        auto* watchdog = watchdogOfThisThread;
        if (!watchdog) return g_poll(descriptors, count, timeout);
        watchdog->aboutToWait();
        const auto poll = reinterpret_cast<GPollFunc>(watchdog->previousPoll_);
        const gint ready = poll ? poll(descriptors, count, timeout) : g_poll(descriptors, count, timeout);
        watchdog->awake();
        return ready;
    });
    watchdogOfThisThread = this;
}

void MainThreadStallWatchdog::stopWatchingTheLoopsWait() {
    if (watchdogOfThisThread != this) return;
    auto* context = static_cast<GMainContext*>(loopContext_);
    g_main_context_set_poll_func(context, reinterpret_cast<GPollFunc>(previousPoll_));
    g_main_context_unref(context);
    watchdogOfThisThread = nullptr;
}

// A span out of the wait reads the thread's counts before the clock where it starts, and after the clock where it
// ends. The thread may be taken off its processor between two reads; read this way, its wait for a processor there
// never counts as time out of the wait without counting as run-queue delay too, which would make it the
// application's own stall.
void MainThreadStallWatchdog::awake() {
    if (outOfWait_) return;
    outOfWait_ = true;
    startOutOfWait();
}

void MainThreadStallWatchdog::aboutToWait() {
    if (!outOfWait_) return;
    const auto now = Clock::now();
    accrueOutOfWait(now, threadTimesNow());
    outOfWait_ = false;
}

void MainThreadStallWatchdog::startOutOfWait() {
    outOfWaitTimes_ = threadTimesNow();
    outOfWaitSince_ = Clock::now();
}

void MainThreadStallWatchdog::accrueOutOfWait(Clock::time_point now, const ThreadTimes& times) {
    outOfWaitThisTick_.wall += now - outOfWaitSince_;
    outOfWaitThisTick_.runQueueDelay += times.runQueueDelay - outOfWaitTimes_.runQueueDelay;
    outOfWaitThisTick_.onProcessor += times.onProcessor - outOfWaitTimes_.onProcessor;
    outOfWaitThisTick_.majorFaults += times.majorFaults - outOfWaitTimes_.majorFaults;
}

void MainThreadStallWatchdog::tick() {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto now = Clock::now();
    const auto times = threadTimesNow();
    if (outOfWait_) {
        accrueOutOfWait(now, times);
        startOutOfWait();
    }
    const auto outOfWait = std::exchange(outOfWaitThisTick_, OutOfWait{});
    const Stall stall{milliseconds(sinceLastTick_.restart()) - kTick,
                      duration_cast<milliseconds>(times.runQueueDelay - atLastTick_.runQueueDelay),
                      duration_cast<milliseconds>(times.onProcessor - atLastTick_.onProcessor),
                      duration_cast<milliseconds>(outOfWait.wall),
                      duration_cast<milliseconds>(outOfWait.runQueueDelay),
                      duration_cast<milliseconds>(outOfWait.onProcessor),
                      outOfWait.majorFaults,
                      duration_cast<milliseconds>(longestWaitOfAnotherThread())};
    atLastTick_ = times;
    if (stall.lateness >= kReportedStall || stall.own() >= kReportedStall) appendToReport(stall);
    if (stall.own() > longest_.own()) longest_ = stall;
    blockIfTheSelfTestAsks();
}

// The main thread may wait on a lock whose holder waits for a processor, or for an answer of a local server (the
// display server, a bus's daemon) while the server waits for one. A server's waits count whole: on a display or bus
// of its own (a test's) it works only for this process, and each of its waits for a processor holds up an answer or
// the next. So do those of this process's threads that read the servers' connections, which an answer passes through
// on its way to the main thread.
std::chrono::nanoseconds MainThreadStallWatchdog::longestWaitOfAnotherThread() {
    const auto ours = otherThreads_->waitsSinceLastRead();
    return std::max(ours.longest, localServers_->longestWaitSinceLastRead() + ours.readers);
}

void MainThreadStallWatchdog::blockIfTheSelfTestAsks() const {
    if (!selfTestBlockTrigger_) return;
    std::error_code error;
    if (!std::filesystem::exists(*selfTestBlockTrigger_, error)) return;
    std::this_thread::sleep_for(kSelfTestBlock);
    std::filesystem::remove(*selfTestBlockTrigger_, error);
}

void MainThreadStallWatchdog::appendToReport(const Stall& stall) const {
    if (reportDescriptor_ < 0) return;
    // One short line to a local file, only after a stall: the measurement's own cost stays far below a tick. A line
    // that cannot be written is lost, and the test that reads the report sees a stall fewer.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    std::string line = std::to_string(now.count());
    for (const auto field : {stall.lateness, stall.runQueueDelay, stall.lateBeyondRunQueue(), stall.onProcessor,
                             stall.own(), stall.blocked()}) {
        line += ' ';
        line += std::to_string(field.count());
    }
    line += ' ';
    line += std::to_string(stall.outOfWaitMajorFaults);
    line += ' ';
    line += std::to_string(stall.otherThreadsLongestWait.count());
    line += '\n';
    if (::write(reportDescriptor_, line.data(), line.size()) < 0) return;
}

}  // namespace quarnel
