#include "Authenticator/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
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

// The socket address of the path; false when the path does not fit.
bool makeAddress(const fs::path& path, sockaddr_un& address) {
    const auto& text = path.native();
    if (text.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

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

// The listening socket, owned with the notifier that reports connections to accept. The connections being read are
// its children, so they go with it.
class SingleInstance::Listener final : public QObject {
public:
    explicit Listener(int fd) : descriptor(fd), notifier(fd, QSocketNotifier::Read) {}
    platform::FileDescriptor descriptor;
    QSocketNotifier notifier;
};

// One accepted connection until its message is read and answered, or its time is up.
class SingleInstance::Connection final : public QObject {
public:
    Connection(int fd, QObject* parent) : QObject(parent), descriptor(fd), notifier(fd, QSocketNotifier::Read) {}
    // Stops reading and lets the event loop delete the connection, which closes it.
    void drop() {
        notifier.setEnabled(false);
        deleteLater();
    }
    platform::FileDescriptor descriptor;
    QSocketNotifier notifier;
    std::string buffer;
};

void SingleInstance::listen(MessageHandler handler) {
    handler_ = std::move(handler);
    sockaddr_un address{};
    if (!makeAddress(socketPath_, address)) throw instanceError("The instance socket's path is too long");
    auto listener = std::make_unique<Listener>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int fd = listener->descriptor.get();
    if (fd < 0) throw instanceError("The instance socket cannot be made", errno);
    // Only the holder of the lock gets here, so a socket file that is left belongs to an instance that is gone.
    if (::unlink(socketPath_.c_str()) != 0 && errno != ENOENT) {
        throw instanceError("The instance socket left behind cannot be removed", errno);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socketPath_.c_str(), S_IRWXU) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::unlink(socketPath_.c_str());
        throw instanceError("The instance socket cannot listen", error);
    }
    QObject::connect(&listener->notifier, &QSocketNotifier::activated, listener.get(), [this] { acceptPending(); });
    listener_ = std::move(listener);
}

SingleInstance::~SingleInstance() {
    // The socket file goes first and the lock after it, so a new first start never meets this socket.
    if (listener_) ::unlink(socketPath_.c_str());
    listener_.reset();
}

void SingleInstance::acceptPending() {
    for (;;) {
        const int fd = ::accept4(listener_->descriptor.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // nothing more to accept now (or out of descriptors: the notifier comes again)
        }
        if (!peerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        auto* connection = new Connection(fd, listener_.get());
        QObject::connect(&connection->notifier, &QSocketNotifier::activated, connection,
                         [this, connection] { read(*connection); });
        QTimer::singleShot(kReadTimeout, connection, [connection] { connection->drop(); });
    }
}

void SingleInstance::read(Connection& connection) {
    auto& buffer = connection.buffer;
    // Everything that has come so far, but never more than a refusal needs: a header and one byte past the limit.
    constexpr std::size_t kEnoughToRefuse = kHeaderSize + kMaximumMessageSize + 1;
    bool ended = false;
    while (buffer.size() < kEnoughToRefuse) {
        std::array<char, 4096> chunk{};
        const auto received =
            ::recv(connection.descriptor.get(), chunk.data(), std::min(chunk.size(), kEnoughToRefuse - buffer.size()), 0);
        if (received > 0) {
            buffer.append(chunk.data(), static_cast<std::size_t>(received));
        } else if (received < 0 && errno == EINTR) {
            continue;
        } else {
            ended = received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
    }
    if (buffer.size() >= kHeaderSize) {
        const auto byte = [&](std::size_t at) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[at]));
        };
        const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        const bool tooLong = length > kMaximumMessageSize;
        if (tooLong || buffer.size() >= kHeaderSize + length) {
            std::string message;
            if (!tooLong && buffer.size() == kHeaderSize + length) message = buffer.substr(kHeaderSize);
            const bool accepted = isAcceptableMessage(message);
            const char reply = accepted ? kAccepted : kRefused;
            // One byte on a fresh local socket: it fits in the send buffer at once.
            (void)::send(connection.descriptor.get(), &reply, 1, MSG_NOSIGNAL);
            connection.drop();
            // The reply goes first, so the second start ends while the message is handled here.
            if (accepted && handler_) handler_(message);
            return;
        }
    }
    // A connection that ended (or failed) before its whole message came gets no reply.
    if (ended) connection.drop();
}

bool SingleInstance::forward(const fs::path& folder, const std::string& message, std::chrono::milliseconds timeout) {
    if (!isAcceptableMessage(message)) return false;
    sockaddr_un address{};
    if (!makeAddress(folder / kSocketName, address)) return false;

    const auto deadline = Clock::now() + timeout;
    for (;;) {
        struct stat info {};
        if (!isOwnFolder(folder, info)) return false;
        platform::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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
