#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The process's one receiver of URLs handed to the application from outside (a scheme link the desktop opened, a
// URL another instance forwarded). One handler slot: whoever installs last receives what comes, and removing
// empties the slot whoever filled it, as the desktop's URL event does.
//
// Any local program can hand the application a URL, so the handler gets the text as it came and must check it.
class UrlEventDispatcher {
public:
    // The event's text, exactly as it arrived.
    using Handler = std::function<void(const std::string& text)>;
    // Names one installation, so that its owner can take out its own handler and leave a later one alone.
    using Installation = std::uint64_t;

    UrlEventDispatcher() = delete;

    // Replaces whatever handler is installed.
    static Installation install(Handler handler);
    // Removes the handler installed at this moment, whoever installed it.
    static void remove();
    // Removes the handler only while it is the one this installation put there; true when it did.
    static bool removeIfInstalled(Installation installation);
    [[nodiscard]] static bool hasHandler();

    // Runs the handler that is installed when the main queue comes to it, with the text; nothing when none is
    // installed then. Safe from any thread; never runs the handler inside this call.
    static void dispatch(std::string text);
};

}  // namespace platform
