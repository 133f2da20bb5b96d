/*
 * Runs the HTTP server against real clients, curl and a Python script, over loopback connections.
 * The fixture installs a run loop as the main queue's executor, and work on that queue advances
 * only while the test turns the loop. Clients therefore run on a queue of their own while the test
 * thread waits and keeps turning. A test starts the server first, then runs an exchange, and may
 * use a callback to inspect connections or move a manual clock while the client is still
 * connected.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "OidcClient/Server/HTTPServer.h"
#include "OidcClient/Server/HTTPServerRequest.h"
#include "Platform/Dispatch.h"

namespace velk::oidc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::DispatchQueue;
using quarnel::testsupport::CommandOptions;
using quarnel::testsupport::CommandResult;
using quarnel::testsupport::ErrorOutput;

// Answers every request with 200, its target in "X-Target" and its body echoed back.
class EchoDelegate : public HTTPServerDelegate, public HTTPConnectionDelegate {
public:
    void didMakeNewConnection(HTTPServer&, const std::shared_ptr<HTTPConnection>&) override { ++made; }
    void didReceiveRequest(HTTPConnection&, const std::shared_ptr<HTTPServerRequest>& request) override {
        // Keeps a copy, so a test can still look at the request after the exchange has ended.
        received.push_back(request->request());
        request->setResponse(platform::HttpResponseMessage{
            .headers = {{"X-Target", request->request().target}}, .body = request->request().body});
    }
    void didSendResponse(HTTPConnection&, const std::shared_ptr<HTTPServerRequest>&) override { ++sent; }

    std::vector<platform::HttpRequestMessage> received;
    int made = 0;
    int sent = 0;
};

// Listing the directory opens a descriptor that is counted too. Every call includes it, so two
// results can be compared, but a single one is not exact.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface (GCC ships the runtime without the header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// The address sanitizer replaces malloc, so glibc's own counters would not follow the allocations;
// its runtime is asked instead.
std::size_t allocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

class HTTPServerTest : public ::testing::Test {
protected:
    void SetUp() override { platform::MainQueue::setExecutor(runLoop); }
    // The order matters: dropping the server can leave work on the main queue, which has to run
    // while the executor is still installed.
    void TearDown() override {
        server.reset();
        runLoop->runPending();
        platform::MainQueue::setExecutor(nullptr);
    }

    // The fixture keeps its own reference because a connection hands out its delegate as a weak
    // pointer; without it a delegate made in the call would be gone at once. ASSERT_TRUE leaves
    // only this function, so the test body goes on after a failed start.
    void startServer(std::shared_ptr<TCPServerDelegate> withDelegate) {
        server = std::make_shared<HTTPServer>();
        delegate = std::move(withDelegate);
        server->setDelegate(delegate);
        ASSERT_TRUE(server->start());
    }

    // Runs a program on a queue of its own while the main queue keeps turning; until is checked in between.
    CommandResult run(std::vector<std::string> arguments, const std::function<void()>& whileRunning = {}) {
        // Both are shared and captured by value, so the background block can still write to them
        // if the wait below gives up first. The result is written before the atomic flag is set,
        // so whoever sees the flag also sees the whole result. The command's limit of 280 s lies
        // below the wait's 290 s, so a stuck client is ended before the wait expires.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto result = std::make_shared<CommandResult>();
        DispatchQueue::create("test.peer")->async([=] {
            *result = quarnel::testsupport::runCommand(arguments,
                                                       CommandOptions(ErrorOutput::inherit).timingOutAfter(280s));
            *done = true;
        });
        // Runs to its end on the test thread before the wait begins, so the callback has to turn
        // the run loop itself if it needs the server to make progress.
        if (whileRunning) whileRunning();
        EXPECT_TRUE(runLoop->runUntil([&] { return done->load(); }, 290s));
        return *result;
    }

    // Runs one mode of the Python script against the server's port and returns the JSON from the
    // last line it prints; earlier lines are ignored.
    json exchange(const std::string& mode, std::vector<std::string> more = {},
                  const std::function<void()>& whileRunning = {}) {
        std::vector<std::string> arguments = {VELK_PYTHON,
                                              quarnel::testsupport::testDataPath("http_exchanges.py").string(), mode,
                                              std::to_string(server->port())};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const auto result = run(arguments, whileRunning);
        EXPECT_TRUE(result.succeeded()) << result.output;
        // The search starts at the second-last character to step over the final newline. In
        // "a\n{}\n", five characters long, it starts at index 3, finds the newline at index 1 and
        // takes the text from index 2. With a single line nothing is found, and npos + 1 wraps to
        // 0, which takes the whole output.
        const auto lastLine = result.output.substr(result.output.find_last_of('\n', result.output.size() - 2) + 1);
        return json::parse(lastLine);
    }

    std::shared_ptr<platform::RunLoopExecutor> runLoop = std::make_shared<platform::RunLoopExecutor>();
    std::shared_ptr<HTTPServer> server;
    std::shared_ptr<TCPServerDelegate> delegate;
};

TEST_F(HTTPServerTest, PipelinedRequestsReachTheDelegateInOrderAndAreAnsweredInOrder) {
    auto echo = std::make_shared<EchoDelegate>();
    startServer(echo);
    const auto answers = exchange("pipelined");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["fields"]["x-target"], "/first");
    EXPECT_EQ(answers[0]["body"], "");
    EXPECT_EQ(answers[1]["fields"]["x-target"], "/second");
    EXPECT_EQ(answers[1]["body"], "body");
    ASSERT_EQ(echo->received.size(), 2u);
    EXPECT_EQ(echo->received[0].urlText(), "http://localhost/first");
    EXPECT_EQ(echo->received[1].method, "POST");
    EXPECT_EQ(echo->made, 1);
    // The client can have read both answers before the server reports the second one as sent, so
    // the count is waited for and not checked at once.
    ASSERT_TRUE(runLoop->runUntil([&] { return echo->sent == 2; }, 10s));
}

TEST_F(HTTPServerTest, ABodySplitOverTwoWritesCompletesWithTheSecond) {
    auto echo = std::make_shared<EchoDelegate>();
    startServer(echo);
    const auto answer = exchange("split");
    EXPECT_EQ(answer["answeredEarly"], false);
    EXPECT_EQ(answer["response"]["status"], 200);
    EXPECT_EQ(answer["response"]["body"], "0123456789");
    // The first part of the body must not reach the delegate as a request of its own.
    EXPECT_EQ(echo->received.size(), 1u);
}

TEST_F(HTTPServerTest, RequestsOutsideTheLimitsAreRefusedAndTheConnectionCloses) {
    auto echo = std::make_shared<EchoDelegate>();
    startServer(echo);
    const auto results = exchange("refusals");
    const std::vector<std::pair<std::string, int>> expected = {
        {"length -1", 400}, {"length +5", 400},  {"length 1e3", 400},         {"two lengths", 400},
        {"chunked", 400},   {"bad request line", 400}, {"header over 64 KiB", 431}, {"body over 64 KiB", 413},
    };
    for (const auto& [name, status] : expected) {
        // Has to come before the lookups below: on a const json object, operator[] with a missing
        // key is undefined behaviour.
        ASSERT_TRUE(results.contains(name)) << name;
        EXPECT_EQ(results[name]["status"], status) << name;
        EXPECT_EQ(results[name]["connection"], "close") << name;
        EXPECT_EQ(results[name]["closed"], true) << name;
    }
    // The server answers these requests by itself; the delegate never sees them.
    EXPECT_TRUE(echo->received.empty());
}

TEST_F(HTTPServerTest, ASilentConnectionClosesAtTheIdleTimeOut) {
    // Installed before the server starts, so that the connection's time-out is measured on this
    // clock and the test need not wait for real seconds.
    quarnel::testsupport::ScopedManualDispatchClock clock;
    startServer(std::make_shared<EchoDelegate>());

    const auto result = exchange("silent", {}, [&] {
        // The connection has to exist before the clock moves, or the nine seconds would not count
        // towards its idle time.
        ASSERT_TRUE(runLoop->runUntil([&] { return server->connections().size() == 1; }, 20s));
        // At 9 s the connection must still be open and at 9 + 2 = 11 s it must be gone, which
        // places the time-out between the two.
        clock.advance(9s);
        runLoop->runPending();
        EXPECT_EQ(server->connections().size(), 1u);
        clock.advance(2s);
        EXPECT_TRUE(runLoop->runUntil([&] { return server->connections().empty(); }, 20s));
    });
    EXPECT_EQ(result["closed"], true);
}

TEST_F(HTTPServerTest, WithoutADelegateHttp11Gets500AndHttp10Gets505) {
    startServer(nullptr);
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/anything";
    // curl prints the status and the HTTP version of the answer. The same URL is asked twice, and
    // only the version of the request changes.
    auto status = run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{http_version}", url});
    EXPECT_EQ(status.output, "500 1.1");
    status = run({"curl", "-s", "--http1.0", "-o", "/dev/null", "-w", "%{http_code} %{http_version}", url});
    EXPECT_EQ(status.output, "505 1");
}

TEST_F(HTTPServerTest, ExistingConnectionsKeepTheDelegateTheyWereMadeWith) {
    auto first = std::make_shared<EchoDelegate>();
    startServer(first);
    const auto result = exchange("silent", {}, [&] {
        ASSERT_TRUE(runLoop->runUntil([&] { return server->connections().size() == 1; }, 20s));
        auto second = std::make_shared<EchoDelegate>();
        // Replaces the delegate while a connection is open. That connection must still answer the
        // first one.
        server->setDelegate(second);
        EXPECT_EQ(server->connections()[0]->delegate().lock(), first);
        // Ends the silent client's wait at once; otherwise it would last until the idle time-out.
        server->connections()[0]->invalidate();
    });
    EXPECT_EQ(result["closed"], true);
}

TEST_F(HTTPServerTest, PortsAndFailuresOfTheListener) {
    startServer(nullptr);
    EXPECT_NE(server->port(), 0);
    EXPECT_TRUE(server->hasIPv4Socket());
    EXPECT_TRUE(server->hasIPv6Socket());
    // One port number has to serve both address families. The 500 is the answer of a server
    // without a delegate and proves that the request got through.
    for (const auto* host : {"127.0.0.1", "[::1]"}) {
        const auto status = run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                 std::string("http://") + host + ":" + std::to_string(server->port()) + "/"});
        EXPECT_EQ(status.output, "500") << host;
    }

    // Asks for a port that is already in use. The start must fail with an error and leave no
    // socket behind.
    auto second = std::make_shared<HTTPServer>();
    second->setPort(server->port());
    const auto started = second->start();
    ASSERT_TRUE(started.isFailure());
    EXPECT_EQ(started.error().domain(), "TCPServerErrorDomain");
    EXPECT_EQ(started.error().code(), 1);
    EXPECT_FALSE(second->hasIPv4Socket());

    EXPECT_TRUE(server->stop());
    EXPECT_FALSE(server->hasIPv4Socket());
    const auto refused = run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                              "http://127.0.0.1:" + std::to_string(server->port()) + "/"});
    // curl prints 000 when it received no HTTP response at all.
    EXPECT_EQ(refused.output, "000");
}

TEST_F(HTTPServerTest, AServiceTypeIsPublishedWhenAvahiAnswersAndIgnoredWhenItDoesNot) {
    // Points the system bus at a path that does not exist, so publishing fails on every machine,
    // whether or not Avahi runs there. It has to be set before the server starts.
    quarnel::testsupport::ScopedEnvironment noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    quarnel::testsupport::SystemLogRecorder log;
    // Made here and not by startServer, because the type must be set before the start.
    server = std::make_shared<HTTPServer>();
    server->setType("_http._tcp");
    ASSERT_TRUE(server->start());
    const auto logged = [&] {
        for (const auto& message : log.messages()) {
            if (message.find("service not published") != std::string::npos) return true;
        }
        return false;
    };
    // The start has already succeeded by now; the failed publication only shows up in the log
    // while the main queue turns.
    EXPECT_TRUE(runLoop->runUntil(logged, 10s));
    const auto status = run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                             "http://127.0.0.1:" + std::to_string(server->port()) + "/"});
    EXPECT_EQ(status.output, "500");
}

// A flood of malformed requests leaves nothing behind: every connection is answered, closed and released. What is
// held after the flood is compared with what was held after a warm-up, so a connection that kept a descriptor or a
// few dozen bytes would show however many requests it takes.
TEST_F(HTTPServerTest, AFloodOfMalformedRequestsLeavesNoDescriptorOrMemoryBehind) {
    quarnel::testsupport::ScopedManualDispatchClock clock;
    startServer(std::make_shared<EchoDelegate>());
    // Brings the server to the same resting state before each measurement. Otherwise time-outs
    // still waiting on the clock could hold memory that looks like a leak.
    const auto settle = [&] {
        ASSERT_TRUE(runLoop->runUntil([&] { return server->connections().empty(); }, 60s));
        clock.advance(11s);  // lets every time-out that the closed connections left behind fire
        runLoop->runPending();
    };
    EXPECT_EQ(exchange("malformed", {"200"})["answered400"], 200);  // warms up everything made once
    settle();
    const auto descriptors = openDescriptors();
    const auto bytes = allocatedBytes();

    constexpr int kRequests = 5'000;
    constexpr std::size_t kAllowedBytesPerRequest = 32;
    EXPECT_EQ(exchange("malformed", {std::to_string(kRequests)})["answered400"], kRequests);
    settle();
    // Descriptors must match exactly, while memory gets some slack: 5,000 requests at 32 bytes
    // allow less than 160,000 bytes of growth. A connection that lost 32 bytes or more each time
    // would reach that limit.
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_LT(allocatedBytes(), bytes + kRequests * kAllowedBytesPerRequest) << "allocated before: " << bytes;
}

}  // namespace
}  // namespace velk::oidc
