#include "Platform/ConsoleUser.h"

#include <systemd/sd-login.h>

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

}  // namespace platform
