#pragma once

#include <memory>
#include <string_view>

#include "Platform/SourceLocation.h"

namespace platform {

class DispatchQueue;

namespace detail {
[[noreturn]] void threadCheckFailed(std::string_view what, const SourceLocation& where);
// The same line on standard error, and the process goes on.
void threadCheckReported(std::string_view what, const SourceLocation& where);
bool onMainQueue();
bool onSharedPoolThread();  // Dispatch.cpp
// The label of the queue whose item the calling thread is running (the innermost one); empty outside every queue.
std::string_view currentQueueLabel();  // Dispatch.cpp
}  // namespace detail

// The home of an object that lives on one queue (the main queue, or a serial queue of its own). In debug
// builds, check() ends the process with the caller's location when it is called from anywhere else; in
// optimised builds it costs nothing. Coordinators, view models and tray objects hold one and check it at the
// top of every public call.
//
//     platform::SequenceChecker sequence_{platform::DispatchQueue::main()};
//     void TrayMenu::refresh() { sequence_.check(); ... }
class SequenceChecker {
public:
    explicit SequenceChecker(std::shared_ptr<DispatchQueue> home);

    // Whether the calling thread is running an item of the home queue (for the main queue: is the main thread).
    bool isCurrent() const;

    void check(const SourceLocation& where = SourceLocation::current()) const {
#ifndef NDEBUG
        if (!isCurrent()) detail::threadCheckFailed("called off its home queue", where);
#else
        (void)where;
#endif
    }

    const std::shared_ptr<DispatchQueue>& home() const {
        return home_;
    }

private:
    std::shared_ptr<DispatchQueue> home_;
};

// Called at the top of every call that can block the calling thread for a noticeable time: synchronous HTTP,
// key downloads, sync onto another queue, waiting on a group, keychain reads that may ask the user, system-bus
// connections and calls, Secret Service calls and SQLite opens. In debug builds it ends the process when called
// on the main queue, where blocking would freeze the interface.
inline void assertBlockingAllowed(const SourceLocation& where = SourceLocation::current()) {
#ifndef NDEBUG
    if (detail::onMainQueue()) detail::threadCheckFailed("a blocking call on the main queue", where);
#else
    (void)where;
#endif
}

// Called at the top of every call that waits on the network (synchronous HTTP, and so every blocking
// download). Besides the main queue, the shared pool of the queues made by DispatchQueue::create and the global
// queues never waits on a peer: a silent peer would hold a thread that every other queue's work needs. In
// debug builds it ends the process on either; such a wait runs on a queue with threads of its own
// (DispatchQueue::createWithOwnThreads), or the request goes asynchronously.
inline void assertNetworkWaitAllowed(const SourceLocation& where = SourceLocation::current()) {
#ifndef NDEBUG
    if (detail::onMainQueue()) detail::threadCheckFailed("a network wait on the main queue", where);
    if (detail::onSharedPoolThread()) detail::threadCheckFailed("a network wait on the shared worker pool", where);
#else
    (void)where;
#endif
}

// Called at the lowest level of every wait on the system bus (opening it, and so every call on it: fprintd, polkit,
// logind, AccountsService, Avahi), on the Secret Service (the keychain's master key) and on the user (a finger on the
// reader, the device owner's prompt). Such a wait lasts as long as a daemon stays silent or the user looks away,
// and on the shared pool of the queues made by DispatchQueue::create and the global queues it would hold a thread
// that every other queue's work needs. In debug builds it says so on standard error there, naming the caller, and
// the process goes on (a wait that is slow rather than wrong ends no test run); such a wait runs on a queue with
// threads of its own (DispatchQueue::createWithOwnThreads). The main queue is assertBlockingAllowed's to refuse.
inline void assertOutsideWaitAllowed(const SourceLocation& where = SourceLocation::current()) {
#ifndef NDEBUG
    if (detail::onSharedPoolThread()) {
        detail::threadCheckReported(
            "a wait on the system bus, the Secret Service or the user on the shared worker pool", where);
    }
#else
    (void)where;
#endif
}

// Whether the calling thread may wait on the system bus, the Secret Service or the user: it is neither the main
// queue's nor one of the shared pool's (a queue with threads of its own, or a thread no queue owns).
inline bool outsideWaitAllowedHere() {
    return !detail::onMainQueue() && !detail::onSharedPoolThread();
}

}  // namespace platform
