/*
 * Holds one parsed request together with its response, guarded by a lock of its own, and wakes the
 * connection when a response is set.
 */
#include "OidcClient/Server/HTTPServerRequest.h"

#include "OidcClient/Server/HTTPConnection.h"

namespace velk::oidc {

HTTPServerRequest::HTTPServerRequest(platform::HttpRequestMessage request, std::shared_ptr<HTTPConnection> connection)
    : connection_(std::move(connection)), request_(std::move(request)) {}

std::optional<platform::HttpResponseMessage> HTTPServerRequest::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

void HTTPServerRequest::setResponse(std::optional<platform::HttpResponseMessage> response) {
    {
        std::lock_guard lock(mutex_);
        if (response_ == response) return;
        response_ = std::move(response);
        if (!response_) return;
    }
    // Called with the lock released, since the write path reads the response under the same lock.
    // An equal response or a cleared one does not get here.
    connection_->processOutgoingBytes();
}

std::shared_ptr<std::istream> HTTPServerRequest::responseBodyStream() const {
    std::lock_guard lock(mutex_);
    return responseStream_;
}

void HTTPServerRequest::setResponseBodyStream(std::shared_ptr<std::istream> stream) {
    std::lock_guard lock(mutex_);
    responseStream_ = std::move(stream);
}

}  // namespace velk::oidc
