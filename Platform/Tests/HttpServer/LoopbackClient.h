#pragma once

// A blocking loopback TCP client for the server tests: every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::testing {

class LoopbackClient {
public:
    // Connects to 127.0.0.1 (AF_INET) or ::1 (AF_INET6); nothing when the connection is refused.
    static std::optional<LoopbackClient> connect(int family, std::uint16_t port) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("socket failed");
        LoopbackClient client(fd);
        int result = -1;
        if (family == AF_INET) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        } else {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            address.sin6_addr = in6addr_loopback;
            result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        if (result != 0) return std::nullopt;
        return client;
    }

    LoopbackClient(LoopbackClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    LoopbackClient& operator=(LoopbackClient&&) = delete;
    ~LoopbackClient() {
        if (fd_ >= 0) ::close(fd_);
    }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) throw std::runtime_error("send failed");
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // Ends the sending side; the server sees the end of the stream.
    void finishSending() { ::shutdown(fd_, SHUT_WR); }

    // Reads until the server closes or timeout passes; closed() tells which.
    std::string receiveUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return receive(timeout, std::string::npos);
    }
    // Reads until at least count bytes have come, the server closes, or timeout passes.
    std::string receive(std::chrono::milliseconds timeout, std::size_t count) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (received.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closed_ = true;
                reset_ = n < 0 && errno == ECONNRESET;
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    }
    bool closed() const { return closed_; }
    // Whether the peer ended the connection with a reset rather than its end of stream.
    bool wasReset() const { return reset_; }
    // This end's port.
    std::uint16_t localPort() const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
        return address.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port)
                                            : ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }

private:
    explicit LoopbackClient(int fd) : fd_(fd) {}
    int fd_;
    bool closed_ = false;
    bool reset_ = false;
};

}  // namespace platform::testing
