/*
 * Checks the value types that HTTP calls exchange, with no session or network involved. One header
 * list is built up by a run of add, set and remove calls and then read back in several ways, so
 * each expectation depends on that whole sequence. Status phrases and URL errors are checked as
 * plain lookups from a code to its text.
 */
#include <gtest/gtest.h>

#include "Platform/HttpTypes.h"

namespace platform {
namespace {

using Fields = std::vector<HttpHeaders::Field>;

TEST(HttpHeadersTest, NamesCompareWithoutCaseKeepTheirFirstSpellingAndOrder) {
    HttpHeaders headers;
    headers.add("Accept", "text/html");
    headers.add("X-Trace", "1");
    headers.add("accept", "application/json");
    headers.set("x-TRACE", "2");
    headers.add("Content-Type", "text/plain");
    headers.remove("CONTENT-TYPE");
    headers.set("User-Agent", "agent");

    // The second add joined its value with ", ", while set replaced "1" with "2" and left X-Trace
    // in second place.
    EXPECT_EQ(headers.fields(),
              (Fields{{"Accept", "text/html, application/json"}, {"X-Trace", "2"}, {"User-Agent", "agent"}}));
    EXPECT_EQ(headers.value("ACCEPT"), "text/html, application/json");
    EXPECT_FALSE(headers.value("Content-Type"));
    EXPECT_TRUE(headers.contains("user-agent"));

    EXPECT_EQ(headers,
              (HttpHeaders{{"accept", "text/html, application/json"}, {"x-trace", "2"}, {"user-agent", "agent"}}));
    // Same fields, but the first two are swapped: order counts in equality, name case does not.
    EXPECT_NE(headers,
              (HttpHeaders{{"X-Trace", "2"}, {"Accept", "text/html, application/json"}, {"User-Agent", "agent"}}));
    EXPECT_NE(headers, (HttpHeaders{{"Accept", "text/html"}, {"X-Trace", "2"}, {"User-Agent", "agent"}}));
}

TEST(HttpHeadersTest, ReasonPhrases) {
    // The last five codes have no phrase of their own and take their hundred's, so 299 reads as
    // "success".
    const std::vector<std::pair<int, std::string>> cases = {
        {200, "no error"},     {204, "no content"},    {302, "found"},
        {401, "unauthorized"}, {404, "not found"},     {500, "internal server error"},
        {299, "success"},      {418, "client error"},  {599, "server error"},
        {399, "redirected"},   {199, "informational"},
    };
    for (const auto& [status, phrase] : cases) {
        EXPECT_EQ(HttpResponse::localizedString(status), phrase) << status;
    }
}

TEST(HttpHeadersTest, UrlErrorsCarryTheirCodeAndStandardText) {
    const Error timedOut = url_error::make(url_error::kTimedOut, "Operation timed out after 300 milliseconds");
    EXPECT_EQ(timedOut.domain(), "NSURLErrorDomain");
    EXPECT_EQ(timedOut.code(), -1001);
    EXPECT_EQ(timedOut.description(), "The request timed out.");
    // Asserted first, because at() below throws when the key is absent.
    ASSERT_TRUE(timedOut.userInfo().count(url_error::kDebugDescriptionKey));
    EXPECT_EQ(timedOut.userInfo().at(url_error::kDebugDescriptionKey),
              Value("Operation timed out after 300 milliseconds"));

    EXPECT_EQ(url_error::make(url_error::kNotConnectedToInternet).description(),
              "The Internet connection appears to be offline.");
    // Without a debug text the key is left out, not stored empty.
    EXPECT_TRUE(url_error::make(url_error::kCancelled).userInfo().empty());
}

}  // namespace
}  // namespace platform
