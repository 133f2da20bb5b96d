/*
 * Stores header fields as a list of name and value pairs, and supplies the texts for HTTP statuses
 * and transport errors. Lookups and changes by name go through find(), so the rule for comparing
 * names sits in one place. A new entry is appended only after find() has failed, so a name occurs
 * at most once, however it is spelled. The status phrases and error texts do not touch that list:
 * the phrases come from a map that is built once and then only read, the error texts from a
 * switch.
 */
#include "Platform/HttpTypes.h"

#include "Platform/HttpSyntax.h"
#include "Platform/NeverDestroyed.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace platform {

using http_syntax::equalsIgnoringCase;

// Goes through add instead of copying the list, so repeated names merge here too: {"Accept", "a"}
// and {"accept", "b"} leave one field, "Accept", holding "a, b".
HttpHeaders::HttpHeaders(std::initializer_list<Field> fields) {
    for (const auto& [name, value] : fields) add(name, value);
}

// Scans from the front and gives fields_.end() when no name matches, so callers test for that
// before dereferencing. Appending or erasing a field invalidates the iterator.
std::vector<HttpHeaders::Field>::const_iterator HttpHeaders::find(std::string_view name) const {
    return std::find_if(fields_.begin(), fields_.end(),
                        [&](const Field& field) { return equalsIgnoringCase(field.first, name); });
}

void HttpHeaders::add(std::string_view name, std::string_view value) {
    auto it = find(name);
    if (it == fields_.end()) {
        fields_.emplace_back(std::string(name), std::string(value));
        return;
    }
    // find() gives a const iterator, so its distance from the start is used to reach the same
    // element for writing.
    auto& existing = fields_[static_cast<std::size_t>(it - fields_.begin())].second;
    existing.append(", ").append(value);
}

void HttpHeaders::set(std::string_view name, std::string_view value) {
    auto it = find(name);
    if (it == fields_.end()) {
        fields_.emplace_back(std::string(name), std::string(value));
        return;
    }
    // Only the value changes; the first spelling of the name and the field's position stay.
    fields_[static_cast<std::size_t>(it - fields_.begin())].second = std::string(value);
}

void HttpHeaders::remove(std::string_view name) {
    auto it = find(name);
    // Erasing one entry is enough because names are unique. Later fields move up and keep their
    // order; an absent name changes nothing.
    if (it != fields_.end()) fields_.erase(it);
}

// Returns a copy, which later changes to the table do not affect. A field with an empty value
// gives an empty string, not nullopt.
std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    auto it = find(name);
    if (it == fields_.end()) return std::nullopt;
    return it->second;
}

bool HttpHeaders::operator==(const HttpHeaders& other) const {
    return std::equal(
        fields_.begin(), fields_.end(), other.fields_.begin(), other.fields_.end(),
        [](const Field& a, const Field& b) { return equalsIgnoringCase(a.first, b.first) && a.second == b.second; });
}

std::string HttpResponse::localizedString(int statusCode) {
    // The initializer runs once, on the first call, even when several threads arrive together.
    static const auto& phrases = neverDestroyed(std::map<int, std::string>{
        {100, "continue"},
        {101, "switching protocols"},
        {200, "no error"},
        {201, "created"},
        {202, "accepted"},
        {203, "non-authoritative information"},
        {204, "no content"},
        {205, "reset content"},
        {206, "partial content"},
        {300, "multiple choices"},
        {301, "moved permanently"},
        {302, "found"},
        {303, "see other"},
        {304, "not modified"},
        {305, "needs proxy"},
        {307, "temporarily redirected"},
        {308, "permanently redirected"},
        {400, "bad request"},
        {401, "unauthorized"},
        {402, "payment required"},
        {403, "forbidden"},
        {404, "not found"},
        {405, "method not allowed"},
        {406, "unacceptable"},
        {407, "proxy authentication required"},
        {408, "request timed out"},
        {409, "conflict"},
        {410, "no longer exists"},
        {411, "length required"},
        {412, "precondition failed"},
        {413, "request too large"},
        {414, "requested URL too long"},
        {415, "unsupported media type"},
        {416, "requested range not satisfiable"},
        {417, "expectation failed"},
        {429, "too many requests"},
        {500, "internal server error"},
        {501, "unimplemented"},
        {502, "bad gateway"},
        {503, "service unavailable"},
        {504, "gateway timed out"},
        {505, "unsupported version"},
    });
    if (auto it = phrases.find(statusCode); it != phrases.end()) return it->second;
    // The ranges are tested from the top down, so each test needs only a lower bound: 418 is not
    // in the map, fails the 500 test and gives "client error". Anything under 200, zero and
    // negatives included, ends as "informational".
    if (statusCode >= 500) return "server error";
    if (statusCode >= 400) return "client error";
    if (statusCode >= 300) return "redirected";
    if (statusCode >= 200) return "success";
    return "informational";
}

namespace url_error {

namespace {

std::string standardText(std::int64_t code) {
    switch (code) {
        case kCancelled:
            return "cancelled";
        case kTimedOut:
            return "The request timed out.";
        case kUnsupportedUrl:
            return "unsupported URL";
        case kCannotConnectToHost:
            return "Could not connect to the server.";
        case kNetworkConnectionLost:
            return "The network connection was lost.";
        case kHttpTooManyRedirects:
            return "too many HTTP redirects";
        case kNotConnectedToInternet:
            return "The Internet connection appears to be offline.";
        case kBadServerResponse:
            return "The server returned a bad response.";
        case kRequiresSecureConnection:
            return "The resource could not be loaded because a secure connection is required: plain http is "
                   "only used with this machine's own addresses.";
        case kDataLengthExceedsMaximum:
            return "The resource exceeds the maximum size.";
        // kUnknown has no case of its own and takes this text, as does a code that is not listed.
        default:
            return "An unknown error occurred.";
    }
}

}  // namespace

Error make(std::int64_t code, const std::string& detail) {
    ValueDictionary userInfo;
    // Without a detail the key is left out altogether, so its presence means there is a text to
    // read.
    if (!detail.empty()) userInfo.emplace(kDebugDescriptionKey, detail);
    return Error(kDomain, code, standardText(code), std::move(userInfo));
}

}  // namespace url_error

}  // namespace platform
