/*
 * Keeps a request and its session together until the caller sends them. Headers are added to the
 * stored request, response() gives the session a copy of it, and the result is built from the
 * request stored at completion. Each access takes the mutex only briefly, and none holds it while
 * the completion runs.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/SessionURLRequest.h"

#include <utility>

namespace velk::sdk {

SessionURLRequest::SessionURLRequest(std::shared_ptr<platform::HttpSession> urlSession, platform::HttpRequest request)
    : currentSession_(urlSession ? std::move(urlSession) : platform::HttpSession::shared()),
      currentRequest_(std::move(request)) {}

std::shared_ptr<platform::HttpSession> SessionURLRequest::currentSession() const {
    std::lock_guard lock(mutex_);
    return currentSession_;
}

void SessionURLRequest::setCurrentSession(std::shared_ptr<platform::HttpSession> session) {
    std::lock_guard lock(mutex_);
    currentSession_ = session ? std::move(session) : platform::HttpSession::shared();
}

platform::HttpRequest SessionURLRequest::currentRequest() const {
    std::lock_guard lock(mutex_);
    return currentRequest_;
}

void SessionURLRequest::setCurrentRequest(platform::HttpRequest request) {
    std::lock_guard lock(mutex_);
    currentRequest_ = std::move(request);
}

void SessionURLRequest::response(HTTPURLResultCompletion completion) {
    auto session = currentSession();
    // The closure below holds this strong reference, so the object outlives a caller that drops it
    // before the exchange completes. It needs a shared_ptr owner: without one, shared_from_this()
    // throws std::bad_weak_ptr.
    auto self = std::static_pointer_cast<SessionURLRequest>(shared_from_this());
    auto task =
        session->dataTask(currentRequest(), [self, completion = std::move(completion)](platform::HttpResult outcome) {
            // currentRequest() has released the mutex again before the completion runs, so the
            // completion may call back into this object without deadlock.
            completion(HTTPURLResult::fromExchange(self->currentRequest(), outcome));
        });
    task->resume();
}

std::shared_ptr<URLRequestProtocol> SessionURLRequest::addHeader(const std::string& name, const std::string& value) {
    {
        std::lock_guard lock(mutex_);
        // A header added after response() has copied the request is not sent, yet it shows in the
        // result if it arrives before completion.
        currentRequest_.headers.add(name, value);
    }
    return shared_from_this();
}

}  // namespace velk::sdk
