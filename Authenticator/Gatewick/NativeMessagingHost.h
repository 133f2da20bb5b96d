#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "Authenticator/Gatewick/BrowserAuthorizationRequest.h"
#include "Authenticator/Gatewick/NativeMessaging.h"
#include "Platform/Dispatch.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// The native-messaging host around the request handler. Three threads meet here:
//  - the reader, a work item on the serial queue "com.velk.gatewick.reader", reads frames one by one. A frame
//    that is no request is declined at once; a request becomes a BrowserAuthorizationRequest and goes to
//  - the serial queue "com.velk.gatewick.requests", where the handler takes one request at a time (its
//    validation may block on the network), and
//  - the main thread, which runs the main queue (the handler's consent and verification steps hop there) until
//    the input ends.
// A request is in flight from the moment its frame has been read. The reader reads on while fewer than
// Settings::readAhead requests are in flight, and otherwise waits for an answer, leaving the browser's further
// frames in the pipe. A frame that is no request is declined as it is read, at reading speed: the first one's
// reason is logged, the number of those after it when the input ends. At the end of the input nothing more is read;
// the requests in flight get a bounded grace to be answered (those still waiting for the request queue start
// meanwhile). When the grace is over, every request still open is declined and no further one starts. Every
// request gets exactly one answer frame.
class NativeMessagingHost {
public:
    using RequestHandler = std::function<void(std::shared_ptr<BrowserAuthorizationRequest>)>;

    struct Settings {
        std::chrono::milliseconds grace{std::chrono::seconds(10)};
        // Requests in flight (read, not yet answered) before the reader waits; at least 1.
        std::size_t readAhead = 8;
        // Runs on the request queue as the host starts, before any request and while the first frame is read: what
        // the handler makes once for every request. None: the request queue's thread just starts.
        std::function<void()> prepareRequests;
    };

    NativeMessagingHost(int inputFd, int framesFd, std::string callerOrigin, RequestHandler handler,
                        std::shared_ptr<velk::logger::VelkLoggerProtocol> log, Settings settings);
    NativeMessagingHost(int inputFd, int framesFd, std::string callerOrigin, RequestHandler handler,
                        std::shared_ptr<velk::logger::VelkLoggerProtocol> log)
        : NativeMessagingHost(inputFd, framesFd, std::move(callerOrigin), std::move(handler), std::move(log),
                              Settings{}) {}

    // Runs on the main thread, pumping mainLoop (the main queue's executor), until the input has ended and the
    // grace is over. Answers the process's exit status: 0 when the input ended between frames, 1 when it ended
    // inside one, with a frame over the limit or with a read error.
    int run(platform::RunLoopExecutor& mainLoop);

    // Whether the reader has met the end of the input; any thread.
    bool hasInputEnded() const;

private:
    // Shared with the work items, which may outlive run() while the device SDK finishes.
    struct State;
    const std::shared_ptr<State> state_;
    const Settings settings_;
};

}  // namespace quarnel
