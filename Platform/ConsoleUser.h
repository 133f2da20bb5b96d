#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>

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

// The console user, read again only after logind has changed a seat since the last read: a caller that asks for
// every connection costs one poll of an sd-login monitor instead of a walk of the seats. Where there is nothing
// to monitor (no logind), every call reads afresh. Any thread.
class ConsoleUserWatch {
public:
    ConsoleUserWatch();
    ~ConsoleUserWatch();
    ConsoleUserWatch(const ConsoleUserWatch&) = delete;
    ConsoleUserWatch& operator=(const ConsoleUserWatch&) = delete;

    ConsoleUserState current();

private:
    sd_login_monitor* monitor_ = nullptr;
    std::mutex mutex_;
    std::optional<ConsoleUserState> known_;  // guarded by mutex_: the last read, while no seat has changed since
};

}  // namespace platform
