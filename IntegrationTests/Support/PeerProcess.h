#pragma once

// Test support: runs an independent peer (a Python or Node server) as a child process for the length of a
// test, and small helpers around it. Header-only; used by test binaries only.
//
// A peer binds to a free loopback port of its own choosing and announces it with one line on standard output,
// "READY <port>"; everything else it says goes to standard error. The child dies with the test process
// (PR_SET_PDEATHSIG) and is stopped when the PeerProcess goes away.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quarnel::testsupport {

namespace detail {

// Everything is prepared before fork: the child only calls async-signal-safe functions.
struct SpawnPlan {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string workingDirectory;
    std::vector<char*> argv;
    std::vector<char*> envp;

    SpawnPlan(std::vector<std::string> args, const std::vector<std::string>& extraEnvironment, std::string cwd)
        : arguments(std::move(args)), workingDirectory(std::move(cwd)) {
        for (char** it = environ; *it; ++it) environment.emplace_back(*it);
        for (const auto& entry : extraEnvironment) environment.push_back(entry);
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
};

// Forks and executes the plan with standard output on outputFd (when not -1), standard error on errorFd (when
// not -1). Answers the child's id.
inline pid_t spawn(SpawnPlan& plan, int outputFd, int closeFd, int errorFd = -1) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    if (outputFd != -1) dup2(outputFd, STDOUT_FILENO);
    if (errorFd != -1) dup2(errorFd, STDERR_FILENO);
    if (closeFd != -1) close(closeFd);
    if (!plan.workingDirectory.empty() && chdir(plan.workingDirectory.c_str()) != 0) _exit(126);
    execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    _exit(127);
}

// Waits for the child up to the deadline; true when it has ended (and was reaped).
inline bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid || done == -1) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace detail

struct CommandResult {
    int exitStatus = -1;  // -1 when it did not end in time or could not start
    std::string output;   // standard output
};

// Runs a program to its end (bounded by timeout) and collects its standard output. Its standard error goes
// to the test's, or nowhere when quiet.
inline CommandResult runCommand(std::vector<std::string> arguments, std::chrono::milliseconds timeout,
                                const std::vector<std::string>& extraEnvironment = {},
                                const std::string& workingDirectory = {}, bool quiet = false) {
    CommandResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    detail::SpawnPlan plan(std::move(arguments), extraEnvironment, workingDirectory);
    const int errorFd = quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const pid_t pid = detail::spawn(plan, fds[1], fds[0], errorFd);
    close(fds[1]);
    if (errorFd != -1) close(errorFd);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (!detail::waitForExit(
            pid,
            std::chrono::milliseconds(std::max<long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                       .count())),
            &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class PeerProcess {
public:
    struct Options {
        std::vector<std::string> arguments;    // the program (an absolute path) and its arguments
        std::vector<std::string> environment;  // extra "NAME=value" entries
        std::string workingDirectory;
        std::chrono::milliseconds startTimeout{std::chrono::seconds(20)};
    };

    // Starts the peer and waits for its "READY <port>" line. Throws std::runtime_error, with what the peer
    // said, when it does not announce itself in time.
    static std::unique_ptr<PeerProcess> start(Options options) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        detail::SpawnPlan plan(options.arguments, options.environment, options.workingDirectory);
        const pid_t pid = detail::spawn(plan, fds[1], fds[0]);
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            throw std::runtime_error("fork failed");
        }
        std::unique_ptr<PeerProcess> peer(new PeerProcess(pid, fds[0]));
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
        while (line.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd pfd{fds[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                throw std::runtime_error("peer " + options.arguments.back() + " did not start in time");
            }
            char buffer[256];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error("peer " + options.arguments.back() + " ended before it was ready");
            line.append(buffer, static_cast<std::size_t>(n));
        }
        std::istringstream words(line.substr(0, line.find('\n')));
        std::string ready;
        words >> ready >> peer->port_;
        if (ready != "READY" || peer->port_ <= 0) throw std::runtime_error("peer announced: " + line);
        return peer;
    }

    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Asks the peer to end (SIGTERM), then insists (SIGKILL) after two seconds.
    void stop() {
        if (pid_ > 0) {
            int status = 0;
            kill(pid_, SIGTERM);
            if (!detail::waitForExit(pid_, std::chrono::seconds(2), &status)) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        if (outputFd_ != -1) {
            close(outputFd_);
            outputFd_ = -1;
        }
    }

private:
    PeerProcess(pid_t pid, int outputFd) : pid_(pid), outputFd_(outputFd) {}
    pid_t pid_;
    int outputFd_;
    int port_ = 0;
};

// A fresh folder under the system's temporary folder, removed with everything in it when the object goes.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarnel-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeTextFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace quarnel::testsupport
