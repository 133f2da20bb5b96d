#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class FileLock;
}

namespace quarnel {

// One running Quarnel per user. The first start holds an flock on "<folder>/instance.lock" and serves the local
// socket "<folder>/instance"; a later start hands its message (the link it was started with, or "activate") to
// it, waits for the reply and ends. Only the holder of the lock removes a socket left behind by a crashed
// instance. The folder is the user's own (0700), and both ends check the other's uid (SO_PEERCRED) as well.
//
// A message is a 4-byte big-endian length and that many bytes of UTF-8, at most 64 KiB; the reply is one byte.
class SingleInstance final {
public:
    static constexpr const char* kActivateMessage = "activate";
    static constexpr std::size_t kMaximumMessageSize = 64 * 1024;
    static constexpr char kAccepted = 'Y';
    static constexpr char kRefused = 'N';
    // How long a connection may take to deliver its message before the serving side drops it.
    static constexpr std::chrono::milliseconds kReadTimeout{5000};

    // Runs on the main thread for every well-formed message from this user.
    using MessageHandler = std::function<void(const std::string& message)>;

    // "$XDG_RUNTIME_DIR/quarnel".
    static std::filesystem::path defaultFolder();

    // Claims the serving role when nobody holds the lock: the folder made private and the lock taken. Null while
    // another instance holds the lock. Throws platform::Error (domain "SingleInstance") when the folder is not the
    // user's own or the lock cannot be taken. Needs no event loop, so a second start ends before it makes one.
    static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& folder);

    // Removes a socket a crashed instance left behind and listens; the handler runs for every well-formed message
    // of this user. Throws platform::Error when the socket cannot listen. Needs a QCoreApplication; main thread.
    void listen(MessageHandler handler);

    // Hands the message to the serving instance and waits, at most for the timeout in all, for its reply
    // (connecting again while the first start is still getting ready to listen). True when the serving instance
    // took the message; false when the message is not UTF-8 or too long, nobody answered, or the socket belongs
    // to another user. Blocks; needs no event loop.
    static bool forward(const std::filesystem::path& folder, const std::string& message,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    class Listener;
    class Connection;

    SingleInstance(std::unique_ptr<platform::FileLock> lock, std::filesystem::path socketPath);
    void acceptPending();
    void read(Connection& connection);

    std::unique_ptr<platform::FileLock> lock_;
    std::filesystem::path socketPath_;
    MessageHandler handler_;
    // The listening socket with its notifier; the connections being read are its children.
    std::unique_ptr<Listener> listener_;
};

}  // namespace quarnel
