#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/AuthorizationRequest.h"
#include "Platform/Json.h"
#include "Platform/Result.h"
#include "Platform/Url.h"

namespace quarnel {

// One request frame from the browser extension:
//   {"id": <text or integer>, "url": <absolute URL>, "headers": [[name, value], ...], "operation": <text>}
// "headers" keeps the order and spelling the page sent; "operation" may be missing or null (none). Members not
// named here are ignored. Every member is read with its exact kind; nothing is coerced.
struct HostRequest {
    platform::json::Json id;  // echoed unchanged in the answer
    platform::Url url;
    platform::AuthorizationRequest::HeaderFields headers;
    std::string operation;  // empty when none
};

// A frame that is no request: declined at once, echoing the id when one could be read (else null).
struct RejectedFrame {
    platform::json::Json id;
    std::string reason;  // for the log; never holds header values
};

platform::Result<HostRequest, RejectedFrame> decodeHostRequest(std::string_view frame);

// The answer frames, each echoing the request's id.
namespace answers {
platform::json::OrderedJson decline(const platform::json::Json& id);
// {"answer": "headers", "headers": {name: value, ...}}. Header fields that share a name are joined with ", ",
// as HTTP combines repeated fields.
platform::json::OrderedJson headers(const platform::json::Json& id,
                                    const platform::AuthorizationRequest::HeaderFields& fields);
// {"answer": "httpResponse", "status": n, "headers": [[name, value], ...], "body": base64}; the header fields keep
// their order and repetitions (Set-Cookie), and "body" is null when there is none.
platform::json::OrderedJson httpResponse(const platform::json::Json& id,
                                         const platform::AuthorizationRequest::HttpResponse& response,
                                         const std::optional<platform::Bytes>& body);
}  // namespace answers

}  // namespace quarnel
