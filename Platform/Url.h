#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One name=value pair of a URL's query. A value is absent for an item written without "=".
struct UrlQueryItem {
    std::string name;
    std::optional<std::string> value;

    bool operator==(const UrlQueryItem&) const = default;
};

namespace url_detail {
// The parts of a URL as they stand in its text (percent-escapes kept), shared by Url and UrlComponents.
struct UrlParts {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const UrlParts&) const = default;
};
}  // namespace url_detail

// A URL reference's parts as they stand in its text (percent-escapes kept): a URL of any scheme, with or without an
// authority, or a relative reference ("/path?query"). Each part holds only characters it may hold, with every "%"
// the start of an escape; the scheme keeps its letter case, and the authority is split off but not read further.
struct UrlReference {
    std::optional<std::string> scheme;     // absent for a relative reference
    std::optional<std::string> authority;  // without "//"; absent unless the text has one
    std::string path;
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    // Absent for text that is no URL reference.
    static std::optional<UrlReference> parse(std::string_view text);

    bool operator==(const UrlReference&) const = default;
};

// An absolute URL with an authority ("scheme://[user[:password]@]host[:port]/path?query#fragment"), checked on
// the way in: every character must be one a URL may hold (so spaces, raw non-ASCII bytes and broken
// percent-escapes are refused), and the scheme, host and port must be well formed. A host is a name of
// unreserved characters, an IPv4 address in dotted decimal (numbers that resolvers would read as another
// address, such as "127.1", are refused) or a bracketed IPv6 address written no longer than its shortest form;
// only a file URL has none, and no authority at all. The text is kept exactly as given.
class Url {
public:
    // Longer texts are refused.
    static constexpr std::size_t kMaxLength = 8'000'000;

    static std::optional<Url> parse(std::string_view text);

    // The URL's text as it was given or built.
    const std::string& string() const { return text_; }

    std::string scheme() const { return parts_.scheme; }  // lower case
    // Lower case; an IPv6 address without its brackets. Absent for a URL without one ("file:///tmp").
    const std::optional<std::string>& host() const { return parts_.host; }
    const std::optional<int>& port() const { return parts_.port; }  // only when the text names one
    std::string path() const;                                       // percent-decoded
    const std::string& percentEncodedPath() const { return parts_.path; }
    const std::optional<std::string>& query() const { return parts_.query; }  // as written, without "?"
    std::optional<std::string> fragment() const;                              // percent-decoded, without "#"

    // This URL with component added to its path, one "/" between them; characters that may not stand
    // in a path are percent-encoded, a "/" inside component separates further segments. The query and
    // fragment stay. An empty component changes nothing.
    Url appendingPathComponent(std::string_view component) const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

private:
    friend class UrlComponents;
    Url() = default;

    std::string text_;
    url_detail::UrlParts parts_;
};

// The parts of a URL, to be read and changed one by one and put together again with url().
// Path, query items and fragment are set as plain text and percent-encoded here; the percentEncoded
// accessors read and write the text as it stands in the URL.
class UrlComponents {
public:
    UrlComponents() = default;
    explicit UrlComponents(const Url& url);
    // Components of the URL text; absent when it is not a URL (see Url::parse).
    static std::optional<UrlComponents> fromString(std::string_view text);

    const std::string& scheme() const { return parts_.scheme; }
    void setScheme(std::string scheme) { parts_.scheme = std::move(scheme); }
    const std::optional<std::string>& host() const { return parts_.host; }
    void setHost(std::optional<std::string> host) { parts_.host = std::move(host); }
    const std::optional<int>& port() const { return parts_.port; }
    void setPort(std::optional<int> port) { parts_.port = port; }

    std::string path() const;
    void setPath(std::string_view path);
    const std::string& percentEncodedPath() const { return parts_.path; }
    void setPercentEncodedPath(std::string path) { parts_.path = std::move(path); }

    // The query split at "&" into items, each split at its first "="; "+" reads as a space, as in HTML
    // forms, and percent-escapes are decoded. Empty pieces ("a=1&&b=2") are skipped. Absent without a query.
    std::optional<std::vector<UrlQueryItem>> queryItems() const;
    // Replaces the whole query. Names and values are percent-encoded so that they read back unchanged:
    // "&", "=", "+", "#" and every character outside the query's safe set are escaped, a space as "%20".
    // An empty list leaves an empty query (the URL ends in "?"); absent removes the query.
    void setQueryItems(const std::optional<std::vector<UrlQueryItem>>& items);
    const std::optional<std::string>& percentEncodedQuery() const { return parts_.query; }
    void setPercentEncodedQuery(std::optional<std::string> query) { parts_.query = std::move(query); }

    std::optional<std::string> fragment() const;
    void setFragment(const std::optional<std::string>& fragment);
    const std::optional<std::string>& percentEncodedFragment() const { return parts_.fragment; }

    // The text the components make. A path that does not start with "/" while a host is present yields
    // text that is not a URL, and url() answers nothing.
    std::string string() const;
    std::optional<Url> url() const;

private:
    url_detail::UrlParts parts_;
};

// "localhost", 127.0.0.0/8 and ::1 (an IPv6 address without brackets): the addresses that never leave this
// machine. Names that merely resolve to a loopback address do not count (the check must not depend on a lookup).
bool isLoopbackHost(const std::string& host);
// https with a host, or http to a loopback host: where credentials may go and what a browser may be sent to.
bool isHttpsOrLoopbackHttp(const Url& url);

// The percent-encoding the URL types use, for callers that build URL text themselves.
namespace url_encoding {
// Everything but letters, digits, "-._~" and the characters in safe becomes %XX (upper-case hex).
std::string percentEncode(std::string_view text, std::string_view safe);
// Decodes %XX; a "%" without two hex digits after it stays as it is.
std::string percentDecode(std::string_view text);
// Decodes %XX strictly: absent when a "%" does not start two hex digits or the result is not UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);
// The safe sets of a path (with "/"), a query item's name or value, and a fragment.
inline constexpr std::string_view kPathSafe = "!$&'()*+,/:;=@";
inline constexpr std::string_view kQueryItemSafe = "!$'()*,/:?@";
inline constexpr std::string_view kFragmentSafe = "!$&'()*+,/:;=?@";
}  // namespace url_encoding

}  // namespace platform
