#pragma once

// What the tests of the browser operations share: a free loopback port, and Debian's Chromium signing in (or out) on
// an OpenID provider's pages in the background while the test pumps the main queue.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "ClientTestSupport.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "Platform/UrlEventDispatcher.h"

namespace velk::oidc::testing {

// A port nothing listens on at this moment (the system's choice for a socket bound to port 0).
inline std::uint16_t freeLoopbackPort() {
    return static_cast<std::uint16_t>(quarnel::testsupport::unusedLoopbackPort());
}

// Runs IntegrationTests/peers/browser_signin.mjs on a queue of its own, so the main queue stays free to serve the
// listener the browser comes back to. Where the browser landed can be handed to the application as a URL event, as
// the desktop would hand over a link.
class BackgroundBrowser {
public:
    struct Run {
        bool succeeded;
        std::string landedOn;
    };

    explicit BackgroundBrowser(std::string node) : node_(std::move(node)) {}

    // Opens url and signs in or out until the browser lands on a URL that starts with prefix.
    void open(const platform::Url& url, const std::string& prefix, bool dispatchLandingURL = false) {
        // The run keeps what it writes to: a failed test may end before the browser does.
        queue_->async([runs = runs_, node = node_, url = url.string(), prefix, dispatchLandingURL] {
            using namespace quarnel::testsupport;
            const auto script = peerScript("browser_signin.mjs");
            auto result = runCommand({node, script.string(), url, prefix}, CommandOptions(ErrorOutput::inherit)
                                                                               .workingIn(script.parent_path())
                                                                               .timingOutAfter(std::chrono::seconds(90)));
            std::string landed = result.output.substr(0, result.output.find('\n'));
            if (result.succeeded() && dispatchLandingURL) platform::UrlEventDispatcher::dispatch(landed);
            std::lock_guard hold(runs->mutex);
            runs->done.push_back({result.succeeded(), std::move(landed)});
        });
    }

    std::vector<Run> runs() const {
        std::lock_guard hold(runs_->mutex);
        return runs_->done;
    }

private:
    struct Runs {
        std::mutex mutex;
        std::vector<Run> done;
    };
    const std::string node_;
    const std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::create("browser");
    const std::shared_ptr<Runs> runs_ = std::make_shared<Runs>();
};

}  // namespace velk::oidc::testing
