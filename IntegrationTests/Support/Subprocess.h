#pragma once

// Test support: runs another program (python3, openssl, sqlite3, oathtool …) to its end and collects what it
// printed. Header-only; used by test binaries only.
//
// Programs get their arguments as a list and no shell ever sees them, so a path or a token with spaces or quotes
// in it stays one argument. Every run is bounded in time: a program that does not end in time is killed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace quarnel::testsupport {

// Where a program's standard error goes.
enum class ErrorOutput {
    inherit,  // to the test's own standard error
    merge,    // into the collected output, as "2>&1" would
    discard,  // nowhere
};

// How to run a program: runCommand(arguments, ErrorOutput::merge), or
// runCommand(arguments, CommandOptions(ErrorOutput::discard).workingIn(folder)).
struct CommandOptions {
    // Not explicit: an ErrorOutput alone is a whole set of options.
    CommandOptions(ErrorOutput errors = ErrorOutput::inherit) : errorOutput(errors) {}

    CommandOptions& workingIn(std::filesystem::path folder) {
        workingDirectory = std::move(folder);
        return *this;
    }
    CommandOptions& timingOutAfter(std::chrono::milliseconds limit) {
        timeout = limit;
        return *this;
    }
    // The program sees these "NAME=value" entries and nothing of the test's own environment.
    CommandOptions& withEnvironmentOnly(std::vector<std::string> entries) {
        environment = std::move(entries);
        inheritEnvironment = false;
        return *this;
    }

    ErrorOutput errorOutput;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    std::filesystem::path workingDirectory;  // empty: the test's own
    std::vector<std::string> environment;    // "NAME=value" entries on top of (or instead of) the test's
    bool inheritEnvironment = true;
};

struct CommandResult {
    int exitStatus = -1;  // -1 when it could not start, a signal ended it or it did not end in time
    std::string output;   // standard output (and standard error, with ErrorOutput::merge)

    bool succeeded() const { return exitStatus == 0; }
};

// The program's path: a name with a slash as it stands, otherwise the first executable of that name on PATH.
inline std::optional<std::filesystem::path> findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    const std::string entries = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = entries.find(':', start);
        const auto folder = entries.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

namespace detail {

// Everything the child needs is prepared before fork: between fork and exec the child only calls
// async-signal-safe functions.
struct SpawnPlan {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string workingDirectory;
    std::vector<char*> argv;
    std::vector<char*> envp;

    SpawnPlan(std::vector<std::string> args, const std::vector<std::string>& extraEnvironment,
              const std::filesystem::path& cwd, bool inheritEnvironment = true)
        : arguments(std::move(args)), workingDirectory(cwd.string()) {
        if (!arguments.empty()) arguments[0] = findProgram(arguments[0]).value_or(arguments[0]).string();
        if (inheritEnvironment) {
            for (char** it = environ; *it; ++it) environment.emplace_back(*it);
        }
        for (const auto& entry : extraEnvironment) environment.push_back(entry);
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
};

// The child's standard streams; -1 leaves one as the test's. Standard input is always /dev/null.
struct ChildStreams {
    int output = -1;
    int error = -1;
};

// Forks and executes the plan; answers the child's id (or -1). The child dies with the test process.
inline pid_t spawn(const SpawnPlan& plan, ChildStreams streams) {
    if (plan.argv.size() < 2) return -1;
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) {
        if (input != -1) ::close(input);
        return pid;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    if (input != -1) ::dup2(input, STDIN_FILENO);
    if (streams.output != -1) ::dup2(streams.output, STDOUT_FILENO);
    if (streams.error != -1) ::dup2(streams.error, STDERR_FILENO);
    if (!plan.workingDirectory.empty() && ::chdir(plan.workingDirectory.c_str()) != 0) ::_exit(126);
    ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    ::_exit(127);
}

// Waits for the child until the deadline; true when it has ended (and was reaped). When it cannot be waited
// for at all, status becomes -1, which reads as no exit status.
inline bool waitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status) {
    for (;;) {
        const pid_t done = ::waitpid(pid, status, WNOHANG);
        if (done == pid) return true;
        if (done == -1 && errno != EINTR) {
            *status = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends the child for good: asks (SIGTERM) first when `politely`, insists (SIGKILL) after the grace period.
inline void stopChild(pid_t pid, bool politely, std::chrono::milliseconds grace = std::chrono::seconds(2)) {
    int status = 0;
    if (politely) {
        ::kill(pid, SIGTERM);
        if (waitForExit(pid, std::chrono::steady_clock::now() + grace, &status)) return;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

inline int exitStatusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace detail

// Runs a program (arguments[0], looked up on PATH when it has no slash) to its end, bounded by the timeout, and
// collects its standard output.
inline CommandResult runCommand(std::vector<std::string> arguments, const CommandOptions& options = {}) {
    CommandResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    const detail::SpawnPlan plan(std::move(arguments), options.environment, options.workingDirectory,
                                 options.inheritEnvironment);
    const int nowhere = options.errorOutput == ErrorOutput::discard ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const int errorFd = options.errorOutput == ErrorOutput::merge ? fds[1] : nowhere;
    const pid_t pid = detail::spawn(plan, {fds[1], errorFd});
    ::close(fds[1]);
    if (nowhere != -1) ::close(nowhere);
    if (pid < 0) {
        ::close(fds[0]);
        return result;
    }
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{fds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (!detail::waitForExit(pid, deadline, &status)) {
        detail::stopChild(pid, false);
        return result;
    }
    result.exitStatus = detail::exitStatusOf(status);
    return result;
}

}  // namespace quarnel::testsupport
