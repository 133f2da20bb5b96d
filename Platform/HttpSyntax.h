#pragma once

#include <algorithm>
#include <string_view>

// The HTTP grammar shared by the client's header table, cookies and URLs, the server's parser and its writer.
namespace platform::http_syntax {

// Field names compare without regard to ASCII letter case.
inline bool equalsIgnoringCase(std::string_view lhs, std::string_view rhs) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
    return lhs.size() == rhs.size() &&
           std::equal(lhs.begin(), lhs.end(), rhs.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

// tchar of RFC 9110: methods and field names.
inline bool isTokenChar(char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

inline bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// A field value or a list element without the optional whitespace (spaces and tabs) around it.
inline std::string_view trimWhitespace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// An ASCII decimal digit, whatever the locale.
inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A hexadecimal digit in either case: of a percent-escape or an IPv6 address.
inline bool isHexDigit(char c) {
    return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

}  // namespace platform::http_syntax
