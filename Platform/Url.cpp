#include "Platform/Url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "Platform/Encoding.h"
#include "Platform/HttpSyntax.h"

namespace platform {
namespace {

using http_syntax::isDigit;
using http_syntax::isHexDigit;

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAlphaNumeric(char c) {
    return isLetter(c) || isDigit(c);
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

// A letter, then letters, digits, "+", "-" and "."; at most 40 characters.
bool isValidScheme(std::string_view scheme) {
    constexpr std::size_t kMaxSchemeLength = 40;
    if (scheme.empty() || scheme.size() > kMaxSchemeLength || !isLetter(scheme.front())) return false;
    return std::all_of(scheme.begin(), scheme.end(),
                       [](char c) { return isAlphaNumeric(c) || c == '+' || c == '-' || c == '.'; });
}

// The user information before "@": unreserved characters, sub-delimiters, ":" and percent-escapes.
bool isValidUserInfo(std::string_view text) {
    return consistsOf(text, [](char c) { return isUnreserved(c) || isSubDelimiter(c) || c == ':'; });
}

// The address a lenient IPv4 reader (inet_aton, and resolvers built like it) takes name for, in dotted decimal:
// one to four numbers between dots, each decimal, octal ("0177") or hexadecimal ("0x7f"), the last one filling
// the bytes that remain ("127.1" is 127.0.0.1). Absent when name does not read as an address.
std::optional<std::string> lenientIpv4Address(std::string_view name) {
    constexpr std::uint64_t kMaxAddress = 0xFFFFFFFF;
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    std::size_t i = 0;
    while (true) {
        if (count == numbers.size() || i == name.size() || !isDigit(name[i])) return std::nullopt;
        unsigned base = 10;
        if (name[i] == '0' && i + 2 < name.size() && (name[i + 1] | 0x20) == 'x' && isHexDigit(name[i + 2])) {
            base = 16;
            i += 2;
        } else if (name[i] == '0') {
            base = 8;
        }
        std::uint64_t number = 0;
        for (; i < name.size(); ++i) {
            const char c = name[i];
            const bool isDigitOfBase = base == 16 ? isHexDigit(c) : (c >= '0' && c < static_cast<char>('0' + base));
            if (!isDigitOfBase) break;
            number = number * base + static_cast<unsigned>(hexValue(c));
            if (number > kMaxAddress) return std::nullopt;
        }
        numbers[count++] = number;
        if (i == name.size()) break;
        if (name[i] != '.') return std::nullopt;
        ++i;
    }
    // Every number but the last is one byte; the last fills the bytes that remain.
    std::uint64_t address = 0;
    for (std::size_t n = 0; n + 1 < count; ++n) {
        if (numbers[n] > 0xFF) return std::nullopt;
        address |= numbers[n] << (8 * (3 - n));
    }
    if (numbers[count - 1] > (kMaxAddress >> (8 * (count - 1)))) return std::nullopt;
    address |= numbers[count - 1];
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// A host name: unreserved characters only (no percent-escapes, no sub-delimiters). Numbers that a lenient
// reader takes for an IPv4 address must be that address in dotted decimal: "127.1" or "2130706433" would
// reach an address the text does not show.
bool isValidHostName(std::string_view name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), isUnreserved)) return false;
    const auto address = lenientIpv4Address(name);
    return !address || *address == name;
}

// An IPv6 address as written between brackets, without a zone: it must be no longer than the address's
// shortest form ("0::1" and "0001::1" are refused for "::1"); letters may be in either case.
bool isValidIpv6Literal(std::string_view literal) {
    if (literal.empty() ||
        !std::all_of(literal.begin(), literal.end(), [](char c) { return isHexDigit(c) || c == ':' || c == '.'; })) {
        return false;
    }
    const std::string text(literal);
    in6_addr address{};
    if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) return false;
    char shortest[INET6_ADDRSTRLEN];
    return ::inet_ntop(AF_INET6, &address, shortest, sizeof shortest) != nullptr &&
           std::string_view(shortest).size() >= literal.size();
}

// One or more digits, at most 65535 (leading zeros allowed: "080" is port 80); absent when malformed.
std::optional<int> parsePort(std::string_view text) {
    constexpr int kMaxPort = 65535;
    if (text.empty()) return std::nullopt;
    int port = 0;
    for (const char c : text) {
        if (!isDigit(c)) return std::nullopt;
        port = port * 10 + (c - '0');
        if (port > kMaxPort) return std::nullopt;
    }
    return port;
}

// Reads "[user[:password]@]host[:port]" into parts; false when any of it is malformed or the host is missing.
// The host is a name, an IPv4 address or a bracketed IPv6 address, kept in lower case and without brackets.
bool parseAuthority(std::string_view authority, url_detail::UrlParts& parts) {
    if (const auto atSign = authority.find('@'); atSign != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, atSign);
        if (!isValidUserInfo(userInfo)) return false;
        const auto colon = userInfo.find(':');
        parts.user = std::string(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) parts.password = std::string(userInfo.substr(colon + 1));
        authority = authority.substr(atSign + 1);
    }

    std::string_view host;
    std::string_view afterHost;
    bool isIpv6 = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto closing = authority.find(']');
        if (closing == std::string_view::npos) return false;
        host = authority.substr(1, closing - 1);
        afterHost = authority.substr(closing + 1);
        if (!afterHost.empty() && afterHost.front() != ':') return false;
        isIpv6 = true;
    } else {
        const auto colon = std::min(authority.find(':'), authority.size());
        host = authority.substr(0, colon);
        afterHost = authority.substr(colon);
    }
    std::string lowerHost(host);
    for (char& c : lowerHost) c = toLower(c);
    if (isIpv6 ? !isValidIpv6Literal(lowerHost) : !isValidHostName(lowerHost)) return false;
    // "host:" names no port.
    if (afterHost.size() > 1) {
        parts.port = parsePort(afterHost.substr(1));
        if (!parts.port) return false;
    }
    parts.host = std::move(lowerHost);
    return true;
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

std::optional<UrlReference> UrlReference::parse(std::string_view text) {
    // [scheme ":"] ["//" authority] path ["?" query] ["#" fragment]
    UrlReference reference;
    if (const auto colon = text.find(':'); colon < text.find_first_of("/?#")) {
        // A colon before any "/", "?" or "#" ends a scheme; a relative reference cannot start so.
        if (!isValidScheme(text.substr(0, colon))) return std::nullopt;
        reference.scheme = std::string(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const auto authorityEnd = std::min(text.find_first_of("/?#"), text.size());
        const std::string_view authority = text.substr(0, authorityEnd);
        if (!consistsOf(authority, [](char c) {
                return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '[' || c == ']';
            })) {
            return std::nullopt;
        }
        reference.authority = std::string(authority);
        text.remove_prefix(authorityEnd);
    }
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        if (!isValidPart(text.substr(hash + 1), true)) return std::nullopt;
        reference.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        if (!isValidPart(text.substr(question + 1), true)) return std::nullopt;
        reference.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    if (!isValidPart(text, false)) return std::nullopt;
    reference.path = std::string(text);
    return reference;
}

std::optional<Url> Url::parse(std::string_view text) {
    if (text.size() > kMaxLength) return std::nullopt;
    auto reference = UrlReference::parse(text);
    if (!reference || !reference->scheme || !reference->authority) return std::nullopt;

    Url url;
    url.parts_.scheme = std::move(*reference->scheme);
    for (char& c : url.parts_.scheme) c = toLower(c);
    // A file URL names a file of this machine by its absolute path, with no authority ("file:///tmp").
    const bool isFile = url.parts_.scheme == "file";
    if (isFile ? !reference->authority->empty() || !reference->path.starts_with('/')
               : !parseAuthority(*reference->authority, url.parts_)) {
        return std::nullopt;
    }
    url.text_ = std::string(text);
    url.parts_.path = std::move(reference->path);
    url.parts_.query = std::move(reference->query);
    url.parts_.fragment = std::move(reference->fragment);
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
    // Only the length limit can refuse a path built from valid parts.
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
