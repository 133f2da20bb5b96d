#pragma once

#include <sys/types.h>

#include <optional>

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

}  // namespace platform
