/*
 * Tests the loopback listener that receives an authorization redirect, with curl in the role of
 * the browser. A handler is started, given a waiting flow and sent requests; the flow decides by
 * the path whether a URL is its redirect. An accepted redirect clears the flow and stops the
 * listener, while any other path leaves both in place. Restarting or destroying the handler fails
 * a flow that is still waiting. The fixture turns the main queue on the test thread while curl
 * runs on another queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "IntegrationTests/Support/Subprocess.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Server/VLKRedirectHTTPHandler.h"
#include "OidcClient/Server/VelkRedirectServer.h"
#include "OidcClient/Server/VelkRedirectServerConfiguration.h"
#include "Platform/Dispatch.h"

namespace velk::oidc {
namespace {

using namespace std::chrono_literals;
using platform::DispatchQueue;
using quarnel::testsupport::CommandOptions;
using quarnel::testsupport::CommandResult;
using quarnel::testsupport::ErrorOutput;

// Sent as the body with both the 200 and the 302 answer. The tests compare it byte for byte, so
// any change to the page has to be made here too.
constexpr const char* kCompletedPage = "<html><body>Authorization complete.<br> Return to the app.</body></html>";

// A flow whose redirect is any URL with the path "/callback".
class FakeFlow : public VLKExternalUserAgentSession {
public:
    void cancel() override {}
    void cancelWithCompletion(std::function<void()> completion) override { completion(); }
    // Records the URL before deciding, so refused URLs are listed in offered as well.
    bool resumeExternalUserAgentFlowWithURL(const platform::Url& URL) override {
        offered.push_back(URL.string());
        return URL.path() == "/callback";
    }
    void failExternalUserAgentFlowWithError(const platform::Error& error) override { failures.push_back(error); }

    std::vector<std::string> offered;
    std::vector<platform::Error> failures;
};

class RedirectServerTest : public ::testing::Test {
protected:
    void SetUp() override { platform::MainQueue::setExecutor(runLoop); }
    // Work still waiting on the main queue has to run before its executor is taken away.
    void TearDown() override {
        runLoop->runPending();
        platform::MainQueue::setExecutor(nullptr);
    }

    // Runs curl on a queue of its own while the main queue keeps turning; its verbose trace and the body merged.
    std::string curl(const std::string& url) {
        // Shared and captured by value, so the block can still write to them if the wait gives up.
        // The limits are nested: curl stops itself after 20 s, the command is ended after 30 s,
        // and the wait lasts 40 s.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto result = std::make_shared<CommandResult>();
        DispatchQueue::create("test.curl")->async([=] {
            *result = quarnel::testsupport::runCommand({"curl", "-sv", "--max-time", "20", url},
                                                       CommandOptions(ErrorOutput::merge).timingOutAfter(30s));
            *done = true;
        });
        EXPECT_TRUE(runLoop->runUntil([&] { return done->load(); }, 40s));
        return result->output;
    }

    // The response's status line and fields as curl -v shows them ("< " lines), without the blank line.
    static std::vector<std::string> responseHead(const std::string& trace) {
        std::vector<std::string> head;
        std::istringstream lines(trace);
        // Header lines end in "\r\n"; getline removes the newline and the next step the "\r". The
        // blank line that closes the header is then just "< ", two characters long, and is skipped
        // by the size check.
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("< ", 0) == 0 && line.size() > 2) head.push_back(line.substr(2));
        }
        return head;
    }

    // curl has more than one wording for a failed connection, so either phrase counts.
    static bool refused(const std::string& trace) {
        return trace.find("Connection refused") != std::string::npos ||
               trace.find("Failed to connect") != std::string::npos;
    }

    std::shared_ptr<platform::RunLoopExecutor> runLoop = std::make_shared<platform::RunLoopExecutor>();
};

TEST_F(RedirectServerTest, EachRequestGetsItsAnswerByteForByte) {
    // One request to a newly made handler. Without a successURL an accepted redirect is answered
    // with 200 instead of 302, and accepted also tells whether the listener must be gone
    // afterwards.
    struct Case {
        std::string name;
        std::optional<std::string> successURL;
        bool withFlow;
        std::string path;
        std::vector<std::string> head;  // before "Content-Length", which the body's length fills in
        std::string body;
        bool accepted;
    };
    const std::string notARedirect = "<html><body>Quillon Error: Not a valid redirect.</body></html>";
    const std::string noFlow =
        "<html><body>Quillon Error: No <code>currentAuthorizationFlow</code> is set on the "
        "<code>VLKRedirectHTTPHandler</code>. Cannot process redirect.</body></html>";
    const std::vector<Case> cases = {
        {"accepted with a success page",
         "https://example.org/signed-in?x=1",
         true,
         "/callback?code=c&state=s",
         {"HTTP/1.1 302 Found", "Location: https://example.org/signed-in?x=1"},
         kCompletedPage,
         true},
        {"accepted without a success page",
         std::nullopt,
         true,
         "/callback?code=c&state=s",
         {"HTTP/1.1 200 OK"},
         kCompletedPage,
         true},
        {"another path", std::nullopt, true, "/favicon.ico", {"HTTP/1.1 404 Not Found"}, notARedirect, false},
        {"no flow",
         "https://example.org/signed-in",
         false,
         "/callback?code=c&state=s",
         {"HTTP/1.1 400 Bad Request"},
         noFlow,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto handler =
            std::make_shared<VLKRedirectHTTPHandler>(c.successURL ? platform::Url::parse(*c.successURL) : std::nullopt);
        auto started = handler->startHTTPListener(std::nullopt, 0);
        // Two checks, because the start can succeed and still carry an empty URL, which is
        // dereferenced below.
        ASSERT_TRUE(started);
        ASSERT_TRUE(started.value());
        const std::string base = started.value()->string();
        ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
        auto flow = std::make_shared<FakeFlow>();
        if (c.withFlow) handler->setCurrentAuthorizationFlow(flow);

        // The base ends in "/" and the path begins with one, so the last character of the base is
        // dropped to avoid "//callback".
        const auto trace = curl(base.substr(0, base.size() - 1) + c.path);
        auto head = c.head;
        // The whole list of header fields is compared, so a field that is added, missing or out of
        // order fails the case.
        head.push_back("Content-Length: " + std::to_string(c.body.size()));
        EXPECT_EQ(responseHead(trace), head) << trace;
        // curl writes the body last, after its trace.
        EXPECT_TRUE(trace.ends_with(c.body)) << trace;
        if (c.withFlow) {
            // Has to be checked before the next curl call: after a refused path the listener still
            // runs and would offer the flow a second URL.
            ASSERT_EQ(flow->offered.size(), 1u);
            EXPECT_EQ(flow->offered[0], base.substr(0, base.size() - 1) + c.path);
        }
        // No flow may be left if the redirect was accepted or if none was ever set. For
        // "/favicon.ico" both are false, so the flow must still be there.
        EXPECT_EQ(handler->currentAuthorizationFlow() == nullptr, c.accepted || !c.withFlow);
        // Only an accepted redirect stops the listener.
        EXPECT_EQ(refused(curl(base)), c.accepted);
        // Checked while the handler still exists, since destroying it fails a flow that is
        // waiting.
        EXPECT_TRUE(flow->failures.empty());
    }
}

TEST_F(RedirectServerTest, AnotherPathLeavesTheFlowWaitingAndTheRedirectStillCompletes) {
    auto handler = std::make_shared<VLKRedirectHTTPHandler>();
    auto started = handler->startHTTPListener("localhost", 0);
    ASSERT_TRUE(started);
    ASSERT_TRUE(started.value());
    auto flow = std::make_shared<FakeFlow>();
    handler->setCurrentAuthorizationFlow(flow);
    const std::string base = started.value()->string();
    ASSERT_EQ(base.rfind("http://localhost:", 0), 0u) << base;

    // at(0) throws when curl got no answer, where an index would read past the end of an empty
    // vector.
    EXPECT_EQ(responseHead(curl(base + "favicon.ico")).at(0), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(handler->currentAuthorizationFlow(), flow);
    EXPECT_EQ(responseHead(curl(base + "callback?code=c")).at(0), "HTTP/1.1 200 OK");
    // Both requests were offered to the flow, the icon as well as the callback; only the second
    // ended the wait.
    EXPECT_EQ(flow->offered.size(), 2u);
    EXPECT_EQ(handler->currentAuthorizationFlow(), nullptr);

    // The same redirect sent again finds no listener, so the flow is not offered a URL twice.
    const auto after = curl(base + "callback?code=c");
    EXPECT_TRUE(refused(after)) << after;
    EXPECT_EQ(flow->offered.size(), 2u);
    handler.reset();  // nothing left to cancel
    EXPECT_TRUE(flow->failures.empty());
}

TEST_F(RedirectServerTest, StartingAgainOrDestroyingCancelsTheWaitingFlow) {
    auto handler = std::make_shared<VLKRedirectHTTPHandler>();
    ASSERT_TRUE(handler->startHTTPListener(std::nullopt, 0));
    auto first = std::make_shared<FakeFlow>();
    handler->setCurrentAuthorizationFlow(first);
    // A second start on the same handler must fail the flow that waits on the first listener, so
    // that its caller is not left without an answer.
    ASSERT_TRUE(handler->startHTTPListener(std::nullopt, 0));

    ASSERT_EQ(first->failures.size(), 1u);
    EXPECT_EQ(first->failures[0].domain(), VLKGeneralErrorDomain);
    EXPECT_EQ(first->failures[0].code(), -4);
    EXPECT_EQ(first->failures[0].description(), "The HTTP listener was cancelled programmatically.");
    // The cancelled flow is also let go, so a later redirect cannot reach it.
    EXPECT_EQ(handler->currentAuthorizationFlow(), nullptr);

    auto second = std::make_shared<FakeFlow>();
    handler->setCurrentAuthorizationFlow(second);
    handler->stopHTTPListener();  // stopping keeps the flow
    EXPECT_EQ(handler->currentAuthorizationFlow(), second);
    // Stopping left the second flow waiting, so the destructor has to report the cancellation, and
    // exactly once. The first flow must not be failed again.
    handler.reset();
    ASSERT_EQ(second->failures.size(), 1u);
    EXPECT_EQ(second->failures[0].code(), -4);
    EXPECT_EQ(first->failures.size(), 1u);
}

TEST_F(RedirectServerTest, APortHeldByAnotherListenerFailsWithCode1AndNoOtherPortIsTried) {
    // Has to stay alive to the end of the test, because it is what keeps the port in use.
    auto holder = std::make_shared<VLKRedirectHTTPHandler>();
    auto held = holder->startHTTPListener(std::nullopt, 0);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held.value());
    const auto port = static_cast<std::uint16_t>(*held.value()->port());

    auto second = std::make_shared<VLKRedirectHTTPHandler>();
    // The port is taken although the two listeners were started under different host names.
    const auto failed = second->startHTTPListener("localhost", port);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().domain(), "TCPServerErrorDomain");
    EXPECT_EQ(failed.error().code(), 1);

    // The same conflict through VelkRedirectServer, which must pass on the error's domain and code
    // unchanged.
    VelkRedirectServer server(std::nullopt, port);
    const auto thrown = server.start("localhost");
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().domain(), "TCPServerErrorDomain");
    EXPECT_EQ(thrown.error().code(), 1);
}

TEST_F(RedirectServerTest, AServerWithoutAPortListensOnTheDefaultPort) {
    const VelkRedirectServerConfiguration configuration(std::nullopt, std::nullopt, "localhost");
    // The configuration has no port, so 0 is passed on, and the URL below shows that this selects
    // port 63875. The test therefore needs that port to be free on the machine.
    VelkRedirectServer server(configuration.successRedirectURL, configuration.port.value_or(0));
    const auto started = server.start(configuration.domainName);
    ASSERT_TRUE(started) << started.error().description();
    EXPECT_EQ(started.value().string(), "http://localhost:63875/");
    auto flow = std::make_shared<FakeFlow>();
    server.redirectHandler()->setCurrentAuthorizationFlow(flow);
    // Unlike the handler's stopHTTPListener, which keeps the flow, stopping the server also
    // cancels the flow that waits.
    server.stop();
    ASSERT_EQ(flow->failures.size(), 1u);
    EXPECT_EQ(flow->failures[0].code(), -4);
    EXPECT_TRUE(refused(curl("http://127.0.0.1:63875/")));
}

}  // namespace
}  // namespace velk::oidc
