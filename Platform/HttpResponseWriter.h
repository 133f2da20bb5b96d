#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/HttpRequestParser.h"

namespace platform {

// One answer of an embedded HTTP server.
struct HttpResponseMessage {
    int statusCode = 200;
    std::string version = "HTTP/1.1";
    std::vector<HttpHeaderField> headers{};
    Bytes body{};

    bool operator==(const HttpResponseMessage&) const = default;
};

// The standard reason phrase of a status ("Found" for 302); "" for a status without one.
[[nodiscard]] std::string_view httpReasonPhrase(int statusCode);

enum class HttpBodyFraming {
    // A response that may carry a body and has no Content-Length gets one, so the peer can tell where it ends on
    // a connection that stays open.
    addLengthWhenMissing,
    // The fields as given: more body bytes follow the message, and their framing is the caller's.
    asGiven,
};

// Status line, fields in their order, blank line, body. Throws
// std::invalid_argument for a status outside 100-999, a version other than HTTP/1.0 and HTTP/1.1, a field name
// that is not a token or a value with a control character (a CR or LF would let a value forge fields).
[[nodiscard]] Bytes serializeHttpResponse(const HttpResponseMessage& response,
                                         HttpBodyFraming framing = HttpBodyFraming::addLengthWhenMissing);

}  // namespace platform
