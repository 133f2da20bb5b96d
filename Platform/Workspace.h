#pragma once

#include <chrono>
#include <functional>

#include "Platform/Url.h"

namespace platform {

// Opens URLs with the desktop's default handler for their scheme (the browser for web addresses).
//
// Starting a handler can take seconds (xdg-open may wait for the browser), so nobody waits for it: open() hands
// the URL over on the workspace's own serial queue, whose one thread is used for nothing else (never the main
// thread, never the shared pool), and its outcome comes back once, on the main queue.
class Workspace {
public:
    // Hands the URL over and answers whether it was handed over; may block. Runs on the workspace's queue.
    using Opener = std::function<bool(const Url&)>;
    // Whether the URL was handed over; a handler that fails later (a browser that crashes on start) cannot be
    // told apart from one that works.
    using Completion = std::function<void(bool opened)>;

    Workspace() = delete;

    // Hands the URL to the process's opener (by default xdg-open) and returns at once; the completion, when
    // given, runs once on the main queue with the outcome. An opener that throws counts as not opened.
    static void open(const Url& url, Completion completion = {});
    // The same with an opener of the caller's own; an empty one means the process's.
    static void open(const Url& url, Opener opener, Completion completion);

    // Replaces the process-wide opener (tests install one that drives a browser of their own); no opener means
    // xdg-open again. Answers the previous one. Safe from any thread; opens already queued use the opener that
    // is installed when their turn comes.
    static Opener setOpener(Opener opener);

    // The default opener: starts xdg-open without a shell, the URL as its one argument, standard input and output
    // on /dev/null (the process's standard output may carry messages of its own); true when it started and
    // exited with status 0. Desktop handlers return at once; without one, xdg-open may run the browser itself and
    // stay until it closes, so after `patience` a running xdg-open counts as opened and is reaped in the
    // background. Blocks: open() runs it on the workspace's queue.
    [[nodiscard]] static bool openWithXdgOpen(const Url& url,
                                              std::chrono::milliseconds patience = std::chrono::seconds(5));
};

}  // namespace platform
