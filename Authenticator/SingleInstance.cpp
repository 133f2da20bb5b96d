#include "Authenticator/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "Platform/Encoding.h"
#include "Platform/Error.h"
#include "Platform/FileLock.h"
#include "Platform/Paths.h"

namespace quarnel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSocketName = "instance";
constexpr const char* kLockName = "instance.lock";
constexpr std::size_t kHeaderSize = 4;

platform::Error instanceError(const std::string& what, int error = 0) {
    return platform::Error("SingleInstance", error, error ? what + ": " + std::strerror(error) : what);
}

// The folder exists, is a folder (not a link to one) and belongs to this user.
bool isOwnFolder(const fs::path& folder, struct stat& info) {
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

void makePrivateFolder(const fs::path& folder) {
    if (!platform::createDirectories(folder)) throw instanceError("The instance folder cannot be made", errno);
    struct stat info {};
    if (!isOwnFolder(folder, info)) throw instanceError("The instance folder is not the user's own");
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        throw instanceError("The instance folder cannot be made private", errno);
    }
}

bool peerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials &&
           credentials.uid == ::geteuid();
}

bool isAcceptableMessage(const std::string& message) {
    return !message.empty() && message.size() <= SingleInstance::kMaximumMessageSize &&
           platform::encoding::isValidUtf8(message);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the events on a non-blocking socket until the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, millisecondsLeft(deadline));
        if (ready > 0) return (entry.revents & events) != 0 || (entry.revents & (POLLHUP | POLLERR)) != 0;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool exchange(int fd, const std::string& message, Clock::time_point deadline) {
    if (!peerIsThisUser(fd)) return false;
    const auto length = static_cast<std::uint32_t>(message.size());
    std::string frame{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                      static_cast<char>(length)};
    frame += message;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const auto written = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline)) return false;
        char reply = 0;
        const auto received = ::recv(fd, &reply, 1, 0);
        if (received == 1) return reply == SingleInstance::kAccepted;
        if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return false;
    }
}

}  // namespace

fs::path SingleInstance::defaultFolder() {
    return platform::xdg::runtimeDir() / "quarnel";
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const fs::path& folder) {
    makePrivateFolder(folder);
    auto lock = platform::FileLock::tryLock(folder / kLockName);
    if (!lock) return nullptr;
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(lock), folder / kSocketName));
}

SingleInstance::SingleInstance(std::unique_ptr<platform::FileLock> lock, fs::path socketPath)
    : lock_(std::move(lock)), socketPath_(std::move(socketPath)) {}

void SingleInstance::listen(MessageHandler handler) {
    handler_ = std::move(handler);
    server_ = std::make_unique<QLocalServer>();
    const auto name = QString::fromStdString(socketPath_.string());
    // Only the holder of the lock gets here, so a socket file that is left belongs to an instance that is gone.
    QLocalServer::removeServer(name);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        throw instanceError("The instance socket cannot listen: " + server_->errorString().toStdString());
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (auto* socket = server_->nextPendingConnection()) accept(socket);
    });
}

SingleInstance::~SingleInstance() {
    // Closing removes the socket file; the lock goes after it, so a new first start never meets this socket.
    if (server_) server_->close();
    server_.reset();
}

void SingleInstance::accept(QLocalSocket* socket) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsThisUser(static_cast<int>(socket->socketDescriptor()))) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto buffer = std::make_shared<std::string>();
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] { read(socket, *buffer); });
    QTimer::singleShot(kReadTimeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void SingleInstance::read(QLocalSocket* socket, std::string& buffer) {
    const auto bytes = socket->readAll();
    buffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (buffer.size() < kHeaderSize) return;
    const auto byte = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[at]));
    };
    const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    const bool tooLong = length > kMaximumMessageSize;
    if (!tooLong && buffer.size() < kHeaderSize + length) return;

    QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
    std::string message;
    if (!tooLong && buffer.size() == kHeaderSize + length) message = buffer.substr(kHeaderSize);
    const bool accepted = isAcceptableMessage(message);
    const char reply = accepted ? kAccepted : kRefused;
    socket->write(&reply, 1);
    socket->flush();
    socket->disconnectFromServer();
    buffer.clear();
    // The reply goes first, so the second start ends while the message is handled here.
    if (accepted && handler_) handler_(message);
}

bool SingleInstance::forward(const fs::path& folder, const std::string& message, std::chrono::milliseconds timeout) {
    if (!isAcceptableMessage(message)) return false;
    const auto path = (folder / kSocketName).string();
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const auto deadline = Clock::now() + timeout;
    for (;;) {
        struct stat info {};
        if (!isOwnFolder(folder, info)) return false;
        Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.get() < 0) return false;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return exchange(fd.get(), message, deadline);
        }
        // A local socket connects at once or not at all, unless the server's backlog is full.
        if (errno == EAGAIN || errno == EINPROGRESS) {
            if (!waitFor(fd.get(), POLLOUT, deadline)) return false;
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                return exchange(fd.get(), message, deadline);
            }
        } else if (errno != ENOENT && errno != ECONNREFUSED && errno != EINTR) {
            return false;
        }
        // The first start holds the lock but is not listening yet, or the socket is a dead instance's.
        if (millisecondsLeft(deadline) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace quarnel
