#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/HttpTypes.h"
#include "Platform/Result.h"
#include "Platform/Url.h"
#include "Platform/Value.h"

namespace velk::sdk {

// One HTTP exchange with an org: what was sent, what came back, the body and the transport error. It
// is immutable once made and shared between threads as std::shared_ptr<const HTTPURLResult>.
struct HTTPURLResult {
    using HeaderFields = std::vector<std::pair<std::string, std::string>>;

    struct Request {
        platform::Url url;
        std::string httpMethod;
        HeaderFields headerFields;
        std::optional<platform::Bytes> httpBody;
        double timeoutInterval = 60;

        static Request from(const platform::HttpRequest& request);
        bool operator==(const Request&) const = default;
    };

    struct Response {
        platform::Url url;
        std::int64_t statusCode = 0;
        HeaderFields headerFields;

        bool operator==(const Response&) const = default;
    };

    std::optional<Request> request;
    std::optional<Response> response;
    std::optional<platform::Bytes> data;
    std::shared_ptr<const platform::Error> error;

    // The result of one finished exchange: the request as it stood, and the session's answer (response and
    // body) or its transport error (no response, no body).
    static std::shared_ptr<const HTTPURLResult> fromExchange(
        const platform::HttpRequest& request, const platform::Result<platform::HttpResponse, platform::Error>& outcome);

    // The keyed archive of the result: a dictionary with "request", "response", "data" and "error", an absent
    // part left out. The request's "Authorization" field is never archived: an archive may be kept, and a
    // credential is not kept in the clear.
    platform::Value archive() const;
    // Reads an archive. It never fails: a part that is missing or not of its expected shape is absent.
    static HTTPURLResult unarchive(const platform::Value& archive);
};

}  // namespace velk::sdk
