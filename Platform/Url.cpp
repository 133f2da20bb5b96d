#include "Platform/Url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "Platform/Encoding.h"
#include "Platform/HttpSyntax.h"

namespace platform {
namespace {

using http_syntax::isHexDigit;

bool isAlphaNumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isUnreserved(char c) {
    return isAlphaNumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimiter(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
int hexValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

char toLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when every character of text is a well-formed percent-escape or one that `allowed` accepts.
template <class Allowed>
bool consistsOf(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

// True when every character of text is a path character ("pchar" or "/"), or also "?" when inQuery: the
// query and fragment allow that one more.
bool isValidPart(std::string_view text, bool inQuery) {
    return consistsOf(text, [inQuery](char c) {
        return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/' || (inQuery && c == '?');
    });
}

// Characters an authority may hold; curl checks its structure.
bool isValidAuthority(std::string_view text) {
    return consistsOf(text, [](char c) {
        return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '[' || c == ']';
    });
}

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

std::optional<std::string> curlPart(CURLU* handle, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

std::string formDecode(std::string_view text) {
    std::string plus(text);
    for (char& c : plus) {
        if (c == '+') c = ' ';
    }
    return url_encoding::percentDecode(plus);
}

}  // namespace

namespace url_encoding {

std::string percentEncode(std::string_view text, std::string_view safe) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        if (isUnreserved(c) || (c != '%' && safe.find(c) != std::string_view::npos)) {
            encoded.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return std::nullopt;
        decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
        i += 2;
    }
    if (!encoding::isValidUtf8(decoded)) return std::nullopt;
    return decoded;
}

}  // namespace url_encoding

// ---------------------------------------------------------------------------------------------------------------

std::optional<Url> Url::parse(std::string_view text) {
    // scheme "://" authority path ["?" query] ["#" fragment]
    const auto schemeEnd = text.find(':');
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
    if (text.substr(schemeEnd, 3) != "://") return std::nullopt;
    const std::string_view afterScheme = text.substr(schemeEnd + 3);
    const auto authorityEnd = std::min(afterScheme.find_first_of("/?#"), afterScheme.size());
    const std::string_view authority = afterScheme.substr(0, authorityEnd);
    std::string_view rest = afterScheme.substr(authorityEnd);

    std::optional<std::string_view> fragment;
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    std::optional<std::string_view> query;
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    const std::string_view path = rest;

    // Percent-escapes may stand in the user information, not in the host: hosts are names and addresses
    // (an IPv6 zone is not supported).
    const auto atSign = authority.rfind('@');
    const std::string_view hostAndPort = atSign == std::string_view::npos ? authority : authority.substr(atSign + 1);
    if (!isValidAuthority(authority) || hostAndPort.find('%') != std::string_view::npos || !isValidPart(path, false) ||
        (query && !isValidPart(*query, true)) || (fragment && !isValidPart(*fragment, true))) {
        return std::nullopt;
    }

    // curl checks the scheme, the host (names, IPv4 and IPv6 literals) and the port.
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string owned(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
        CURLUE_OK) {
        return std::nullopt;
    }

    Url url;
    url.text_ = owned;
    url.parts_.scheme = curlPart(handle.get(), CURLUPART_SCHEME).value_or("");
    for (char& c : url.parts_.scheme) c = toLower(c);
    url.parts_.user = curlPart(handle.get(), CURLUPART_USER);
    url.parts_.password = curlPart(handle.get(), CURLUPART_PASSWORD);
    // The host curl found must be the one written: curl is forgiving about extra slashes ("http:///x").
    std::string_view writtenHost = hostAndPort;
    if (!writtenHost.empty() && writtenHost.front() == '[') {
        writtenHost = writtenHost.substr(0, writtenHost.find(']') + 1);
    } else {
        writtenHost = writtenHost.substr(0, writtenHost.rfind(':'));
    }
    std::string host(writtenHost);
    for (char& c : host) c = toLower(c);
    auto curlHost = curlPart(handle.get(), CURLUPART_HOST).value_or("");
    for (char& c : curlHost) c = toLower(c);
    if (curlHost != host) return std::nullopt;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (!host.empty()) url.parts_.host = std::move(host);
    if (auto port = curlPart(handle.get(), CURLUPART_PORT)) url.parts_.port = std::stoi(*port);
    url.parts_.path = std::string(path);
    if (query) url.parts_.query = std::string(*query);
    if (fragment) url.parts_.fragment = std::string(*fragment);
    return url;
}

std::string Url::path() const {
    return url_encoding::percentDecode(parts_.path);
}

std::optional<std::string> Url::fragment() const {
    if (!parts_.fragment) return std::nullopt;
    return url_encoding::percentDecode(*parts_.fragment);
}

Url Url::appendingPathComponent(std::string_view component) const {
    if (component.empty()) return *this;
    const std::string encoded = url_encoding::percentEncode(component, url_encoding::kPathSafe);
    const auto firstNonSlash = std::min(encoded.find_first_not_of('/'), encoded.size());
    std::string path = parts_.path;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(encoded, firstNonSlash);

    UrlComponents components(*this);
    components.setPercentEncodedPath(std::move(path));
    auto appended = components.url();
    // Only curl's overall length limit can refuse a path built from valid parts.
    if (!appended) throw std::length_error("URL too long after appending a path component");
    return std::move(*appended);
}

// ---------------------------------------------------------------------------------------------------------------

UrlComponents::UrlComponents(const Url& url) : parts_(url.parts_) {}

std::optional<UrlComponents> UrlComponents::fromString(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) return std::nullopt;
    return UrlComponents(*url);
}

std::string UrlComponents::path() const {
    return url_encoding::percentDecode(parts_.path);
}

void UrlComponents::setPath(std::string_view path) {
    parts_.path = url_encoding::percentEncode(path, url_encoding::kPathSafe);
}

std::optional<std::vector<UrlQueryItem>> UrlComponents::queryItems() const {
    if (!parts_.query) return std::nullopt;
    std::vector<UrlQueryItem> items;
    std::string_view rest = *parts_.query;
    while (true) {
        const auto end = std::min(rest.find('&'), rest.size());
        const std::string_view piece = rest.substr(0, end);
        if (!piece.empty()) {
            const auto equals = piece.find('=');
            if (equals == std::string_view::npos) {
                items.push_back({formDecode(piece), std::nullopt});
            } else {
                items.push_back({formDecode(piece.substr(0, equals)), formDecode(piece.substr(equals + 1))});
            }
        }
        if (end == rest.size()) break;
        rest = rest.substr(end + 1);
    }
    return items;
}

void UrlComponents::setQueryItems(const std::optional<std::vector<UrlQueryItem>>& items) {
    if (!items) {
        parts_.query.reset();
        return;
    }
    std::string query;
    bool first = true;
    for (const auto& item : *items) {
        if (!first) query.push_back('&');
        first = false;
        query += url_encoding::percentEncode(item.name, url_encoding::kQueryItemSafe);
        if (item.value) {
            query.push_back('=');
            query += url_encoding::percentEncode(*item.value, url_encoding::kQueryItemSafe);
        }
    }
    parts_.query = std::move(query);
}

std::optional<std::string> UrlComponents::fragment() const {
    if (!parts_.fragment) return std::nullopt;
    return url_encoding::percentDecode(*parts_.fragment);
}

void UrlComponents::setFragment(const std::optional<std::string>& fragment) {
    if (!fragment) {
        parts_.fragment.reset();
        return;
    }
    parts_.fragment = url_encoding::percentEncode(*fragment, url_encoding::kFragmentSafe);
}

std::string UrlComponents::string() const {
    std::string text = parts_.scheme + "://";
    if (parts_.user) {
        text += *parts_.user;
        if (parts_.password) text += ":" + *parts_.password;
        text += "@";
    }
    if (parts_.host) text += parts_.host->find(':') != std::string::npos ? "[" + *parts_.host + "]" : *parts_.host;
    if (parts_.port) text += ":" + std::to_string(*parts_.port);
    text += parts_.path;
    if (parts_.query) text += "?" + *parts_.query;
    if (parts_.fragment) text += "#" + *parts_.fragment;
    return text;
}

std::optional<Url> UrlComponents::url() const {
    auto url = Url::parse(string());
    // Parts that do not fit their place (a path without its leading "/", a "?" or "#" in a path, an "@" in
    // a host) would read back as other parts: such components make no URL. The scheme and the host read
    // back in lower case.
    if (!url) return std::nullopt;
    url_detail::UrlParts expected = parts_;
    expected.scheme = url->parts_.scheme;
    if (expected.host) {
        for (char& c : *expected.host) c = toLower(c);
    }
    if (url->parts_ != expected) return std::nullopt;
    return url;
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool isHttpsOrLoopbackHttp(const Url& url) {
    if (!url.host() || url.host()->empty()) return false;
    const std::string scheme = url.scheme();
    return scheme == "https" || (scheme == "http" && isLoopbackHost(*url.host()));
}

}  // namespace platform
