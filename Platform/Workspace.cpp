#include "Platform/Workspace.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <utility>

#include "Platform/Dispatch.h"
#include "Platform/SystemLog.h"

extern char** environ;

namespace platform {

namespace {

constexpr const char* kWorkspaceLogSubsystem = "com.velk.quarnel";
constexpr const char* kWorkspaceLogCategory = "Workspace";

std::mutex openerMutex;
Workspace::Opener installedOpener;  // guarded by openerMutex

// Where handlers are started and waited for: one thread of its own, so a slow handler holds back only the opens
// after it.
const std::shared_ptr<DispatchQueue>& openingQueue() {
    static const auto queue = DispatchQueue::createWithOwnThreads("com.velk.quarnel.workspace");
    return queue;
}

// Where an xdg-open that outlived its patience is waited for until it ends (it may run the browser itself).
const std::shared_ptr<DispatchQueue>& reapingQueue() {
    static const auto queue = DispatchQueue::createWithOwnThreads("com.velk.quarnel.workspace.reaper", 4);
    return queue;
}

Workspace::Opener installed() {
    std::lock_guard hold(openerMutex);
    return installedOpener;
}

bool handOver(const Url& url, const Workspace::Opener& opener) {
    try {
        return opener ? opener(url) : Workspace::openWithXdgOpen(url);
    } catch (const std::exception& error) {
        SystemLog::write(SystemLog::Priority::error, kWorkspaceLogSubsystem, kWorkspaceLogCategory,
                         std::string("The opener failed: ") + error.what());
    } catch (...) {
        SystemLog::write(SystemLog::Priority::error, kWorkspaceLogSubsystem, kWorkspaceLogCategory,
                         "The opener failed");
    }
    return false;
}

void logFailure(const std::string& what, int error) {
    SystemLog::write(SystemLog::Priority::error, kWorkspaceLogSubsystem, kWorkspaceLogCategory,
                     what + " (" + std::to_string(error) + ")");
}

// Standard input and output of the child on /dev/null; standard error stays the process's.
class SpawnActions {
public:
    SpawnActions() {
        valid_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        if (!valid_) return;
        valid_ = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
                 ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0;
    }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    bool valid() const { return valid_; }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool valid_ = false;
};

// The child's wait status, once it has ended; none when it cannot be waited for.
std::optional<int> waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}

// Whether the child ends within the time (it is not reaped here). Where the kernel cannot watch a process
// through a descriptor, the answer is yes and the caller waits.
bool endsWithin(pid_t pid, std::chrono::milliseconds time) {
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (watch < 0) return true;
    pollfd ended{watch, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + time;
    int polled;
    do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        polled = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    } while (polled < 0 && errno == EINTR);
    ::close(watch);
    return polled != 0;
}

}  // namespace

void Workspace::open(const Url& url, Completion completion) {
    open(url, Opener(), std::move(completion));
}

void Workspace::open(const Url& url, Opener opener, Completion completion) {
    openingQueue()->async([url, opener = std::move(opener), completion = std::move(completion)] {
        const bool opened = handOver(url, opener ? opener : installed());
        if (completion) DispatchQueue::main()->async([completion, opened] { completion(opened); });
    });
}

Workspace::Opener Workspace::setOpener(Opener opener) {
    std::lock_guard hold(openerMutex);
    std::swap(installedOpener, opener);
    return opener;
}

bool Workspace::openWithXdgOpen(const Url& url, std::chrono::milliseconds patience) {
    SpawnActions actions;
    if (!actions.valid()) {
        logFailure("Cannot prepare xdg-open", errno);
        return false;
    }
    std::string program = "xdg-open";
    std::string argument = url.string();
    char* const argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (const int spawned = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv, environ);
        spawned != 0) {
        logFailure("Cannot start xdg-open", spawned);
        return false;
    }
    if (!endsWithin(pid, patience)) {
        reapingQueue()->async([pid] { (void)waitForExit(pid); });
        return true;
    }
    const auto status = waitForExit(pid);
    if (!status) {
        logFailure("Cannot wait for xdg-open", errno);
        return false;
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        SystemLog::write(SystemLog::Priority::error, kWorkspaceLogSubsystem, kWorkspaceLogCategory,
                         WIFEXITED(*status) ? "xdg-open failed with status " + std::to_string(WEXITSTATUS(*status))
                                            : std::string("xdg-open ended by a signal"));
        return false;
    }
    return true;
}

}  // namespace platform
