#pragma once

#include <chrono>
#include <functional>

#include "Platform/Url.h"

namespace platform {

// Opens URLs with the desktop's default handler for their scheme (the browser for web addresses).
class Workspace {
public:
    // Answers whether the URL was handed over.
    using Opener = std::function<bool(const Url&)>;

    Workspace() = delete;

    // Hands the URL to the process's opener: by default xdg-open. True when it was handed over; a handler that
    // fails later (a browser that crashes on start) cannot be told apart from one that works.
    [[nodiscard]] static bool openURL(const Url& url);

    // Replaces the process-wide opener (tests install one that drives a browser of their own); no opener means
    // xdg-open again. Answers the previous one. Safe from any thread.
    static Opener setOpener(Opener opener);

    // The default opener: starts xdg-open without a shell, the URL as its one argument, standard input and output
    // on /dev/null (the process's standard output may carry messages of its own); true when it started and
    // exited with status 0. Desktop handlers return at once; without one, xdg-open may run the browser itself and
    // stay until it closes, so after `patience` a running xdg-open counts as opened and is reaped in the
    // background: the caller (the main queue) is never held longer.
    [[nodiscard]] static bool openWithXdgOpen(const Url& url,
                                              std::chrono::milliseconds patience = std::chrono::seconds(5));
};

}  // namespace platform
