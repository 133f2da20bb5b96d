#pragma once

#include <istream>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/HttpRequestParser.h"
#include "Platform/HttpResponseWriter.h"

namespace velk::oidc {

class HTTPConnection;

// One request of a connection and, once the delegate has set it, its response. The request keeps its
// connection alive until the response has been written. Safe to use from any thread.
class HTTPServerRequest {
public:
    HTTPServerRequest(platform::HttpRequestMessage request, std::shared_ptr<HTTPConnection> connection);

    const std::shared_ptr<HTTPConnection>& connection() const { return connection_; }
    const platform::HttpRequestMessage& request() const { return request_; }
    // The request's URL: "http://" + Host + the target, or the target as it stands (see HttpRequestMessage).
    std::string URL() const { return request_.urlText(); }

    std::optional<platform::HttpResponseMessage> response() const;
    // A new response is written at once, after every earlier request's response.
    void setResponse(std::optional<platform::HttpResponseMessage> response);

    // Further body bytes that follow the response message, read in chunks as the peer takes them. Set it before
    // the response. Without a Content-Length in the response the connection closes after them.
    std::shared_ptr<std::istream> responseBodyStream() const;
    void setResponseBodyStream(std::shared_ptr<std::istream> stream);

private:
    const std::shared_ptr<HTTPConnection> connection_;
    const platform::HttpRequestMessage request_;
    mutable std::mutex mutex_;
    std::optional<platform::HttpResponseMessage> response_;  // guarded by mutex_
    std::shared_ptr<std::istream> responseStream_;          // guarded by mutex_
};

}  // namespace velk::oidc
