#pragma once

#include <functional>

class QObject;

namespace quarnel {

// The signals that ask the application to end: SIGTERM (a session that ends, a service manager, kill), SIGINT
// (Ctrl+C in a terminal) and SIGHUP (the terminal closed). Each is answered like "Quit Quarnel": the handler only
// writes the signal's number to a pipe, and the main thread reads it and quits the event loop, after which the
// application closes its stores. A second such signal while the first is being answered ends the process at once,
// as the signal does by default.
class TerminationSignals {
public:
    // Installs the handlers; signals that come before watch() wait in the pipe. Once per process, before any
    // thread starts (so that none of them is picked to run a handler first).
    static void install();
    // Calls quit on the main thread with the signal's number when one comes; the watch lives as long as context.
    static void watch(QObject& context, std::function<void(int number)> quit);
};

}  // namespace quarnel
