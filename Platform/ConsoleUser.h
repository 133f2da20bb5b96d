#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

struct sd_login_monitor;

namespace platform {

// Who sits at the machine's console: the user of the active session on seat0, as systemd-logind tells it.
struct ConsoleUserState {
    enum class Kind {
        noSeats,          // the machine has no seat at all (a server, a container): there is no console
        noActiveSession,  // seats exist, but seat0 has no active session (the login screen, or no seat0)
        user,             // uid is the console user
    };

    Kind kind = Kind::noSeats;
    std::optional<uid_t> uid;

    static ConsoleUserState noSeats() { return {Kind::noSeats, std::nullopt}; }
    static ConsoleUserState noActiveSession() { return {Kind::noActiveSession, std::nullopt}; }
    static ConsoleUserState user(uid_t id) { return {Kind::user, id}; }
    bool operator==(const ConsoleUserState&) const = default;
};

class ConsoleUser {
public:
    // Read afresh on every call through sd-login; it never blocks on the bus.
    static ConsoleUserState current();
};

// The console user, read again only after logind has changed a seat since the last read. A thread of its own waits
// on an sd-login monitor of the seats and marks the kept answer stale when it fires, so a caller that asks for every
// connection reads one atomic word: no lock and no system call. A change is seen once that thread has woken for it.
// Where there is nothing to monitor (no logind), or the monitor fails, every call reads afresh. Any thread.
class ConsoleUserWatch {
public:
    // What tells of a change: a descriptor that turns readable when a seat may have changed, and `drain`, which
    // empties it.
    struct Changes {
        int fd = -1;
        std::function<void()> drain;
    };
    using Reader = std::function<ConsoleUserState()>;

    // Over sd-login.
    ConsoleUserWatch();
    // Over any source of changes and reader; the watch does not own the descriptor. Without a descriptor (-1) every
    // call reads.
    ConsoleUserWatch(Changes changes, Reader read);
    ~ConsoleUserWatch();
    ConsoleUserWatch(const ConsoleUserWatch&) = delete;
    ConsoleUserWatch& operator=(const ConsoleUserWatch&) = delete;

    ConsoleUserState current();

private:
    void startWatching();
    // On the watching thread: waits for changes until stopped.
    void watch();

    sd_login_monitor* monitor_ = nullptr;
    Changes changes_;
    Reader read_;
    // The kept answer and the number of changes seen, in one word (see ConsoleUser.cpp).
    std::atomic<std::uint64_t> state_{0};
    // Set when the changes cannot be watched: every call reads.
    std::atomic<bool> unwatched_{false};
    std::once_flag started_;
    std::mutex readMutex_;  // one caller reads a stale answer again; the others take what it read
    int stopFd_ = -1;
    std::thread watcher_;
};

}  // namespace platform
