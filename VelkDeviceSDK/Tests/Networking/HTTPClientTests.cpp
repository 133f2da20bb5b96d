/*
 * Checks how the SDK's HTTP clients turn a URL, method, query parameters, body, header fields and
 * timeout into a request, how an HTTP result comes through archiving, and how user agent strings
 * are put together. The client tests send nothing: they build a request and read it back through
 * currentRequest(). JSON bodies go through requestWithJsonBody, which may fail and otherwise hands
 * over to the plain request builder, so rules for fields and timeouts hold for both paths. The
 * tests share just a few helpers and one agent string, and make their own clients, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPClient.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPURLResult.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/QuarnelURLRequest.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkURLRequest.h"

namespace velk::sdk {
namespace {

// Compared character for character with the User-Agent field, so a client has to pass its agent
// string on without reformatting it.
constexpr const char* kAgent =
    "com.example.app/1.0 VelkDeviceSDK/0.0.1 macOS/Version 12.8.0 (Build 6.1.0)) Apple/x86_64";

// Throws on text that does not parse, so a mistyped test URL shows up as an exception carrying
// that text instead of a read of an empty result.
platform::Url parsedUrl(const char* text) {
    auto parsed = platform::Url::parse(text);
    if (!parsed) throw std::invalid_argument(text);
    return *parsed;
}

std::string bodyText(const platform::HttpRequest& request) {
    return request.httpBody ? platform::stringFromBytes(*request.httpBody) : "<none>";
}

// Counts how often the plain builder runs, to show the JSON builder goes through it.
class CountingClient : public VelkHTTPClient {
public:
    // The two null arguments are enough here because the tests build requests without sending
    // them.
    CountingClient() : VelkHTTPClient(nullptr, nullptr, kAgent) {}

    // Counts the call and then passes every argument on unchanged, so the result is the same
    // request the base class builds. It has to stay an override: the count proves something only
    // if requestWithJsonBody reaches it by virtual dispatch.
    std::shared_ptr<URLRequestProtocol> request(const platform::Url& url, VelkHTTPMethod method,
                                                const HTTPFields& urlParameters,
                                                const std::optional<platform::Bytes>& body, const HTTPFields& headers,
                                                double timeout) override {
        ++plainBuilds;
        return VelkHTTPClient::request(url, method, urlParameters, body, headers, timeout);
    }

    int plainBuilds = 0;
};

// An empty JSON object counts as no body, so neither a body nor a Content-Type appears. The size
// check of one catches any other field that a client might start adding by default.
TEST(HTTPClientTest, PlainGetCarriesOnlyTheUserAgentAndTheDefaultTimeout) {
    VelkHTTPClient client(nullptr, nullptr, kAgent);
    auto built = client.requestWithJsonBody(parsedUrl("https://org.example.com/a"), VelkHTTPMethod::get, {},
                                            nlohmann::ordered_json::object(), {}, 0);
    ASSERT_TRUE(built.isSuccess());
    const auto request = built.value()->currentRequest();
    EXPECT_EQ(request.httpMethod, "GET");
    EXPECT_FALSE(request.httpBody.has_value());
    EXPECT_FALSE(request.headers.contains("Content-Type"));
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers.value("User-Agent"), kAgent);
    EXPECT_EQ(request.timeoutInterval, std::chrono::seconds(60));
    EXPECT_EQ(request.url.string(), "https://org.example.com/a");
}

TEST(HTTPClientTest, JsonBodyAndContentTypeRules) {
    struct Row {
        const char* name;
        // The ordered variant keeps members as inserted; plain nlohmann::json sorts its keys and
        // would write "a" before "z" in the second row.
        nlohmann::ordered_json body;
        HTTPFields headers;
        const char* expectedBody;
        // An empty optional means the field must be absent, which differs from being present with
        // an empty value.
        std::optional<std::string> expectedContentType;
    };
    // In these initializers a list of pairs that start with a string becomes a JSON object, while
    // {1, 2} becomes an array. That is why {{"z", 1}, {"a", {1, 2}}} is written as
    // {"z":1,"a":[1,2]}.
    const Row rows[] = {
        {"one entry", {{"method", "push"}}, {}, R"({"method":"push"})", "application/json"},
        {"members keep their order", {{"z", 1}, {"a", {1, 2}}}, {}, R"({"z":1,"a":[1,2]})", "application/json"},
        {"caller's Content-Type kept", {{"a", true}}, {{"Content-Type", "text/plain"}}, R"({"a":true})", "text/plain"},
        // Only the exact field name counts as the caller's: another spelling gets the JSON type added to it.
        {"other letter case",
         {{"a", 1}},
         {{"content-type", "text/plain"}},
         R"({"a":1})",
         "text/plain, application/json"},
        {"empty object", nlohmann::ordered_json::object(), {}, "<none>", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VelkHTTPClient client(nullptr, nullptr, kAgent);
        auto built = client.requestWithJsonBody(parsedUrl("https://org.example.com/a"), VelkHTTPMethod::post, {},
                                                row.body, row.headers, 0);
        // A failed ASSERT leaves the whole test, so value() is not read from a failed result, and
        // the rows after it do not run.
        ASSERT_TRUE(built.isSuccess());
        const auto request = built.value()->currentRequest();
        EXPECT_EQ(request.httpMethod, "POST");
        EXPECT_EQ(bodyText(request), row.expectedBody);
        // Asking for "Content-Type" also finds what the caller stored as "content-type", so that
        // row yields both values joined by a comma.
        EXPECT_EQ(request.headers.value("Content-Type"), row.expectedContentType);
    }
}

// A body that JSON cannot carry is an error for the caller, never a request without its body.
TEST(HTTPClientTest, UnwritableJsonBodyFailsAndBuildsNothing) {
    // Infinity and NaN need a check of their own, since nlohmann's dump() would quietly write them
    // as null; the "list" row shows that nested values are covered too. The bytes ff and fe cannot
    // occur in UTF-8. The array is valid JSON but is refused because the body must be an object.
    const struct {
        const char* name;
        nlohmann::ordered_json body;
    } rows[] = {
        {"not finite", {{"n", std::numeric_limits<double>::infinity()}}},
        {"not a number", {{"list", {1.0, std::nan("")}}}},
        {"invalid UTF-8", {{"text", std::string("\xff\xfe")}}},
        {"not an object", nlohmann::ordered_json::array({1, 2})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new client for each row starts plainBuilds at zero, so the count below belongs to this
        // row alone.
        auto client = std::make_shared<CountingClient>();
        auto built = client->requestWithJsonBody(parsedUrl("https://org.example.com/a"), VelkHTTPMethod::post, {},
                                                 row.body, {}, 0);
        ASSERT_TRUE(built.isFailure());
        EXPECT_EQ(built.error().kind(), DeviceAuthenticatorError::Kind::internalError);
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this is a prefix test; the rest of the message may vary.
        EXPECT_EQ(built.error().message().rfind("Unable to serialize the JSON body", 0), 0u) << built.error().message();
        EXPECT_EQ(client->plainBuilds, 0);
    }
}

// A count of one shows that a subclass overriding request also affects JSON requests. The casts
// then pin the request type: VelkHTTPClient builds a QuarnelURLRequest and HTTPClient a
// VelkURLRequest. A cast also succeeds for a derived type, so it does not demand an exact match.
TEST(HTTPClientTest, JsonBuilderGoesThroughTheOverridablePlainBuilder) {
    auto client = std::make_shared<CountingClient>();
    auto built =
        client->requestWithJsonBody(parsedUrl("https://org.example.com/a"), VelkHTTPMethod::put, {}, {{"a", 1}}, {}, 0);
    ASSERT_TRUE(built.isSuccess());
    EXPECT_EQ(client->plainBuilds, 1);
    EXPECT_NE(std::dynamic_pointer_cast<QuarnelURLRequest>(built.value()), nullptr);

    HTTPClient plain(nullptr, nullptr, "DeviceAuthenticator/0.0.1");
    auto plainRequest =
        plain.request(parsedUrl("https://org.example.com/a"), VelkHTTPMethod::delete_, {}, std::nullopt, {}, 0);
    EXPECT_NE(std::dynamic_pointer_cast<VelkURLRequest>(plainRequest), nullptr);
    EXPECT_EQ(plainRequest->currentRequest().httpMethod, "DELETE");
}

// Given parameters drop the old query entirely, while an empty list leaves it alone. Values are
// escaped: "x y&z" becomes x%20y%26z, because a bare & would start another parameter. The slash in
// "k/1" stays as it is.
TEST(HTTPClientTest, QueryParametersReplaceTheQueryInTheOrderGiven) {
    struct Row {
        const char* url;
        HTTPFields parameters;
        const char* expected;
    };
    const Row rows[] = {
        {"https://org.example.com/a?old=1", {{"z", "1"}, {"a", "x y&z"}}, "https://org.example.com/a?z=1&a=x%20y%26z"},
        {"https://org.example.com/a?old=1", {}, "https://org.example.com/a?old=1"},
        {"https://org.example.com/a", {{"key", "k/1"}}, "https://org.example.com/a?key=k/1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        VelkHTTPClient client(nullptr, nullptr, kAgent);
        auto request = client.request(parsedUrl(row.url), VelkHTTPMethod::get, row.parameters, std::nullopt, {}, 0);
        EXPECT_EQ(request->currentRequest().url.string(), row.expected);
    }
}

// Zero stands for "not set" and gives the default of 60 seconds; a value such as 15 is taken as
// seconds.
TEST(HTTPClientTest, TimeoutZeroKeepsSixtySeconds) {
    VelkHTTPClient client(nullptr, nullptr, kAgent);
    const auto target = parsedUrl("https://org.example.com/a");
    EXPECT_EQ(client.request(target, VelkHTTPMethod::get, {}, std::nullopt, {}, 0)->currentRequest().timeoutInterval,
              std::chrono::seconds(60));
    EXPECT_EQ(client.request(target, VelkHTTPMethod::get, {}, std::nullopt, {}, 15)->currentRequest().timeoutInterval,
              std::chrono::seconds(15));
}

// Header values are added, never replaced: the caller's own User-Agent comes first, and a second value of a
// field joins the first.
TEST(HTTPClientTest, HeaderValuesAreAddedNeverReplaced) {
    VelkHTTPClient client(nullptr, nullptr, kAgent);
    // X-Trace appears twice on purpose: the field list has to keep duplicates in order for the
    // values to join as "a, b".
    auto request = client.request(parsedUrl("https://org.example.com/a"), VelkHTTPMethod::get, {}, std::nullopt,
                                  {{"User-Agent", "Caller/2"}, {"X-Trace", "a"}, {"X-Trace", "b"}}, 0);
    auto same = request->addHeader("Authorization", "Bearer one")->addHeader("Authorization", "Bearer two");
    // Compares pointers: addHeader changes the request it is called on and returns that same
    // object, so chained calls all act on one request.
    EXPECT_EQ(same, request);
    const auto headers = request->currentRequest().headers;
    EXPECT_EQ(headers.value("User-Agent"), std::string("Caller/2, ") + kAgent);
    EXPECT_EQ(headers.value("X-Trace"), "a, b");
    EXPECT_EQ(headers.value("Authorization"), "Bearer one, Bearer two");
}

// Probes both ends of the range: 0 and 3 are accepted, while their outside neighbours -1 and 4
// give an empty optional instead of an invalid enum value.
TEST(HTTPClientTest, VelkHTTPMethodRawValues) {
    EXPECT_EQ(velkHTTPMethodFromRawValue(0), VelkHTTPMethod::get);
    EXPECT_EQ(velkHTTPMethodFromRawValue(3), VelkHTTPMethod::delete_);
    EXPECT_EQ(velkHTTPMethodFromRawValue(4), std::nullopt);
    EXPECT_EQ(velkHTTPMethodFromRawValue(-1), std::nullopt);
}

// Makes two round trips, one with just a response and one with everything but a response, so an
// absent part must come back absent and not as an empty value.
TEST(HTTPURLResultTest, ArchiveKeepsWhatWasThereAndNeverACredential) {
    HTTPURLResult onlyResponse;
    onlyResponse.response = HTTPURLResult::Response{parsedUrl("https://org.example.com/a"), 204, {{"X-Id", "1"}}};
    const auto restored = HTTPURLResult::unarchive(onlyResponse.archive());
    EXPECT_FALSE(restored.request.has_value());
    EXPECT_FALSE(restored.data.has_value());
    EXPECT_EQ(restored.error, nullptr);
    EXPECT_EQ(restored.response, onlyResponse.response);

    HTTPURLResult full;
    full.request =
        HTTPURLResult::Request{parsedUrl("https://org.example.com/a"),
                               "POST",
                               {{"Authorization", "Bearer secret-token"}, {"Content-Type", "application/json"}},
                               platform::bytesFromString("{}"),
                               15};
    full.data = platform::bytesFromString("body");
    full.error = std::make_shared<const platform::Error>("NSURLErrorDomain", -1001, "The request timed out.");
    const auto archive = full.archive();
    // Searches the archive itself before it is read back, so dropping the credential on reading
    // alone would not pass.
    EXPECT_EQ(archive.debugDescription().find("secret-token"), std::string::npos);
    const auto back = HTTPURLResult::unarchive(archive);
    ASSERT_TRUE(back.request.has_value());
    // Authorization is removed while its neighbour Content-Type survives, so the filter must work
    // by field and not discard all headers.
    EXPECT_EQ(back.request->headerFields, (HTTPURLResult::HeaderFields{{"Content-Type", "application/json"}}));
    EXPECT_EQ(back.request->httpBody, full.request->httpBody);
    EXPECT_EQ(back.request->timeoutInterval, 15);
    EXPECT_EQ(back.data, full.data);
    ASSERT_NE(back.error, nullptr);
    EXPECT_EQ(back.error->code(), -1001);
    EXPECT_EQ(back.error->description(), "The request timed out.");

    // Parts of another shape are absent; reading never fails.
    const auto odd = HTTPURLResult::unarchive(platform::ValueDictionary{
        {"request", "not a request"}, {"response", platform::ValueDictionary{{"statusCode", "200"}}}, {"data", 5}});
    // A statusCode given as the string "200" makes the whole response absent instead of leaving it
    // half filled.
    EXPECT_FALSE(odd.request || odd.response || odd.data || odd.error);
    // The outermost value may have the wrong shape as well: a number in place of a dictionary
    // reads as a result without a response.
    EXPECT_FALSE(HTTPURLResult::unarchive(platform::Value(42)).response.has_value());
}

TEST(UserAgentTest, ComposesTheFourPieces) {
    UserAgent::Pieces pieces{
        "K4R8T2M6QZ", "com.velk.quarnel", "1.2.3", "VelkDeviceSDK/0.0.1", "Version 12.8.0 (Build 6.1.0-18-amd64)",
        "x86_64"};
    EXPECT_EQ(UserAgent::compose(pieces),
              "K4R8T2M6QZ.com.velk.quarnel/1.2.3 VelkDeviceSDK/0.0.1 macOS/Version 12.8.0 (Build 6.1.0-18-amd64)) "
              "Apple/x86_64");
    // Without a team identifier its joining dot must go too, so the string starts directly with
    // "com.velk.quarnel".
    pieces.teamIdentifier.clear();
    EXPECT_EQ(UserAgent::compose(pieces).rfind("com.velk.quarnel/1.2.3 VelkDeviceSDK/0.0.1 ", 0), 0u);
}

TEST(UserAgentTest, ProductTokensAndSuffix) {
    EXPECT_EQ(UserAgent().sdkToken(), "DeviceAuthenticator/0.0.1");
    EXPECT_EQ(DeviceSDKUserAgent().sdkToken(), "VelkDeviceSDK/0.0.1");
    const std::string sdk = VelkDeviceUserAgent::sdkUserAgent();
    EXPECT_EQ(sdk, DeviceSDKUserAgent().userAgentString());
    // The system version depends on the machine running the test, so just the fixed part around it
    // is searched for.
    EXPECT_NE(sdk.find(" VelkDeviceSDK/0.0.1 macOS/Version "), std::string::npos) << sdk;
    EXPECT_EQ(VelkDeviceUserAgent::sdkUserAgent(""), sdk);
    // The suffix goes at the very end, after a single space.
    EXPECT_EQ(VelkDeviceUserAgent::sdkUserAgent("Extra/1"), sdk + " Extra/1");
    EXPECT_NE(UserAgent().userAgentString().find(" DeviceAuthenticator/0.0.1 "), std::string::npos);
}

}  // namespace
}  // namespace velk::sdk
