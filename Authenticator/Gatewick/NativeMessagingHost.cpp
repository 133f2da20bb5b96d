#include "Authenticator/Gatewick/NativeMessagingHost.h"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/RoadProbe.h"

namespace quarnel {

namespace {
constexpr std::chrono::seconds kFlushBound{1};
// How often a reader waiting for room looks whether the browser has hung up.
constexpr std::chrono::milliseconds kHangUpCheckPeriod{50};
}  // namespace

namespace {
constexpr const char* kNativeMessagingEventName = "SSO Extension";
}  // namespace

struct NativeMessagingHost::State : std::enable_shared_from_this<State> {
    State(int input, int frames, std::string origin, RequestHandler requestHandler,
          std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::size_t readAheadLimit)
        : inputFd(input),
          readAhead(std::max<std::size_t>(readAheadLimit, 1)),
          callerOrigin(std::move(origin)),
          handler(std::move(requestHandler)),
          log(std::move(logger)),
          writer(frames) {}

    const int inputFd;
    const std::size_t readAhead;
    const std::string callerOrigin;
    const RequestHandler handler;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
    FrameWriter writer;
    // The reader waits on the browser's pipe and a request on the org: threads of their own, never the shared pool.
    const std::shared_ptr<platform::DispatchQueue> readerQueue =
        platform::DispatchQueue::createWithOwnThreads("com.velk.gatewick.reader");
    const std::shared_ptr<platform::DispatchQueue> requestQueue =
        platform::DispatchQueue::createWithOwnThreads("com.velk.gatewick.requests");

    mutable std::mutex mutex;
    std::optional<InputEnd> end;                                   // set once, by the reader
    bool closing = false;                                          // set once the grace is over
    std::vector<std::shared_ptr<BrowserAuthorizationRequest>> open;  // accepted, answer not yet written
    std::condition_variable requestAnswered;                       // an open request has been answered
    std::size_t junkFrames = 0;                                    // frames declined as no request; reader only
    // The loop run() waits on, for as long as it does: it sleeps until something is posted, so whatever ends the
    // input or answers a request wakes it (wakeMainLoop, with mutex held).
    platform::RunLoopExecutor* mainLoop = nullptr;

    void wakeMainLoop() {
        if (mainLoop) mainLoop->post([] {});
    }

    bool write(const platform::json::OrderedJson& frame) {
        if (writer.write(frame)) return true;
        VELK_LOG_ERROR(log, kNativeMessagingEventName, "Could not write an answer frame");
        return false;
    }

    bool inputEnded() const {
        std::lock_guard guard(mutex);
        return end.has_value();
    }
    bool isClosing() const {
        std::lock_guard guard(mutex);
        return closing;
    }
    // No request starts from now on; answers the requests still open.
    std::vector<std::shared_ptr<BrowserAuthorizationRequest>> close() {
        std::lock_guard guard(mutex);
        closing = true;
        return open;
    }
    bool allAnswered() const {
        std::lock_guard guard(mutex);
        return open.empty();
    }

    void readFrames() {
        FrameReader reader(inputFd);
        for (;;) {
            waitForRoom();
            auto next = reader.next();
            if (const auto* ended = std::get_if<InputEnd>(&next)) {
                finishInput(*ended);
                return;
            }
            auto decoded = decodeHostRequest(std::get<FrameText>(next).text);
            if (auto* rejected = decoded.ifError()) {
                // A line for the first only: a peer sending junk must neither fill the log nor slow the host down.
                if (junkFrames++ == 0) {
                    VELK_LOG_ERROR(log, kNativeMessagingEventName,
                                   "Declined a frame that is no request: " + rejected->reason);
                }
                (void)write(answers::decline(rejected->id));
                continue;
            }
            accept(std::move(decoded).value());
        }
    }

    // Blocks the reader while readAhead requests are in flight, unless the browser has hung up: then what is left
    // in the pipe (at most its capacity) is read at once, so that the end of the input is seen and the grace runs.
    void waitForRoom() {
        std::unique_lock lock(mutex);
        while (!requestAnswered.wait_for(lock, kHangUpCheckPeriod, [this] { return open.size() < readAhead; })) {
            pollfd input{inputFd, POLLIN, 0};
            if (::poll(&input, 1, 0) > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
        }
    }

    void finishInput(InputEnd reason) {
        if (junkFrames > 1) {
            VELK_LOG_ERROR(log, kNativeMessagingEventName,
                           "Declined " + std::to_string(junkFrames - 1) + " more frames that were no request");
        }
        if (reason == InputEnd::endOfInput) {
            VELK_LOG_INFO(log, kNativeMessagingEventName, "The browser closed the input");
        } else {
            VELK_LOG_ERROR(log, kNativeMessagingEventName, std::string("Stopped reading: ") + describe(reason));
        }
        std::lock_guard guard(mutex);
        end = reason;
        wakeMainLoop();
    }

    void accept(HostRequest decoded) {
        platform::road_probe::mark("gatewick: frame read");
        std::weak_ptr<State> weakSelf = weak_from_this();
        auto request = std::make_shared<BrowserAuthorizationRequest>(
            std::move(decoded), callerOrigin, [weakSelf](const BrowserAuthorizationRequest& answered, const platform::json::OrderedJson& frame) {
                if (auto self = weakSelf.lock()) self->written(answered, frame);
            });
        {
            std::lock_guard guard(mutex);
            open.push_back(request);
        }
        requestQueue->async([self = shared_from_this(), request] {
            // Once the host is closing no request starts; it has been declined already.
            if (self->isClosing()) {
                request->doNotHandle();
                return;
            }
            self->handler(request);
        });
    }

    // The answer of an accepted request: written, then the request is no longer open.
    void written(const BrowserAuthorizationRequest& answered, const platform::json::OrderedJson& frame) {
        platform::road_probe::mark("gatewick: answer written");
        // An answer the browser would refuse (over 1 MiB) still leaves the request with an answer.
        if (!write(frame)) (void)write(answers::decline(answered.id()));
        {
            std::lock_guard guard(mutex);
            std::erase_if(open, [&](const auto& request) { return request.get() == &answered; });
            wakeMainLoop();
        }
        requestAnswered.notify_all();
    }

};

NativeMessagingHost::NativeMessagingHost(int inputFd, int framesFd, std::string callerOrigin, RequestHandler handler,
                                         std::shared_ptr<velk::logger::VelkLoggerProtocol> log, Settings settings)
    : state_(std::make_shared<State>(inputFd, framesFd, std::move(callerOrigin), std::move(handler), std::move(log),
                                     settings.readAhead)),
      settings_(settings) {}

bool NativeMessagingHost::hasInputEnded() const { return state_->inputEnded(); }

int NativeMessagingHost::run(platform::RunLoopExecutor& mainLoop) {
    {
        std::lock_guard guard(state_->mutex);
        state_->mainLoop = &mainLoop;
    }
    // The request queue's thread starts beside the reader's and prepares the handler while the browser's first frame
    // is read, so the first request waits for neither. Queued before the reader starts: before any request.
    state_->requestQueue->async([prepare = settings_.prepareRequests] {
        if (prepare) prepare();
    });
    state_->readerQueue->async([state = state_] { state->readFrames(); });
    // The input's end and each answer wake the loop, so it does not look again by itself while the browser keeps
    // the host open.
    constexpr std::chrono::milliseconds kLongWait = std::chrono::hours(1);
    while (!mainLoop.runUntil([this] { return state_->inputEnded(); }, kLongWait, kLongWait)) {
    }
    if (!mainLoop.runUntil([this] { return state_->allAnswered(); }, settings_.grace, settings_.grace)) {
        VELK_LOG_ERROR(state_->log, kNativeMessagingEventName,
                       "Declining the requests still open after the grace period");
    }
    for (const auto& request : state_->close()) request->doNotHandle();
    // A decline that the request queue is writing at this moment still reaches the browser before the host ends.
    (void)mainLoop.runUntil([this] { return state_->allAnswered(); }, kFlushBound, kFlushBound);
    std::lock_guard guard(state_->mutex);
    state_->mainLoop = nullptr;
    return *state_->end == InputEnd::endOfInput ? 0 : 1;
}

}  // namespace quarnel
