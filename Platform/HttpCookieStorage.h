#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.h"
#include "Platform/HttpTypes.h"
#include "Platform/Url.h"

namespace platform {

// One cookie as a server set it (RFC 6265, section 5.2 and 5.3).
struct HttpCookie {
    std::string name{};
    std::string value{};
    // Lower case, without a leading dot. A host-only cookie's domain is the host that set it.
    std::string domain{};
    bool hostOnly = true;
    std::string path{};
    // Absent: a session cookie.
    std::optional<Date> expiresDate = std::nullopt;
    bool secure = false;
    bool httpOnly = false;
    // The "SameSite" attribute as written; absent without one.
    std::optional<std::string> sameSitePolicy = std::nullopt;

    bool operator==(const HttpCookie&) const = default;
};

// Cookies kept for the life of the process. Nothing in the code base sends them yet: the HTTP sessions keep no
// cookies of their own, so what a server set is recorded here where a caller asks for it. Thread-safe.
class HttpCookieStorage {
public:
    static std::shared_ptr<HttpCookieStorage> shared();

    HttpCookieStorage() = default;
    HttpCookieStorage(const HttpCookieStorage&) = delete;
    HttpCookieStorage& operator=(const HttpCookieStorage&) = delete;

    // The cookies that the response's "Set-Cookie" fields define for a response from url, as RFC 6265 reads them:
    // a field without a name-value pair, or whose Domain does not cover url's host, defines none. Fields the
    // session joined with ", " are told apart again (a comma inside an Expires date stays in the date).
    [[nodiscard]] static std::vector<HttpCookie> cookiesWithResponseHeaderFields(const HttpHeaders& headers,
                                                                                 const Url& url,
                                                                                 Date now = Date::now());

    // Stores the cookie, replacing the one of the same name, domain and path; a cookie that has already expired
    // removes that one instead.
    void setCookie(const HttpCookie& cookie, Date now = Date::now());
    // Every stored cookie that has not expired, in the order they were first stored.
    [[nodiscard]] std::vector<HttpCookie> cookies(Date now = Date::now()) const;
    void removeAllCookies();

private:
    mutable std::mutex mutex_;
    std::vector<HttpCookie> cookies_;  // guarded by mutex_
};

namespace cookie_detail {
// The RFC 6265 cookie-date algorithm (section 5.1.1); none for text it refuses.
std::optional<Date> parseCookieDate(std::string_view text);
// The fields of one "Set-Cookie" value that holds several joined with ", ".
std::vector<std::string> splitJoinedSetCookie(std::string_view joined);
}  // namespace cookie_detail

}  // namespace platform
