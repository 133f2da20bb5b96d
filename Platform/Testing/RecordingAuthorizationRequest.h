#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/AuthorizationRequest.h"

namespace platform {

// An authorization request that keeps the answers that reached it, in order. The base class lets at most one
// through, so a second entry here would show the guard failing.
class RecordingAuthorizationRequest : public AuthorizationRequest {
public:
    struct AuthorizationHeaders {
        HeaderFields headers;
    };
    struct Response {
        HttpResponse response;
        std::optional<Bytes> httpBody;
    };
    struct NotHandled {};
    using Answer = std::variant<AuthorizationHeaders, Response, NotHandled>;

    RecordingAuthorizationRequest(Url url, HeaderFields httpHeaders)
        : AuthorizationRequest(std::move(url), std::move(httpHeaders)) {}

    // What reached the implementation (never more than one answer).
    std::vector<Answer> answers() const;

protected:
    void deliverAuthorizationHeaders(HeaderFields headers) override;
    void deliverHTTPResponse(HttpResponse response, std::optional<Bytes> httpBody) override;
    void deliverDoNotHandle() override;

private:
    void record(Answer answer);

    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
};

}  // namespace platform
