#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Url.h"

namespace platform {

// A single-sign-on request that another application made and that this process may answer in its place: the URL
// the application was about to load and its header fields, in the order received. Header names keep their
// spelling; two names that differ only in letter case are two fields.
//
// The request takes exactly one answer: authorization headers to add to the application's own request, an HTTP
// response to use instead of the one it would have fetched, or "not handled" (the application goes on without
// us). The first answer goes to the implementation; every later one, from any thread, is refused: the call
// answers false and the refusal is written to the system log. An implementation only delivers.
class AuthorizationRequest {
public:
    using HeaderFields = std::vector<std::pair<std::string, std::string>>;

    // The HTTP answer handed back to the requester.
    struct HttpResponse {
        Url url;
        std::int64_t statusCode = 0;
        HeaderFields headerFields;

        bool operator==(const HttpResponse&) const = default;
    };

    virtual ~AuthorizationRequest() = default;
    AuthorizationRequest(const AuthorizationRequest&) = delete;
    AuthorizationRequest& operator=(const AuthorizationRequest&) = delete;

    const Url& url() const { return url_; }
    const HeaderFields& httpHeaders() const { return httpHeaders_; }

    // Each answers true when it was the request's answer, false when the request had been answered before.
    bool completeWithHTTPAuthorizationHeaders(HeaderFields headers);
    bool completeWithHTTPResponse(HttpResponse response, std::optional<Bytes> httpBody);
    bool doNotHandle();

    bool isAnswered() const { return answered_.load(); }

protected:
    AuthorizationRequest(Url url, HeaderFields httpHeaders)
        : url_(std::move(url)), httpHeaders_(std::move(httpHeaders)) {}

    // Called at most once in all, with the request's one answer.
    virtual void deliverAuthorizationHeaders(HeaderFields headers) = 0;
    virtual void deliverHTTPResponse(HttpResponse response, std::optional<Bytes> httpBody) = 0;
    virtual void deliverDoNotHandle() = 0;

private:
    // True for the first caller only; logs every later one by the answer it tried to give. A flag, not a one-shot:
    // the handler's answer races the host's decline when the grace period ends, from another thread.
    bool claimAnswer(const char* answer);

    const Url url_;
    const HeaderFields httpHeaders_;
    std::atomic<bool> answered_{false};
};

}  // namespace platform
