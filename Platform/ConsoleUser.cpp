#include "Platform/ConsoleUser.h"

#include <systemd/sd-login.h>

#include <poll.h>

#include <cstdlib>

namespace platform {

ConsoleUserState ConsoleUser::current() {
    char** seats = nullptr;
    const int seatCount = sd_get_seats(&seats);
    if (seats) {
        for (int i = 0; i < seatCount; ++i) std::free(seats[i]);
        std::free(seats);
    }
    // No seats, or no logind to ask: nothing here is a console.
    if (seatCount <= 0) return ConsoleUserState::noSeats();

    uid_t uid = 0;
    if (sd_seat_get_active("seat0", nullptr, &uid) < 0) return ConsoleUserState::noActiveSession();
    return ConsoleUserState::user(uid);
}

ConsoleUserWatch::ConsoleUserWatch() {
    if (sd_login_monitor_new("seat", &monitor_) < 0) monitor_ = nullptr;
}

ConsoleUserWatch::~ConsoleUserWatch() {
    if (monitor_) sd_login_monitor_unref(monitor_);
}

ConsoleUserState ConsoleUserWatch::current() {
    if (!monitor_) return ConsoleUser::current();
    std::lock_guard lock(mutex_);
    pollfd changes{sd_login_monitor_get_fd(monitor_), POLLIN, 0};
    // A change, or a monitor that cannot be asked, means reading again. The monitor is emptied before the read, so
    // a change made while reading is seen by the next call.
    if (!known_ || ::poll(&changes, 1, 0) != 0) {
        sd_login_monitor_flush(monitor_);
        known_ = ConsoleUser::current();
    }
    return *known_;
}

}  // namespace platform
