/*
 * Drives the HTTP request parser and the response writer with literal wire text, with no socket
 * involved. The parser tests share one helper, which gives a fresh parser the chunks of a stream
 * in turn, takes out the finished requests after each chunk, and reads the failure once at the
 * end. A test thus sees what was parsed, when each request was complete and why parsing stopped.
 * The writer test compares serialized bytes exactly, or expects an exception.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/HttpRequestParser.h"
#include "Platform/HttpResponseWriter.h"

namespace platform {
namespace {

using RequestFields = std::vector<HttpHeaderField>;

std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Feeds the chunks in turn and collects every request that completes, noting after which chunk.
struct Fed {
    std::vector<HttpRequestMessage> requests;
    // Runs parallel to requests: entry n is the zero-based index of the chunk that completed
    // request n.
    std::vector<std::size_t> completedAfterChunk;
    std::optional<HttpParseFailure> failure;
};

Fed feed(const std::vector<std::string>& chunks, HttpServerLimits limits = {}) {
    HttpRequestParser parser(limits);
    Fed fed;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        parser.append(asBytes(chunks[i]));
        // One chunk can complete several requests, so the parser is drained before the next
        // append. The loop ends alike when more bytes are needed and when parsing failed;
        // failure() tells which. Chunks after a failure are still appended.
        while (auto request = parser.next()) {
            fed.requests.push_back(std::move(*request));
            fed.completedAfterChunk.push_back(i);
        }
    }
    fed.failure = parser.failure();
    return fed;
}

TEST(HttpRequestParserTest, CutsRequestsOutOfTheStreamInOrder) {
    // Two pipelined requests in one chunk; bytes after a head without Content-Length start the next request.
    auto fed = feed({"GET /a HTTP/1.1\r\nHost: localhost:1\r\n\r\nPOST /b HTTP/1.0\r\nContent-Length: 3\r\n\r\nxyzGET /c"
                     " HTTP/1.1\r\n\r\n"});
    ASSERT_FALSE(fed.failure);
    // All three come from one chunk: the 3 bytes counted by Content-Length are cut off as the
    // body, so the last GET starts right after xyz.
    ASSERT_EQ(fed.requests.size(), 3u);
    EXPECT_EQ(fed.requests[0].method, "GET");
    EXPECT_EQ(fed.requests[0].target, "/a");
    EXPECT_EQ(fed.requests[0].version, "HTTP/1.1");
    EXPECT_TRUE(fed.requests[0].body.empty());
    EXPECT_EQ(fed.requests[1].method, "POST");
    EXPECT_EQ(fed.requests[1].version, "HTTP/1.0");
    EXPECT_EQ(stringFromBytes(fed.requests[1].body), "xyz");
    EXPECT_EQ(fed.requests[2].target, "/c");

    // A body split over two reads completes with the second; a head split inside its CRLFCRLF too.
    fed = feed({"POST /cb HTTP/1.1\r\nContent-Length: 10\r\n\r", "\n01234", "56789"});
    ASSERT_EQ(fed.requests.size(), 1u);
    // The first chunk lacks the final LF of the head, the second brings it with 5 of the 10 body
    // bytes, and the third, index 2, brings the rest.
    EXPECT_EQ(fed.completedAfterChunk[0], 2u);
    EXPECT_EQ(stringFromBytes(fed.requests[0].body), "0123456789");
}

TEST(HttpRequestParserTest, KeepsFieldsInOrderWithDuplicatesAndFindsThemWithoutCase) {
    const auto fed = feed({"GET / HTTP/1.1\r\nAccept: a\r\nX-Empty:\r\naccept:  b \t\r\nCookie: c=1;d\r\n\r\n"});
    ASSERT_EQ(fed.requests.size(), 1u);
    const auto& request = fed.requests[0];
    EXPECT_EQ(request.headers, (RequestFields{{"Accept", "a"}, {"X-Empty", ""}, {"accept", "b"}, {"Cookie", "c=1;d"}}));
    // Two fields match when case is ignored; the first in the stream, a rather than b, is
    // returned.
    EXPECT_EQ(request.headerValue("ACCEPT"), "a");
    EXPECT_FALSE(request.headerValue("Host"));
}

// The two tables differ in the failure they expect: noRequestLine when the first line is not a
// valid request line, malformed for faults in the fields, and also for a bare CR in a later line
// when the request line is bad too.
TEST(HttpRequestParserTest, RefusesWhatIsNotStrictHttp) {
    const std::string head = "GET / HTTP/1.1\r\n";
    const std::vector<std::pair<std::string, std::string>> requestLines = {
        {"version 2", "GET / HTTP/2.0\r\n\r\n"},
        {"lower-case version", "GET / http/1.1\r\n\r\n"},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n"},
        {"no target", "GET HTTP/1.1\r\n\r\n"},
        {"method not a token", "G(T / HTTP/1.1\r\n\r\n"},
        {"control in target", "GET /\x01 HTTP/1.1\r\n\r\n"},
        {"blank line first", "\r\nGET / HTTP/1.1\r\n\r\n"},
        {"bare LF in the first line", "GET /\nX HTTP/1.1\r\n\r\n"},
        {"no HTTP at all", "\x16\x03\x01\x02\r\n\r\n"},
    };
    for (const auto& [name, request] : requestLines) {
        // The second chunk is a valid request on its own, so a parser that picked up again after
        // the failure would return it.
        const auto fed = feed({request, "GET / HTTP/1.1\r\n\r\n"});
        EXPECT_EQ(fed.failure, HttpParseFailure::noRequestLine) << name;
        EXPECT_TRUE(fed.requests.empty()) << name << ": nothing is read after a failure";
    }
    // The rows for +5 and for the list 5, 5 carry 5 body bytes, so a lenient reading would
    // complete a request instead of waiting for more. 18446744073709551616 is 2^64, one more than
    // 64 unsigned bits can hold.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"field without colon", head + "Accept\r\n\r\n"},
        {"space before colon", head + "Accept : a\r\n\r\n"},
        {"folded line", head + "Accept: a\r\n b\r\n\r\n"},
        {"bare LF", head + "Accept: a\nX: b\r\n\r\n"},
        // Every line is checked for a bare CR or LF before the request line is read.
        {"bare CR after a bad request line", "GET  / HTTP/1.1\r\nAccept: a\rb\r\n\r\n"},
        {"NUL in a value", head + std::string("Accept: a\0b\r\n\r\n", 16)},
        {"Transfer-Encoding", head + "Transfer-Encoding: chunked\r\n\r\n"},
        {"Content-Length -1", head + "Content-Length: -1\r\n\r\n"},
        {"Content-Length +5", head + "Content-Length: +5\r\n\r\nabcde"},
        {"Content-Length 1e3", head + "Content-Length: 1e3\r\n\r\n"},
        {"Content-Length empty", head + "Content-Length:\r\n\r\n"},
        {"Content-Length list", head + "Content-Length: 5, 5\r\n\r\nabcde"},
        {"Content-Length overflow", head + "Content-Length: 18446744073709551616\r\n\r\n"},
        {"two different lengths", head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef"},
        {"Host with a path", head + "Host: a/b\r\n\r\n"},
        {"Host with userinfo", head + "Host: me@a\r\n\r\n"},
        {"two Hosts", head + "Host: a\r\nHost: b\r\n\r\n"},
    };
    for (const auto& [name, request] : cases) {
        const auto fed = feed({request, "GET / HTTP/1.1\r\n\r\n"});
        EXPECT_EQ(fed.failure, HttpParseFailure::malformed) << name;
        EXPECT_TRUE(fed.requests.empty()) << name << ": nothing is read after a failure";
    }

    // The same length twice, and leading zeros, are one length.
    const auto fed = feed({head + "Content-Length: 3\r\ncontent-length: 003\r\n\r\nabc"});
    ASSERT_EQ(fed.requests.size(), 1u);
    EXPECT_EQ(stringFromBytes(fed.requests[0].body), "abc");
}

TEST(HttpRequestParserTest, EnforcesTheSizeLimitOnHeadPlusBody) {
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: ";  // 33 bytes; with "3\r\n\r\n" a head of 38
    struct Case {
        std::string name;
        std::size_t limit;
        std::vector<std::string> chunks;
        std::optional<HttpParseFailure> failure;
    };
    // With a head of 38 bytes and a body of 3, a limit of 41 passes and 40 fails. The row for 40
    // sends no body, so the declared length alone must cause the refusal. In the unfinished row 19
    // + 60 = 79 bytes come without a blank line, which is over 64 already.
    const std::vector<Case> cases = {
        {"head and body exactly at the limit", 41, {head + "3\r\n\r\nabc"}, std::nullopt},
        {"body one byte over", 40, {head + "3\r\n\r\n"}, HttpParseFailure::bodyTooLarge},
        {"length far over, refused before the body arrives", 64 * 1024, {head + "65536\r\n\r\n"},
         HttpParseFailure::bodyTooLarge},
        {"head over the limit", 37, {head + "3\r\n\r\n"}, HttpParseFailure::headerSectionTooLarge},
        {"unfinished head over the limit", 64, {"GET / HTTP/1.1\r\nX: ", std::string(60, 'a')},
         HttpParseFailure::headerSectionTooLarge},
        {"default limit: a 64 KiB field", 64 * 1024, {"GET / HTTP/1.1\r\nX: " + std::string(64 * 1024, 'a')},
         HttpParseFailure::headerSectionTooLarge},
    };
    for (const auto& testCase : cases) {
        const auto fed = feed(testCase.chunks, {.maximumRequestSize = testCase.limit});
        EXPECT_EQ(fed.failure, testCase.failure) << testCase.name;
        EXPECT_EQ(fed.requests.size(), testCase.failure ? 0u : 1u) << testCase.name;
    }
    EXPECT_EQ(statusCode(HttpParseFailure::noRequestLine), 400);
    EXPECT_EQ(statusCode(HttpParseFailure::malformed), 400);
    EXPECT_EQ(statusCode(HttpParseFailure::headerSectionTooLarge), 431);
    EXPECT_EQ(statusCode(HttpParseFailure::bodyTooLarge), 413);
}

TEST(HttpRequestParserTest, BuildsTheRequestUrlFromHostAndTarget) {
    // The Host value goes in front of a target that starts with a slash. Without a Host such a
    // target stands alone, and an absolute URL or * is kept as it is, whatever Host says.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"/login/callback?code=c&state=s", "Host: localhost:65112\r\n", "http://localhost:65112/login/callback?code=c&state=s"},
        {"/", "Host: [::1]:80\r\n", "http://[::1]:80/"},
        {"/path", "", "/path"},
        {"http://127.0.0.1:1/abs", "Host: other\r\n", "http://127.0.0.1:1/abs"},
        {"*", "Host: a\r\n", "*"},
    };
    for (const auto& [target, host, url] : cases) {
        // A host text that is not empty brings its own CRLF, so the last CRLF is the blank line in
        // either case.
        const auto fed = feed({"GET " + target + " HTTP/1.1\r\n" + host + "\r\n"});
        ASSERT_EQ(fed.requests.size(), 1u) << target;
        EXPECT_EQ(fed.requests[0].urlText(), url);
    }
}

TEST(HttpResponseWriterTest, WritesStatusFieldsAndBodyWithFraming) {
    // The fields already hold a Content-Length of 4, the size of the body, and the writer must not
    // add a second one.
    const HttpResponseMessage redirect{
        .statusCode = 302,
        .headers = {{"Location", "https://org.example/quarnel-auth/success"}, {"Content-Length", "4"}},
        .body = bytesFromString("done")};
    EXPECT_EQ(stringFromBytes(serializeHttpResponse(redirect)),
              "HTTP/1.1 302 Found\r\nLocation: https://org.example/quarnel-auth/success\r\nContent-Length: 4\r\n\r\n"
              "done");
    // Without a length the writer frames the body itself; answers that never carry a body get none.
    EXPECT_EQ(stringFromBytes(serializeHttpResponse({.statusCode = 505, .version = "HTTP/1.0"})),
              "HTTP/1.0 505 HTTP Version Not Supported\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(stringFromBytes(serializeHttpResponse({.statusCode = 204})), "HTTP/1.1 204 No Content\r\n\r\n");

    // A CRLF inside a value would end the line and make Set-Cookie a field of its own. A name with
    // a space is not a token, 42 lacks the three digits of a status code, and HTTP/2 is not
    // written in this text form.
    const std::vector<HttpResponseMessage> refused = {
        {.headers = {{"Location", "https://a\r\nSet-Cookie: x=1"}}},
        {.headers = {{"Bad Name", "v"}}},
        {.statusCode = 42},
        {.version = "HTTP/2"},
    };
    for (const auto& response : refused) EXPECT_THROW((void)serializeHttpResponse(response), std::invalid_argument);
}

}  // namespace
}  // namespace platform
