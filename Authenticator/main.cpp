// Quarnel's entry point. One argument is read: the link the desktop opens Quarnel with (the desktop entry's %u).
// The first start of a user's session runs the application; a later one hands its link, or "activate" when it has
// none, to the running one and ends.
#include <malloc.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Authenticator/AppDelegate.h"
#include "Authenticator/SingleInstance.h"
#include "Authenticator/TerminationSignals.h"
#include "Authenticator/Utils/Logger.h"
#include "Authenticator/View/Kit/MainThreadStallWatchdog.h"
#include "Platform/Error.h"
#include "Platform/Keychain.h"
#include "Platform/ThreadStack.h"

namespace {

// How long after the event loop starts the launch is taken to have settled: its window drawn, its key step and
// its first downloads done or well under way.
constexpr std::chrono::seconds kLaunchSettlesWithin{5};

}  // namespace

int main(int argc, char** argv) {
    using quarnel::SingleInstance;
    // Before any thread starts: the allocator keeps at most two arenas, which all threads share. By default each
    // new thread gets an arena of its own (up to eight per core), which keeps the pages that thread once used,
    // partly free, for the life of the process; Quarnel's threads allocate little and seldom at the same moment.
    mallopt(M_ARENA_MAX, 2);
    // Qt's own options (-platform xcb, -reverse ...) come first; the link, when there is one, is the last argument,
    // and a link always has its scheme before a colon, which an option's value does not.
    const bool hasLink = argc > 1 && argv[argc - 1][0] != '-' && std::strchr(argv[argc - 1], ':') != nullptr;
    const std::string message = hasLink ? argv[argc - 1] : SingleInstance::kActivateMessage;

    const auto folder = SingleInstance::defaultFolder();
    std::unique_ptr<SingleInstance> instance;
    try {
        instance = SingleInstance::claim(folder);
        if (!instance) {
            if (SingleInstance::forward(folder, message)) return 0;
            std::fprintf(stderr, "quarnel: Quarnel is running but did not take the request.\n");
            return 1;
        }
    } catch (const platform::Error& error) {
        // Without the guard a second start would run beside this one on the same stores and ports: Quarnel does
        // not run at all.
        const std::string reason = std::string(error.what()) + " (" + folder.string() +
                                   "); Quarnel cannot make sure that it runs only once, so it does not start";
        std::fprintf(stderr, "quarnel: %s\n", reason.c_str());
        VELK_LOG_ERROR(quarnel::Logger::shared(), "Start Up", reason);
        return 1;
    }

    // This start runs the application: from here on SIGTERM, SIGINT and SIGHUP quit as "Quit Quarnel" does, once the
    // event loop reads them. (A start that only hands its link over keeps their default.)
    quarnel::TerminationSignals::install();
    QApplication application(argc, argv);
    // Off unless a test asks for it: the main thread's longest stall, measured from the start of the event loop's life.
    const auto watchdog = quarnel::MainThreadStallWatchdog::fromEnvironment();
    quarnel::AppDelegate::installProcessServices();
    quarnel::AppDelegate delegate;
    if (instance) {
        try {
            instance->listen([&delegate](const std::string& text) { delegate.handleInstanceMessage(text); });
        } catch (const platform::Error& error) {
            std::fprintf(stderr, "quarnel: %s\n", error.what());
        }
    }
    if (hasLink) delegate.handleInstanceMessage(message);
    quarnel::TerminationSignals::watch(application, [](int number) {
        VELK_LOG_INFO(quarnel::Logger::shared(), "Start Up",
                      "Asked to end by signal " + std::to_string(number) + "; Quarnel quits");
        QCoreApplication::quit();
    });
    delegate.attach(application);
    // Qt itself ends the process with status 1 when the display goes away ("The X11 connection broke"): the
    // keychain's database is still closed then, before the log is written out (handlers run in reverse order).
    std::atexit([] { std::thread(&platform::Keychain::closeStandard).join(); });
    // What the launch alone needed goes back to the kernel: the main thread's stack pages that its deepest calls
    // touched, and the free pages the allocator holds. (The pool threads the launch started beyond those the pool
    // keeps take their stacks with them when they leave.)
    QTimer::singleShot(kLaunchSettlesWithin, [] {
        platform::thread_stack::releaseUnusedPages();
        malloc_trim(0);
    });
    const int status = QApplication::exec();
    // The event loop has ended: the end's waits (the launch's key step, the keychain's closing) run on a thread of
    // their own, as every wait does, while the main thread waits for them.
    std::thread([&delegate] { delegate.applicationWillTerminate(); }).join();
    return status;
}
