#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Bytes.h"

namespace platform {

// The bounds every embedded HTTP server of the process applies to its peers.
struct HttpServerLimits {
    // Header section (request line, fields and the blank line) plus body of one request.
    std::size_t maximumRequestSize = 64 * 1024;
    // A connection with no request waiting for its answer that completes none within this time is closed.
    std::chrono::nanoseconds idleTimeout = std::chrono::seconds(10);
};

struct HttpHeaderField {
    std::string name;
    std::string value;

    bool operator==(const HttpHeaderField&) const = default;
};

// One complete request as it came off the wire: fields in their order, duplicates kept.
struct HttpRequestMessage {
    std::string method;
    std::string target;
    std::string version;  // "HTTP/1.0" or "HTTP/1.1"
    std::vector<HttpHeaderField> headers;
    Bytes body;

    // The first field of that name, compared without regard to letter case.
    [[nodiscard]] std::optional<std::string> headerValue(std::string_view name) const;
    // "http://" + Host + an origin-form target; any other target (absolute-form included) as it stands; an
    // origin-form target alone when the request has no Host.
    [[nodiscard]] std::string urlText() const;
};

// Why a request was refused; the connection answers with the status and closes.
enum class HttpParseFailure {
    noRequestLine,          // 400: the first line is no HTTP/1.x request line (the data may not be HTTP at all)
    malformed,              // 400: a field line, Host, Content-Length, or any Transfer-Encoding
    headerSectionTooLarge,  // 431
    bodyTooLarge,           // 413
};

[[nodiscard]] int statusCode(HttpParseFailure failure);

// An incremental, strict HTTP/1.1 request parser. Bytes go in as they arrive; complete requests come out in
// order. Lines end with CRLF; the body is framed by Content-Length alone (no Content-Length: no body).
// After a failure it takes no more input and yields no more requests.
class HttpRequestParser {
public:
    explicit HttpRequestParser(HttpServerLimits limits = {});

    void append(std::span<const std::uint8_t> bytes);
    // The next complete request, or nothing while more bytes are needed (or after a failure).
    [[nodiscard]] std::optional<HttpRequestMessage> next();
    [[nodiscard]] const std::optional<HttpParseFailure>& failure() const { return failure_; }
    // Whether part of a request has arrived and not yet been handed out.
    [[nodiscard]] bool hasPartialRequest() const { return !buffer_.empty(); }

private:
    struct Head {
        HttpRequestMessage message;
        std::size_t headLength = 0;
        std::size_t bodyLength = 0;
    };

    std::optional<Head> parseHead(std::string_view head);
    void fail(HttpParseFailure failure);

    HttpServerLimits limits_;
    Bytes buffer_;
    std::size_t scanned_ = 0;  // where the search for the end of the header section goes on
    std::optional<Head> head_;
    std::optional<HttpParseFailure> failure_;
};

}  // namespace platform
