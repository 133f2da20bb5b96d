// gatewick: started by a Chromium-family browser as the native-messaging host of the sign-in extension. The
// browser passes the extension's origin as the first argument, writes request frames to standard input and reads
// answer frames from standard output until it closes the input.
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "Authenticator/Gatewick/AuthenticationViewController.h"
#include "Authenticator/Gatewick/NativeMessagingHost.h"
#include "Authenticator/Gatewick/OutputGuard.h"
#include "Authenticator/Utils/Logger.h"
#include "Platform/DesktopUserPresence.h"
#include "Platform/Dispatch.h"
#include "Platform/LocalAuthentication.h"
#include "Platform/SystemLog.h"

int main(int argc, char** argv) {
    // Every thread allocates from the one heap: the host's few threads mostly hand work to each other, and a heap of
    // its own would cost each of them, at its first allocation, a reserve of 64 MiB and the first pages of it while
    // the first request waits.
    ::mallopt(M_ARENA_MAX, 1);
    int frames = -1;
    try {
        frames = quarnel::takeStandardOutputForFrames();
    } catch (const std::system_error& error) {
        platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "SSO Extension",
                                   error.what());
        return 1;
    }
    // A browser that has gone away closes the pipe: a failed write is reported, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    auto mainLoop = std::make_shared<platform::RunLoopExecutor>();
    platform::MainQueue::setExecutor(mainLoop);
    // The log writer looks for the log file while the first frame is read: a decline logs its reason as an error,
    // which is written before the answer, and must not wait for that. Its thread is started by the main loop's first
    // item, once the host has started the reader and the request queue: the first request waits for neither.
    mainLoop->post([] { quarnel::Logger::fileDestination()->openLogFileAhead(); });
    platform::setUserPresenceProvider(std::make_shared<platform::DesktopUserPresenceProvider>());

    const std::string callerOrigin = argc > 1 ? argv[1] : "";
    const auto stopped = [](const std::exception& error) {
        platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "SSO Extension",
                                   std::string("Gatewick stopped: ") + error.what());
    };
    int status = 1;
    try {
        // Made on the request queue while the first frame is read, before any request runs there; read there only.
        auto handler = std::make_shared<std::shared_ptr<quarnel::AuthenticationViewController>>();
        quarnel::NativeMessagingHost::Settings settings;
        settings.prepareRequests = [handler, stopped] {
            try {
                *handler = quarnel::AuthenticationViewController::make();
            } catch (const std::exception& error) {
                stopped(error);
                ::_exit(1);
            }
        };
        quarnel::NativeMessagingHost host(
            STDIN_FILENO, frames, callerOrigin,
            [handler](std::shared_ptr<quarnel::BrowserAuthorizationRequest> request) {
                (*handler)->beginAuthorization(request);
            },
            quarnel::Logger::shared(), std::move(settings));
        status = host.run(*mainLoop);
    } catch (const std::exception& error) {
        stopped(error);
    }
    // The device SDK may still be finishing a request nobody waits for: leave without running destructors
    // under its feet. Every answer was written straight to the descriptor.
    ::_exit(status);
}
