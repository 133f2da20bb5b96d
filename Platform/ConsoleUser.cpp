#include "Platform/ConsoleUser.h"

#include <systemd/sd-login.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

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

namespace {

// The watch's word: bit 34 set when bits 0-33 hold a kept answer (the uid in bits 0-31, the kind in bits 32-33); bits
// 35-63 count the changes seen, so that an answer read while a change came is never kept.
constexpr std::uint64_t kKnown = std::uint64_t{1} << 34;
constexpr int kChangesShift = 35;

std::uint64_t packed(std::uint64_t changes, const ConsoleUserState& state) {
    return (changes << kChangesShift) | kKnown | (static_cast<std::uint64_t>(state.kind) << 32) |
           static_cast<std::uint64_t>(state.uid.value_or(0));
}

ConsoleUserState unpacked(std::uint64_t word) {
    const auto kind = static_cast<ConsoleUserState::Kind>((word >> 32) & 3);
    if (kind == ConsoleUserState::Kind::user) return ConsoleUserState::user(static_cast<uid_t>(word & 0xffffffffu));
    return {kind, std::nullopt};
}

}  // namespace

ConsoleUserWatch::ConsoleUserWatch() : read_(&ConsoleUser::current) {
    if (sd_login_monitor_new("seat", &monitor_) < 0) {
        monitor_ = nullptr;
        return;
    }
    changes_ = {sd_login_monitor_get_fd(monitor_), [monitor = monitor_] { sd_login_monitor_flush(monitor); }};
}

ConsoleUserWatch::ConsoleUserWatch(Changes changes, Reader read)
    : changes_(std::move(changes)), read_(std::move(read)) {}

ConsoleUserWatch::~ConsoleUserWatch() {
    if (watcher_.joinable()) {
        const std::uint64_t stop = 1;
        (void)!::write(stopFd_, &stop, sizeof stop);
        watcher_.join();
    }
    if (stopFd_ >= 0) ::close(stopFd_);
    if (monitor_) sd_login_monitor_unref(monitor_);
}

void ConsoleUserWatch::startWatching() {
    if (changes_.fd >= 0) stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) {
        unwatched_.store(true, std::memory_order_release);
        return;
    }
    try {
        watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        unwatched_.store(true, std::memory_order_release);
    }
}

void ConsoleUserWatch::watch() {
    std::uint64_t changes = 0;
    for (;;) {
        pollfd descriptors[2] = {{changes_.fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (descriptors[1].revents != 0) return;
        if ((descriptors[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
        if ((descriptors[0].revents & POLLIN) == 0) continue;
        // Emptied before the answer is marked stale, so a change made after this is seen again.
        changes_.drain();
        state_.store(++changes << kChangesShift, std::memory_order_release);
    }
    // The changes can no longer be watched: from now on every call reads.
    unwatched_.store(true, std::memory_order_release);
}

ConsoleUserState ConsoleUserWatch::current() {
    std::call_once(started_, [this] { startWatching(); });
    if (unwatched_.load(std::memory_order_acquire)) return read_();
    auto word = state_.load(std::memory_order_acquire);
    if ((word & kKnown) != 0) return unpacked(word);
    std::lock_guard lock(readMutex_);
    word = state_.load(std::memory_order_acquire);
    if ((word & kKnown) != 0) return unpacked(word);
    const auto fresh = read_();
    // Kept only when no change was seen meanwhile; otherwise the next call reads again.
    state_.compare_exchange_strong(word, packed(word >> kChangesShift, fresh), std::memory_order_acq_rel);
    return fresh;
}

}  // namespace platform
