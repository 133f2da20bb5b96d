/*
 * Checks both ends of a browser request: the text of a frame becomes a request or a rejection, and
 * the answer to a request becomes one JSON frame handed to a sink. Decoding is fed raw text,
 * because the exact JSON type of each member decides the result. Answers are compared as written
 * text, so the order of their keys counts too. The sink is a list in memory, so these tests need
 * neither pipes nor threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Authenticator/Gatewick/BrowserAuthorizationRequest.h"
#include "Authenticator/Gatewick/HostRequest.h"
#include "Platform/Encoding.h"

namespace quarnel {
namespace {

using Json = platform::json::Json;

TEST(HostRequestTests, ARequestKeepsItsHeadersInOrderAndEchoesItsIdAsSent) {
    // The ids are spliced in as raw JSON: a string, a small number and 2^64 - 1, which fits
    // neither a signed 64-bit integer nor, exactly, a double.
    for (const char* id : {R"("req-1")", "7", "18446744073709551615"}) {
        const auto decoded = decodeHostRequest(std::string(R"({"id":)") + id +
                                               R"(,"url":"https://org.example.test/sso?x=1","extra":[1],)"
                                               R"("headers":[["ChallengeRequest","a.b.c"],["Cookie","s=1"],["cookie","t=2"]],)"
                                               R"("operation":"login"})");
        ASSERT_TRUE(decoded) << id << ": " << decoded.error().reason;
        // Compared as JSON values, so the number 7 must not come back as the string "7".
        EXPECT_EQ(decoded.value().id, Json::parse(id));
        EXPECT_EQ(decoded.value().url.string(), "https://org.example.test/sso?x=1");
        // "Cookie" and "cookie" both survive with their own spelling and place; a map keyed
        // without regard to case would merge them. The unknown member "extra" does no harm.
        EXPECT_EQ(decoded.value().headers, (platform::AuthorizationRequest::HeaderFields{
                                               {"ChallengeRequest", "a.b.c"}, {"Cookie", "s=1"}, {"cookie", "t=2"}}));
        EXPECT_EQ(decoded.value().operation, "login");
    }
    // A missing operation and a null one both decode to the empty string, while a number is
    // rejected in the test below.
    for (const char* operation : {"", R"(,"operation":null)"}) {
        const auto decoded =
            decodeHostRequest(std::string(R"({"id":"r","url":"http://org.example.test/","headers":[])") + operation +
                              "}");
        ASSERT_TRUE(decoded) << decoded.error().reason;
        EXPECT_EQ(decoded.value().operation, "");
    }
}

TEST(HostRequestTests, AFrameThatIsNoRequestIsRejectedWithTheIdWhenOneCanBeRead) {
    // Valid members shared by the cases, so that each of those frames is wrong in one respect
    // only.
    const std::string urlAndHeaders = R"("url":"https://o.example/","headers":[])";
    struct Case {
        const char* label;
        std::string frame;
        Json id;  // null: none could be read
    };
    // An id is reported only if the whole frame parses to an object whose id is a string or an
    // integer. The deeply nested frame shows this: its id 2 is plain to see, but parsing fails as
    // a whole and the id stays null. In the first case 0xC3 opens a two-byte UTF-8 sequence that
    // 0x28 cannot continue.
    const std::vector<Case> cases = {
        {"not UTF-8", "{\"id\":\"\xC3\x28\"}", nullptr},
        {"not JSON", "{\"id\":", nullptr},
        {"an array", R"([{"id":1}])", nullptr},
        {"no id", "{" + urlAndHeaders + "}", nullptr},
        {"an id that is a Boolean", R"({"id":true,)" + urlAndHeaders + "}", nullptr},
        {"a fractional id", R"({"id":1.5,)" + urlAndHeaders + "}", nullptr},
        {"no url", R"({"id":"a","headers":[]})", "a"},
        {"a url that is a number", R"({"id":"a","url":5,"headers":[]})", "a"},
        {"a relative url", R"({"id":"a","url":"/sso","headers":[]})", "a"},
        {"a url with a space", R"({"id":"a","url":"https://o.example/a b","headers":[]})", "a"},
        {"no headers", R"({"id":2,"url":"https://o.example/"})", 2},
        {"headers as an object", R"({"id":2,"url":"https://o.example/","headers":{"a":"b"}})", 2},
        {"a header of three parts", R"({"id":2,"url":"https://o.example/","headers":[["a","b","c"]]})", 2},
        {"a header value that is a number", R"({"id":2,"url":"https://o.example/","headers":[["a",1]]})", 2},
        {"an operation that is a number", R"({"id":2,)" + urlAndHeaders + R"(,"operation":3})", 2},
        {"nested too deep", R"({"id":2,"x":)" + std::string(100, '[') + std::string(100, ']') + "}", nullptr},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeHostRequest(c.frame);
        ASSERT_FALSE(decoded) << c.label;
        EXPECT_EQ(decoded.error().id, c.id) << c.label;
        EXPECT_FALSE(decoded.error().reason.empty()) << c.label;
    }
}

// Collects what the request hands to its sink.
struct Answers {
    // In the order the answers were given, across all requests that share this object.
    std::vector<platform::json::OrderedJson> frames;
    // The sink holds a pointer to this object, so the object must stay in place and outlive every
    // request made with it.
    BrowserAuthorizationRequest::AnswerSink sink() {
        return [this](const BrowserAuthorizationRequest&, const platform::json::OrderedJson& frame) {
            frames.push_back(frame);
        };
    }
};

// The URL is a valid constant, which is what allows the parse result to be dereferenced unchecked.
std::shared_ptr<BrowserAuthorizationRequest> request(Json id, Answers& answers) {
    HostRequest decoded{std::move(id), *platform::Url::parse("https://o.example/"), {}, "op"};
    return std::make_shared<BrowserAuthorizationRequest>(std::move(decoded), "chrome-extension://abc/",
                                                         answers.sink());
}

TEST(HostRequestTests, EachKindOfAnswerBecomesOneFrameEchoingTheId) {
    Answers answers;
    // This answer carries its headers as a JSON object, which has one value per name, so the two
    // Vary values are joined to "a, b".
    ASSERT_TRUE(request("h", answers)
                    ->completeWithHTTPAuthorizationHeaders(
                        {{"challengeResponse", "t"}, {"Vary", "a"}, {"Vary", "b"}}));
    // Here the headers stay a list of pairs, because Set-Cookie lines cannot be joined with commas
    // without changing their meaning. The body travels as base64, since JSON text cannot hold
    // arbitrary bytes.
    ASSERT_TRUE(request(2, answers)->completeWithHTTPResponse(
        {*platform::Url::parse("https://o.example/done"), 302,
         {{"Location", "https://o.example/next"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}},
        platform::bytesFromString("{\"status\":\"SUCCESS\"}")));
    // An absent body is written as null, which keeps it distinct from an empty one.
    ASSERT_TRUE(request(3, answers)->completeWithHTTPResponse({*platform::Url::parse("https://o.example/"), 204, {}},
                                                              std::nullopt));
    ASSERT_TRUE(request("d", answers)->doNotHandle());

    // The sink is called before each completion returns, so the frames are here without waiting,
    // in the order of the calls above.
    ASSERT_EQ(answers.frames.size(), 4u);
    EXPECT_EQ(platform::json::write(answers.frames[0]),
              R"({"id":"h","answer":"headers","headers":{"challengeResponse":"t","Vary":"a, b"}})");
    EXPECT_EQ(platform::json::write(answers.frames[1]),
              R"({"id":2,"answer":"httpResponse","status":302,"headers":[["Location","https://o.example/next"],)"
              R"(["Set-Cookie","a=1"],["Set-Cookie","b=2"]],"body":")" +
                  platform::encoding::base64Encode(platform::bytesFromString("{\"status\":\"SUCCESS\"}")) + "\"}");
    EXPECT_EQ(platform::json::write(answers.frames[2]),
              R"({"id":3,"answer":"httpResponse","status":204,"headers":[],"body":null})");
    EXPECT_EQ(platform::json::write(answers.frames[3]), R"({"id":"d","answer":"decline"})");
}

TEST(HostRequestTests, TheFirstAnswerIsTheOnlyFrame) {
    Answers answers;
    const auto once = request("x", answers);
    ASSERT_TRUE(once->completeWithHTTPAuthorizationHeaders({{"challengeResponse", "t"}}));
    // A later answer of either other kind returns false and does not reach the sink, so the
    // browser cannot get two frames for one id.
    EXPECT_FALSE(once->doNotHandle());
    EXPECT_FALSE(once->completeWithHTTPResponse({*platform::Url::parse("https://o.example/"), 200, {}}, std::nullopt));
    ASSERT_EQ(answers.frames.size(), 1u);
    EXPECT_EQ(answers.frames[0]["answer"], "headers");
    // The caller is identified by the origin string given to the constructor; there is no team to
    // report, so that one is empty.
    EXPECT_EQ(once->callerBundleIdentifier(), "chrome-extension://abc/");
    EXPECT_EQ(once->callerTeamIdentifier(), "");
    EXPECT_EQ(once->requestedOperation(), "op");
}

}  // namespace
}  // namespace quarnel
