#pragma once

// Test support: runs an independent peer (a Python or Node server) as a child process for the length of a
// test or suite. Header-only; used by test binaries only.
//
// A peer binds to a free loopback port of its own choosing and announces it with one line on standard output,
// "READY <port>"; everything else it says goes to standard error. The child dies with the test process
// (PR_SET_PDEATHSIG) and is stopped when the PeerProcess goes away, a peer that fails to start included.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "IntegrationTests/Support/Subprocess.h"

namespace quarnel::testsupport {

class PeerProcess {
public:
    struct Options {
        std::vector<std::string> arguments;    // the program (looked up on PATH without a slash) and its arguments
        std::vector<std::string> environment;  // extra "NAME=value" entries
        std::filesystem::path workingDirectory;
        std::chrono::milliseconds startTimeout{std::chrono::seconds(20)};
    };

    // Starts the peer and waits for its "READY <port>" line. Throws std::runtime_error, with what the peer
    // announced, when it does not announce itself in time.
    static std::unique_ptr<PeerProcess> start(Options options) {
        if (options.arguments.empty()) throw std::invalid_argument("a peer needs a program");
        const std::string name = options.arguments.size() > 1 ? options.arguments[1] : options.arguments[0];
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const detail::SpawnPlan plan(options.arguments, options.environment, options.workingDirectory);
        const pid_t pid = detail::spawn(plan, {fds[1], -1});
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            throw std::runtime_error("cannot start peer " + name);
        }
        // From here on the peer is stopped with this object, also when it fails to announce itself.
        std::unique_ptr<PeerProcess> peer(new PeerProcess(pid, fds[0]));
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
        while (line.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("peer " + name + " did not start in time");
            pollfd ready{fds[0], POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) throw std::runtime_error("peer " + name + " did not start in time");
            char buffer[256];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("peer " + name + " ended before it was ready");
            line.append(buffer, static_cast<std::size_t>(n));
        }
        std::istringstream words(line.substr(0, line.find('\n')));
        std::string ready;
        words >> ready >> peer->port_;
        if (ready != "READY" || peer->port_ <= 0) throw std::runtime_error("peer " + name + " announced: " + line);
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
            detail::stopChild(pid_, true);
            pid_ = -1;
        }
        if (outputFd_ != -1) {
            ::close(outputFd_);
            outputFd_ = -1;
        }
    }

private:
    PeerProcess(pid_t pid, int outputFd) : pid_(pid), outputFd_(outputFd) {}
    pid_t pid_;
    int outputFd_;
    int port_ = 0;
};

// A peer of the repository's IntegrationTests/peers/ folder.
inline std::filesystem::path peerScript(const std::string& name) {
    return std::filesystem::path(VELK_SOURCE_DIR) / "IntegrationTests" / "peers" / name;
}

// Starts a Python peer with Debian's Python (VELK_PYTHON).
inline std::unique_ptr<PeerProcess> startPythonPeer(const std::filesystem::path& script,
                                                    std::vector<std::string> arguments = {}) {
    PeerProcess::Options options;
    options.arguments = {VELK_PYTHON, script.string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return PeerProcess::start(std::move(options));
}

// A loopback port that nothing listens on (just given up by the system): connecting to it is refused.
inline int unusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!bound) throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);
}

}  // namespace quarnel::testsupport
