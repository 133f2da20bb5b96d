/*
 * Turns a response into the bytes to send: status line, fields in their given order, a blank line,
 * then the body. Everything that could break the framing is checked along the way, and a bad value
 * throws before any bytes are returned. A Content-Length is added only when the framing mode asks
 * for it, the caller gave none, and the status may have a body.
 */
#include "Platform/HttpResponseWriter.h"

#include <algorithm>
#include <stdexcept>

#include "Platform/HttpSyntax.h"

namespace platform {

namespace {

// 1xx, 204 and 304 answers never carry a body, so they get no length either.
bool mayCarryBody(int status) {
    // 200 and 404 pass; 101, 204 and 304 do not.
    return status >= 200 && status != 204 && status != 304;
}

}  // namespace

// The views refer to string literals and stay valid for the whole process. An unlisted status
// gives an empty phrase, not an error.
std::string_view httpReasonPhrase(int statusCode) {
    switch (statusCode) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "";
    }
}

Bytes serializeHttpResponse(const HttpResponseMessage& response, HttpBodyFraming framing) {
    if (response.statusCode < 100 || response.statusCode > 999)
        throw std::invalid_argument("an HTTP status has three digits");
    if (response.version != "HTTP/1.1" && response.version != "HTTP/1.0")
        throw std::invalid_argument("unsupported HTTP version in a response");

    // The space after the code is written even when the phrase is empty, so 299 gives "HTTP/1.1
    // 299 " and then CRLF.
    std::string head = response.version + " " + std::to_string(response.statusCode) + " ";
    head += httpReasonPhrase(response.statusCode);
    head += "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        if (!http_syntax::isToken(name))
            throw std::invalid_argument("an HTTP field name must be a token");
        // A CR or LF in a value would end the line early and let the rest pass as another field.
        // Tab is allowed, and so are bytes from 0x80 up, which is why the comparison uses unsigned
        // char.
        if (std::any_of(value.begin(), value.end(), [](char c) {
                const auto byte = static_cast<unsigned char>(c);
                return (byte < 0x20 && byte != '\t') || byte == 0x7F;
            }))
            throw std::invalid_argument("an HTTP field value must not hold control characters");
        // Found in any letter case; the caller's own length is then written as given and no second
        // one is added.
        hasLength = hasLength || http_syntax::equalsIgnoringCase(name, "Content-Length");
        head += name + ": " + value + "\r\n";
    }
    // An empty body still gets "Content-Length: 0" here, which tells the peer not to wait for
    // more.
    if (framing == HttpBodyFraming::addLengthWhenMissing && !hasLength && mayCarryBody(response.statusCode))
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "\r\n";

    Bytes bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), response.body.begin(), response.body.end());
    return bytes;
}

}  // namespace platform
