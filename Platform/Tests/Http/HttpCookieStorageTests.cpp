#include <gtest/gtest.h>

#include "Platform/HttpCookieStorage.h"

namespace platform {
namespace {

Url responseUrl(const std::string& text) {
    return *Url::parse(text);
}

const Date kNow = *iso8601::parse("2026-12-14T12:00:00Z");

TEST(HttpCookieStorageTest, SetCookieFieldsAreReadAsRfc6265Says) {
    struct Case {
        std::string field;
        std::string from;
        std::optional<HttpCookie> expected;
    };
    const std::vector<Case> cases = {
        {"sid=abc", "https://org.example/oauth2/v1/authorize",
         HttpCookie{.name = "sid", .value = "abc", .domain = "org.example", .path = "/oauth2/v1"}},
        {" sid = a b ; Path=/a; Secure; HttpOnly; SameSite=Lax", "https://org.example/",
         HttpCookie{.name = "sid",
                    .value = "a b",
                    .domain = "org.example",
                    .path = "/a",
                    .secure = true,
                    .httpOnly = true,
                    .sameSitePolicy = "Lax"}},
        // A path that does not start with "/" is the default path; a domain with a leading dot covers the host.
        {"sid=1; Path=a; Domain=.Example.com", "https://login.example.com/x/y",
         HttpCookie{.name = "sid", .value = "1", .domain = "example.com", .hostOnly = false, .path = "/x"}},
        // Max-Age wins over Expires; Expires reads the RFC's loose dates.
        {"sid=1; Max-Age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "https://org.example/",
         HttpCookie{.name = "sid",
                    .value = "1",
                    .domain = "org.example",
                    .path = "/",
                    .expiresDate = kNow.addingTimeInterval(60)}},
        {"sid=1; expires=Sunday, 06-Nov-94 08:49:37 GMT", "https://org.example/",
         HttpCookie{.name = "sid",
                    .value = "1",
                    .domain = "org.example",
                    .path = "/",
                    .expiresDate = iso8601::parse("1994-11-06T08:49:37Z")}},
        // A date that is no date is ignored, the cookie stays.
        {"sid=1; Expires=31 Apr 2030 10:00:00", "https://org.example/",
         HttpCookie{.name = "sid", .value = "1", .domain = "org.example", .path = "/"}},
        // Refused: no "=", no name, a domain that does not cover the host, a domain on an IP address's suffix.
        {"justavalue", "https://org.example/", std::nullopt},
        {"=value", "https://org.example/", std::nullopt},
        {"sid=1; Domain=other.example", "https://org.example/", std::nullopt},
        {"sid=1; Domain=0.0.1", "http://127.0.0.1/", std::nullopt},
    };
    for (const auto& test : cases) {
        HttpHeaders headers{{"Set-Cookie", test.field}};
        const auto cookies = HttpCookieStorage::cookiesWithResponseHeaderFields(headers, responseUrl(test.from), kNow);
        if (!test.expected) {
            EXPECT_TRUE(cookies.empty()) << test.field;
            continue;
        }
        ASSERT_EQ(cookies.size(), 1u) << test.field;
        EXPECT_EQ(cookies[0], *test.expected) << test.field;
    }
}

TEST(HttpCookieStorageTest, FieldsTheSessionJoinedAreToldApartAgain) {
    // Two Set-Cookie fields arrive joined with ", "; the comma of the date stays in the date.
    HttpHeaders headers;
    headers.add("Set-Cookie", "a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/");
    headers.add("set-cookie", "b=2");
    const auto cookies =
        HttpCookieStorage::cookiesWithResponseHeaderFields(headers, responseUrl("https://org.example/"), kNow);
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].name, "a");
    EXPECT_EQ(cookies[0].expiresDate, iso8601::parse("2037-10-21T07:28:00Z"));
    EXPECT_EQ(cookies[1].name, "b");
    EXPECT_EQ(cookies[1].value, "2");
}

TEST(HttpCookieStorageTest, ACookieReplacesItsNamesakeAndAnExpiredOneRemovesIt) {
    HttpCookieStorage storage;
    const auto parse = [](const std::string& field) {
        return HttpCookieStorage::cookiesWithResponseHeaderFields({{"Set-Cookie", field}},
                                                                  responseUrl("https://org.example/"), kNow)
            .at(0);
    };
    storage.setCookie(parse("a=1"), kNow);
    storage.setCookie(parse("b=1; Max-Age=10"), kNow);
    storage.setCookie(parse("a=2"), kNow);
    storage.setCookie(parse("a=3; Path=/other"), kNow);
    ASSERT_EQ(storage.cookies(kNow).size(), 3u);
    EXPECT_EQ(storage.cookies(kNow)[0].value, "2");

    storage.setCookie(parse("a=gone; Max-Age=0"), kNow);
    EXPECT_EQ(storage.cookies(kNow).size(), 2u);
    // Past its time a cookie is no longer handed out.
    EXPECT_EQ(storage.cookies(kNow.addingTimeInterval(11)).size(), 1u);
}

}  // namespace
}  // namespace platform
