#include "Platform/Workspace.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include "Platform/SystemLog.h"

extern char** environ;

namespace platform {

namespace {

constexpr const char* kSubsystem = "com.velk.quarnel";
constexpr const char* kCategory = "Workspace";

std::mutex openerMutex;
Workspace::Opener installedOpener;  // guarded by openerMutex

void logFailure(const std::string& what, int error) {
    SystemLog::write(SystemLog::Priority::error, kSubsystem, kCategory,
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

}  // namespace

bool Workspace::openURL(const Url& url) {
    Opener opener;
    {
        std::lock_guard hold(openerMutex);
        opener = installedOpener;
    }
    return opener ? opener(url) : openWithXdgOpen(url);
}

Workspace::Opener Workspace::setOpener(Opener opener) {
    std::lock_guard hold(openerMutex);
    std::swap(installedOpener, opener);
    return opener;
}

bool Workspace::openWithXdgOpen(const Url& url) {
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
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) {
            logFailure("Cannot wait for xdg-open", errno);
            return false;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        SystemLog::write(SystemLog::Priority::error, kSubsystem, kCategory,
                         WIFEXITED(status) ? "xdg-open failed with status " + std::to_string(WEXITSTATUS(status))
                                           : std::string("xdg-open ended by a signal"));
        return false;
    }
    return true;
}

}  // namespace platform
