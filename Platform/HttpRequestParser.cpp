/*
 * Cuts a growing byte buffer into complete HTTP/1.x requests and refuses anything outside a strict
 * grammar. Callers add bytes with append and then call next until it gives nothing, since one read
 * may hold several requests. The next call finds the end of the header section, parses it once
 * into head_, and waits there until the body has arrived. The first failure is final: it empties
 * the buffer, and from then on both methods do nothing. The size limit is enforced in next, not
 * while appending.
 */
#include "Platform/HttpRequestParser.h"

#include <algorithm>
#include <limits>

#include "Platform/HttpSyntax.h"

namespace platform {

using http_syntax::equalsIgnoringCase;
using http_syntax::isHexDigit;
using http_syntax::isToken;
using http_syntax::trimWhitespace;

namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kEndOfHead = "\r\n\r\n";

// Visible characters, obs-text, space and tab; no controls.
bool isFieldValueChar(unsigned char c) {
    // The parameter must be unsigned: bytes from 0x80 up pass here, but would be negative as plain
    // char.
    return c == ' ' || c == '\t' || (c >= 0x21 && c != 0x7F);
}

// Plain decimal digits that fit; anything else (a sign, an exponent, a list, overflow) is no length.
std::optional<std::size_t> parseContentLength(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::size_t>(c - '0');
        // Tests the next step before taking it, so value * 10 + digit cannot wrap. With a maximum
        // of 255, 25 followed by 5 passes since 250 / 10 is 25, but 25 followed by 6 fails since
        // 249 / 10 is 24.
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// uri-host [ ":" port ]: an IP literal in brackets, or a registered name / IPv4 address of unreserved,
// sub-delimiter and percent-encoded characters.
bool isValidHost(std::string_view host) {
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        // Refuses a missing bracket and the empty literal "[]".
        if (close == std::string_view::npos || close == 1) return false;
        const auto literal = host.substr(1, close - 1);
        if (!std::all_of(literal.begin(), literal.end(), [](char c) { return isHexDigit(c) || c == ':' || c == '.'; }))
            return false;
        const auto rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
        }
    } else {
        // An IPv6 address without brackets fails here: "::1" has an empty name and the port ":1",
        // which is not all digits. An empty host and an empty port both pass.
        const auto colon = host.find(':');
        const auto name = host.substr(0, colon);
        if (colon != std::string_view::npos) port = host.substr(colon + 1);
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            // Setting bit 0x20 folds upper-case letters onto lower-case ones, so one range covers
            // both.
            const bool unreserved = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
                                    std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
            if (unreserved) continue;
            // Both hex digits must lie inside the name; "%4" at the end is refused.
            if (c == '%' && i + 2 < name.size() && isHexDigit(name[i + 1]) && isHexDigit(name[i + 2])) {
                i += 2;
                continue;
            }
            return false;
        }
    }
    return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Returns a copy, so the result does not depend on the message staying alive.
std::optional<std::string> HttpRequestMessage::headerValue(std::string_view name) const {
    for (const auto& field : headers) {
        if (equalsIgnoringCase(field.name, name)) return field.value;
    }
    return std::nullopt;
}

std::string HttpRequestMessage::urlText() const {
    // Only a target that starts with "/" is joined to the host; "*" and absolute URLs are returned
    // unchanged.
    if (!target.starts_with('/')) return target;
    const auto host = headerValue("Host");
    if (!host || host->empty()) return target;
    return "http://" + *host + target;
}

int statusCode(HttpParseFailure failure) {
    switch (failure) {
        case HttpParseFailure::noRequestLine:
        case HttpParseFailure::malformed:
            return 400;
        case HttpParseFailure::headerSectionTooLarge:
            return 431;
        case HttpParseFailure::bodyTooLarge:
            return 413;
    }
    // Reached only for a value that is none of the enumerators.
    return 400;
}

HttpRequestParser::HttpRequestParser(HttpServerLimits limits) : limits_(limits) {}

void HttpRequestParser::append(std::span<const std::uint8_t> bytes) {
    if (failure_) return;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// Drops the buffer, so hasPartialRequest turns false. Views into the buffer dangle afterwards;
// parseHead, which works on such views, therefore returns right after each call.
void HttpRequestParser::fail(HttpParseFailure failure) {
    failure_ = failure;
    buffer_.clear();
    buffer_.shrink_to_fit();
    head_.reset();
}

std::optional<HttpRequestMessage> HttpRequestParser::next() {
    if (failure_) return std::nullopt;
    if (!head_) {
        const std::string_view text(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
        // Goes back three bytes from where the last search stopped, because the four-byte
        // terminator may be split between two appends. After 100 searched bytes the search resumes
        // at 97, and long headers arriving in small pieces are not rescanned from the start.
        const std::size_t from = scanned_ >= kEndOfHead.size() ? scanned_ - (kEndOfHead.size() - 1) : 0;
        const std::size_t end = text.find(kEndOfHead, from);
        if (end == std::string_view::npos) {
            scanned_ = text.size();
            // Without this, a peer that never ends its header section could grow the buffer
            // without bound.
            if (text.size() > limits_.maximumRequestSize) fail(HttpParseFailure::headerSectionTooLarge);
            return std::nullopt;
        }
        const std::size_t headLength = end + kEndOfHead.size();
        if (headLength > limits_.maximumRequestSize) {
            fail(HttpParseFailure::headerSectionTooLarge);
            return std::nullopt;
        }
        // Passes the header section with the CRLF of its last line but without the blank line.
        head_ = parseHead(text.substr(0, end + kCrlf.size()));
        // A failure has already released the bytes that text points to, so text must not be used
        // past this point.
        if (failure_) return std::nullopt;
        head_->headLength = headLength;
        // Subtracting is deliberate: headLength is within the limit, so this cannot wrap, while
        // adding a huge Content-Length could. With a limit of 65536 and a head of 100 bytes, the
        // body may have up to 65436.
        if (head_->bodyLength > limits_.maximumRequestSize - headLength) {
            fail(HttpParseFailure::bodyTooLarge);
            return std::nullopt;
        }
    }
    const std::size_t total = head_->headLength + head_->bodyLength;
    // head_ stays set, so the next call goes straight to this check without parsing again.
    if (buffer_.size() < total) return std::nullopt;

    HttpRequestMessage message = std::move(head_->message);
    const auto bodyStart = buffer_.begin() + static_cast<std::ptrdiff_t>(head_->headLength);
    message.body.assign(bodyStart, bodyStart + static_cast<std::ptrdiff_t>(head_->bodyLength));
    // Removes only this request; bytes of a following one move to the front. scanned_ counts from
    // the front, so it must return to 0 as well.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
    head_.reset();
    scanned_ = 0;
    return message;
}

// head: the request line and every field line, each with its CRLF, without the blank line. Read in place: a request
// costs no list of its lines.
std::optional<HttpRequestParser::Head> HttpRequestParser::parseHead(std::string_view head) {
    // The next line of what is left, without its CRLF.
    const auto nextLine = [](std::string_view& rest) {
        // Each call shortens the view it is given, so the loops below end when it is empty.
        const auto end = rest.find(kCrlf);
        const auto line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + kCrlf.size());
        return line;
    };
    // Every line is checked for a bare CR or LF, which is not a line ending here, before any is read; the lines are
    // counted meanwhile, so that the list of fields is made once.
    std::size_t lineCount = 0;
    for (std::string_view rest = head; !rest.empty(); ++lineCount) {
        if (nextLine(rest).find_first_of("\r\n") != std::string_view::npos) {
            // A stray CR or LF in the first line suggests data that is not HTTP, so it is reported
            // apart from one in a field line.
            fail(lineCount == 0 ? HttpParseFailure::noRequestLine : HttpParseFailure::malformed);
            return std::nullopt;
        }
    }

    Head result;
    HttpRequestMessage& message = result.message;
    {
        const auto requestLine = nextLine(head);
        const auto firstSpace = requestLine.find(' ');
        const auto secondSpace =
            firstSpace == std::string_view::npos ? firstSpace : requestLine.find(' ', firstSpace + 1);
        // A missing first space is carried into secondSpace, so this one test covers both.
        if (secondSpace == std::string_view::npos) {
            fail(HttpParseFailure::noRequestLine);
            return std::nullopt;
        }
        const auto method = requestLine.substr(0, firstSpace);
        // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target starts at 4 and has length
        // 2. An extra space makes the target empty or ends up in the version, and both are refused
        // below.
        const auto target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        const auto version = requestLine.substr(secondSpace + 1);
        const bool visibleTarget = !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
            return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
        });
        if (!isToken(method) || !visibleTarget || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
            fail(HttpParseFailure::noRequestLine);
            return std::nullopt;
        }
        message.method = method;
        message.target = target;
        message.version = version;
    }
    // One line of the count is the request line.
    message.headers.reserve(lineCount > 0 ? lineCount - 1 : 0);

    std::optional<std::size_t> contentLength;
    bool sawHost = false;
    while (!head.empty()) {
        const auto line = nextLine(head);
        const auto colon = line.find(':');
        // No colon, whitespace before it, or a folded continuation line.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
            fail(HttpParseFailure::malformed);
            return std::nullopt;
        }
        const auto name = line.substr(0, colon);
        const auto value = trimWhitespace(line.substr(colon + 1));
        if (!std::all_of(value.begin(), value.end(),
                         [](char c) { return isFieldValueChar(static_cast<unsigned char>(c)); })) {
            fail(HttpParseFailure::malformed);
            return std::nullopt;
        }
        // Refused whatever its value: the body length comes from Content-Length alone, and a
        // second framing would leave the end of the request ambiguous.
        if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            fail(HttpParseFailure::malformed);
            return std::nullopt;
        }
        if (equalsIgnoringCase(name, "Content-Length")) {
            const auto length = parseContentLength(value);
            // Repeated fields are accepted only when they agree: 5 and 5 pass, 5 and 6 do not. "5,
            // 5" in one field is refused as no plain number.
            if (!length || (contentLength && *contentLength != *length)) {
                fail(HttpParseFailure::malformed);
                return std::nullopt;
            }
            contentLength = length;
        }
        if (equalsIgnoringCase(name, "Host")) {
            // A second Host is refused even when it equals the first. A request without Host is
            // accepted.
            if (sawHost || !isValidHost(value)) {
                fail(HttpParseFailure::malformed);
                return std::nullopt;
            }
            sawHost = true;
        }
        // Copied into strings because the message outlives the buffer that the views point into.
        message.headers.push_back({std::string(name), std::string(value)});
    }
    result.bodyLength = contentLength.value_or(0);
    return result;
}

}  // namespace platform
