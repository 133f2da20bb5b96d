/*
 * Turns "Set-Cookie" response fields into cookies and keeps them in a list guarded by a mutex. A
 * header value is first split into single fields, then each field is parsed against the URL it
 * came from, with attributes applied in order and defaults filled in last. Parsing touches no
 * stored state; a caller passes the resulting cookies to the storage. Deletion travels the same
 * path: a cookie that is already expired is still returned by the parser, and storing it removes
 * its stored counterpart.
 */
#include "Platform/HttpCookieStorage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "Platform/HttpSyntax.h"
#include "Platform/NeverDestroyed.h"

namespace platform {

namespace {

using http_syntax::equalsIgnoringCase;
using http_syntax::isDigit;
using http_syntax::trimWhitespace;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can have.
std::string lowercasedDomain(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Section 5.1.1: the characters between the tokens of a cookie date.
bool isDateDelimiter(char c) {
    // Digits and the colon (0x3A) fall between the ranges, so "07:28:00" stays one token.
    const auto u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

// 1*maxDigits DIGIT at the start of text, followed by nothing or by a non-digit; the digits' value.
std::optional<int> leadingNumber(std::string_view text, std::size_t minDigits, std::size_t maxDigits,
                                 std::size_t* used = nullptr) {
    // The whole run of digits is counted before the limit is applied, so "2026" with a maximum of
    // 2 is refused rather than read as 20. That is how a year is kept from being taken for a day.
    std::size_t count = 0;
    while (count < text.size() && isDigit(text[count])) ++count;
    if (count < minDigits || count > maxDigits) return std::nullopt;
    int value = 0;
    // Callers allow at most four digits, so the value cannot overflow an int.
    std::from_chars(text.data(), text.data() + count, value);
    if (used) *used = count;
    return value;
}

struct TimeOfDay {
    int hour, minute, second;
};

// hms-time: 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT, then anything that is not a digit.
std::optional<TimeOfDay> timeToken(std::string_view token) {
    int parts[3];
    // Each round consumes one number, and the first two also consume a colon. "21" fails at the
    // missing colon and is left for the day. Ranges are not checked here but in parseCookieDate.
    for (int i = 0; i < 3; ++i) {
        std::size_t used = 0;
        const auto number = leadingNumber(token, 1, 2, &used);
        if (!number) return std::nullopt;
        parts[i] = *number;
        token.remove_prefix(used);
        if (i < 2) {
            if (token.empty() || token.front() != ':') return std::nullopt;
            token.remove_prefix(1);
        }
    }
    return TimeOfDay{parts[0], parts[1], parts[2]};
}

std::optional<int> monthToken(std::string_view token) {
    static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    // Only the first three letters count, so "October" gives 10 just as "oct" does.
    if (token.size() < 3) return std::nullopt;
    for (std::size_t i = 0; i < months.size(); ++i) {
        if (equalsIgnoringCase(token.substr(0, 3), months[i])) return static_cast<int>(i) + 1;
    }
    return std::nullopt;
}

// Section 5.1.4: the directory of the request's path.
std::string defaultPath(const Url& url) {
    const std::string& path = url.percentEncodedPath();
    if (path.empty() || path.front() != '/') return "/";
    // "/a/b/c" gives "/a/b", while "/a" has its last slash at 0 and gives "/". The leading slash
    // was checked above, so rfind finds one.
    const auto lastSlash = path.rfind('/');
    if (lastSlash == 0) return "/";
    return path.substr(0, lastSlash);
}

bool isIpAddress(const std::string& host) {
    return host.find(':') != std::string::npos ||
           std::all_of(host.begin(), host.end(), [](char c) { return isDigit(c) || c == '.'; });
}

// Section 5.1.3.
bool domainMatches(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    return !isIpAddress(host) && host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

// Sections 5.2 and 5.3 for one "Set-Cookie" value; none when the user agent must ignore it.
std::optional<HttpCookie> parseSetCookie(std::string_view field, const Url& url, Date now) {
    // The host is dereferenced further down and is the default domain, so nothing can be parsed
    // without it.
    if (!url.host() || url.host()->empty()) return std::nullopt;
    const auto semicolon = field.find(';');
    const auto pair = field.substr(0, semicolon);
    // Only the first "=" separates, so "a=b=c" has the name "a" and the value "b=c".
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    HttpCookie cookie;
    cookie.name = std::string(trimWhitespace(pair.substr(0, equals)));
    cookie.value = std::string(trimWhitespace(pair.substr(equals + 1)));
    if (cookie.name.empty()) return std::nullopt;

    std::optional<Date> expires;
    std::optional<Date> maxAge;
    std::optional<std::string> domainAttribute;
    std::optional<std::string> pathAttribute;
    auto rest = semicolon == std::string_view::npos ? std::string_view() : field.substr(semicolon + 1);
    // Repeated attributes are applied in turn, so a later usable one replaces an earlier one.
    // Unknown names are skipped.
    while (!rest.empty()) {
        const auto end = rest.find(';');
        const auto attribute = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto attributeEquals = attribute.find('=');
        const auto name = trimWhitespace(attribute.substr(0, attributeEquals));
        const auto value = attributeEquals == std::string_view::npos
                               ? std::string_view()
                               : trimWhitespace(attribute.substr(attributeEquals + 1));
        if (equalsIgnoringCase(name, "Expires")) {
            // A date that cannot be read leaves an earlier Expires in force.
            if (auto date = cookie_detail::parseCookieDate(value)) expires = date;
        } else if (equalsIgnoringCase(name, "Max-Age")) {
            const bool negative = !value.empty() && value.front() == '-';
            const auto digits = negative ? value.substr(1) : value;
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) continue;
            double seconds = 0;
            // Capped at 1e12 on every digit, so a very long number neither overflows nor becomes
            // infinite.
            for (char c : digits) seconds = std::min(seconds * 10 + (c - '0'), 1e12);
            // Zero and negative ages become the distant past, which setCookie treats as a removal.
            maxAge = (negative || seconds == 0) ? Date::distantPast() : now.addingTimeInterval(seconds);
        } else if (equalsIgnoringCase(name, "Domain")) {
            if (value.empty()) continue;
            // One leading dot is dropped. A value of "." becomes empty and leaves the cookie
            // host-only.
            auto domain = value.front() == '.' ? value.substr(1) : value;
            domainAttribute = lowercasedDomain(domain);
        } else if (equalsIgnoringCase(name, "Path")) {
            // An unusable Path clears an earlier one, so the default path applies again.
            pathAttribute = (value.empty() || value.front() != '/') ? std::nullopt : std::optional(std::string(value));
        } else if (equalsIgnoringCase(name, "Secure")) {
            cookie.secure = true;
        } else if (equalsIgnoringCase(name, "HttpOnly")) {
            cookie.httpOnly = true;
        } else if (equalsIgnoringCase(name, "SameSite")) {
            cookie.sameSitePolicy = std::string(value);
        }
    }

    // Max-Age wins over Expires whichever comes first; with neither, the cookie has no expiry
    // date.
    cookie.expiresDate = maxAge ? maxAge : expires;
    const std::string& host = *url.host();
    if (domainAttribute && !domainAttribute->empty()) {
        // A cookie for a domain that does not cover the host that set it is refused, not narrowed.
        if (!domainMatches(host, *domainAttribute)) return std::nullopt;
        cookie.hostOnly = false;
        cookie.domain = *domainAttribute;
    } else {
        cookie.domain = host;
    }
    cookie.path = pathAttribute.value_or(defaultPath(url));
    return cookie;
}

bool isExpired(const HttpCookie& cookie, Date now) {
    // A cookie expires at its exact date, not after it; one without a date does not expire here.
    return cookie.expiresDate && *cookie.expiresDate <= now;
}

}  // namespace

namespace cookie_detail {

std::optional<Date> parseCookieDate(std::string_view text) {
    std::optional<TimeOfDay> time;
    std::optional<int> day, month, year;
    std::size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && isDateDelimiter(text[position])) ++position;
        std::size_t end = position;
        while (end < text.size() && !isDateDelimiter(text[end])) ++end;
        const auto token = text.substr(position, end - position);
        position = end;
        if (token.empty()) continue;
        // Each token fills the first empty slot it fits, in the order time, day, month, year. In
        // "Wed, 21 Oct 2026 07:28:00 GMT", "Wed" fits none, "21" is the day, "Oct" the month, and
        // "2026" is too long for a day and becomes the year.
        if (!time && (time = timeToken(token))) continue;
        if (!day && (day = leadingNumber(token, 1, 2))) continue;
        if (!month && (month = monthToken(token))) continue;
        if (!year) year = leadingNumber(token, 2, 4);
    }
    if (!time || !day || !month || !year) return std::nullopt;
    // Two-digit years: 94 becomes 1994 and 26 becomes 2026. A year raised by the first line is out
    // of reach of the second.
    if (*year >= 70 && *year <= 99) *year += 1900;
    if (*year >= 0 && *year <= 69) *year += 2000;
    if (*day < 1 || *day > 31 || *year < 1601 || time->hour > 23 || time->minute > 59 || time->second > 59) {
        return std::nullopt;
    }
    char formatted[80];  // room for any int in each field, so the text is never cut
    std::snprintf(formatted, sizeof formatted, "%04d-%02d-%02dT%02d:%02d:%02dZ", *year, *month, *day, time->hour,
                  time->minute, time->second);
    // The ISO reader refuses a day the month does not have (the 31st of April).
    return iso8601::parse(formatted);
}

std::vector<std::string> splitJoinedSetCookie(std::string_view joined) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma = joined.find(','); comma != std::string_view::npos; comma = joined.find(',', comma + 1)) {
        // A new cookie starts after the comma when a name-value pair follows before the next ";" or ",";
        // the comma of "Expires=Wed, 21 Oct 2026 07:28:00 GMT" is followed by none.
        const auto next = joined.substr(comma + 1);
        // In "a=1, b=2; Path=/" the text after the comma up to ";" is " b=2", which holds "=", so
        // the value splits into "a=1" and "b=2; Path=/".
        const auto pairEnd = next.find_first_of(";,");
        if (next.substr(0, pairEnd).find('=') == std::string_view::npos) continue;
        fields.emplace_back(trimWhitespace(joined.substr(start, comma - start)));
        start = comma + 1;
    }
    // The remainder is always added, so empty input gives one empty field, which parseSetCookie
    // then refuses for lack of "=".
    fields.emplace_back(trimWhitespace(joined.substr(start)));
    return fields;
}

}  // namespace cookie_detail

std::shared_ptr<HttpCookieStorage> HttpCookieStorage::shared() {
    // Initialization of a local static runs once even when threads race for the first call, so all
    // callers share one storage.
    static const auto& storage = platform::neverDestroyed(std::make_shared<HttpCookieStorage>());
    return storage;
}

// Stores nothing. The time given as now is the base from which Max-Age is turned into a date.
std::vector<HttpCookie> HttpCookieStorage::cookiesWithResponseHeaderFields(const HttpHeaders& headers, const Url& url,
                                                                           Date now) {
    std::vector<HttpCookie> cookies;
    for (const auto& [name, value] : headers) {
        if (!equalsIgnoringCase(name, "Set-Cookie")) continue;
        for (const auto& field : cookie_detail::splitJoinedSetCookie(value)) {
            if (auto cookie = parseSetCookie(field, url, now)) cookies.push_back(std::move(*cookie));
        }
    }
    return cookies;
}

void HttpCookieStorage::setCookie(const HttpCookie& cookie, Date now) {
    // Held across both the search and the change, so two threads cannot add the same cookie twice.
    std::lock_guard hold(mutex_);
    const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const HttpCookie& stored) {
        return stored.name == cookie.name && stored.domain == cookie.domain && stored.path == cookie.path;
    });
    // An expired cookie is never added. A replacement is written in place, which keeps the
    // position of the first one.
    if (isExpired(cookie, now)) {
        if (same != cookies_.end()) cookies_.erase(same);
    } else if (same != cookies_.end()) {
        *same = cookie;
    } else {
        cookies_.push_back(cookie);
    }
}

std::vector<HttpCookie> HttpCookieStorage::cookies(Date now) const {
    std::lock_guard hold(mutex_);
    std::vector<HttpCookie> live;
    // Expired cookies are left out of the copy but stay in cookies_ until setCookie replaces or
    // erases them or everything is removed.
    std::copy_if(cookies_.begin(), cookies_.end(), std::back_inserter(live),
                 [&](const HttpCookie& cookie) { return !isExpired(cookie, now); });
    return live;
}

void HttpCookieStorage::removeAllCookies() {
    std::lock_guard hold(mutex_);
    cookies_.clear();
}

}  // namespace platform
