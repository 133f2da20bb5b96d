#include "Authenticator/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace quarnel {

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by install() before any handler can run; read by the handlers and the main thread.
int pipeEnds[2] = {-1, -1};
std::atomic<bool> quitRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler's flag must be usable in a signal handler");

void onTerminationSignal(int number) {
    if (quitRequested.exchange(true)) {
        // Asked again while the quit runs: the signal's own default, once this handler returns.
        ::signal(number, SIG_DFL);
        ::raise(number);
        return;
    }
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    (void)!::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void TerminationSignals::install() {
    if (pipeEnds[0] >= 0) return;
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // without it the signals keep their default
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kTerminationSignals) ::sigaction(number, &action, nullptr);
}

void TerminationSignals::watch(QObject& context, std::function<void(int number)> quit) {
    if (pipeEnds[0] < 0) return;
    auto* notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, &context);
    QObject::connect(notifier, &QSocketNotifier::activated, &context, [quit = std::move(quit)] {
        unsigned char byte = 0;
        while (::read(pipeEnds[0], &byte, 1) == 1) quit(byte);
    });
}

}  // namespace quarnel
