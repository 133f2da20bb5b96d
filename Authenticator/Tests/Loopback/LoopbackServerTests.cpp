/*
 * Exercises the loopback HTTP server and its port-choosing manager over real TCP connections, with
 * raw sockets, a Python client, curl and a browser page as peers. The fixture makes a run loop the
 * executor of the main queue, so main-queue work advances while the test thread is inside
 * runUntil() or runPending(). That is why peers run on other queues or are polled without
 * blocking. A test starts a server around a scripted handler, sends requests, and compares the
 * bytes that come back with ExpectedAnswer. It then looks at what the handler, the log and the
 * metrics recorded. The log and metrics objects are handed over when services() is called, so a
 * test that replaces them does so before starting the server.
 */
#include <arpa/inet.h>
#include <sys/time.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Authenticator/Manager/Loopback/LoopbackServerManager.h"
#include "Authenticator/Manager/Loopback/Server.h"
#include "Authenticator/Tests/Loopback/LoopbackTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Dispatch.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using platform::ConsoleUserState;
using platform::DispatchQueue;
using quarnel::testing::ExpectedAnswer;
using quarnel::testing::ScriptedConsoleUser;
using quarnel::testing::ScriptedLoopbackHandler;
using quarnel::testing::ScriptedSocketOwner;
using quarnel::testsupport::CommandOptions;
using quarnel::testsupport::CommandResult;
using quarnel::testsupport::ErrorOutput;

// The body for requests that should reach the handler. The body alone is not enough: sent with
// GET, or to /other, it is answered 400 and the handler sees nothing.
const std::string kChallengeBody = R"({"challengeRequest":"eyJhbGciOiJub25lIn0.e30.","loginHint":"ann@example.com"})";

// Content-Length is computed from the body, so post("/ping", "{}") announces 2 bytes. moreFields
// is spliced in as it stands, so whatever is passed must consist of whole header lines that each
// end in CRLF.
std::string post(const std::string& target, const std::string& body, const std::string& moreFields = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + moreFields +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A socket connected to 127.0.0.1:port, or -1 when the connection is refused.
int connectToLoopback(std::uint16_t port) {
    // SOCK_CLOEXEC keeps the descriptor out of the programs the tests launch. A child holding a
    // copy would keep the connection open after this process closes its own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The descriptor is closed on failure because some callers poll with this function until a
    // port opens or is refused, and each failed try would otherwise leak one.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The script for one connection of the Python client: the pieces of the request in sending order,
// and a finish flag passed on to the client. The cases that set the flag send no complete header
// section.
struct ClientCase {
    std::vector<std::string> chunks;
    bool finish = false;
};

// State shared by the tests. A test that starts several servers in a loop cancels each one itself,
// because TearDown() reaches just the one that server points to last.
class LoopbackServerTest : public ::testing::Test {
protected:
    // From here on, work sent to the main queue waits for runLoop to turn. A test that blocks its
    // own thread holds that work up.
    void SetUp() override { platform::MainQueue::setExecutor(runLoop); }
    void TearDown() override {
        // The pointer is null when a test never started a server or has already let go of it.
        if (server) server->cancel();
        // Runs what the cancellation left on the main queue while the executor is still in place.
        // Clearing the executor first would leave that work without the run loop it was queued
        // for.
        runLoop->runPending();
        platform::MainQueue::setExecutor(nullptr);
    }

    // The defaults describe the accepted situation: the console belongs to the user running the
    // test, and the peer's owner is looked up for real. Tests of refusals pass scripted
    // replacements for one or both.
    LoopbackServices services(ConsoleUserState console = ConsoleUserState::user(::geteuid()),
                              std::unique_ptr<PeerSocketOwnerProvider> sockets = nullptr) {
        if (!sockets) sockets = std::make_unique<SocketTableOwnerProvider>();
        auto peerCheck = std::make_shared<LocalPeerCheck>(std::make_unique<ScriptedConsoleUser>(console),
                                                          std::move(sockets), ::geteuid());
        return {.log = log, .metricsLogger = metrics, .peerCheck = std::move(peerCheck)};
    }

    void startServer(std::shared_ptr<ScriptedLoopbackHandler> withHandler, LoopbackServices withServices) {
        handler = std::move(withHandler);
        // Port 0 lets the system choose a free port, so these tests do not compete for a fixed
        // one. The chosen number is read back through server->port().
        server = Server::make(0, handler, std::move(withServices));
        ASSERT_TRUE(server);
        server->start();
    }
    void startServer(ScriptedLoopbackHandler::Mode mode = ScriptedLoopbackHandler::Mode::succeed) {
        startServer(std::make_shared<ScriptedLoopbackHandler>(mode), services());
    }

    // Runs the Python client over the cases while the main queue keeps turning; answers in order.
    std::vector<std::string> exchange(const std::vector<ClientCase>& cases, std::uint16_t port = 0) {
        // Each case becomes one JSON object in a list, and the client's answers are matched to the
        // cases by position.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& clientCase : cases) {
            nlohmann::json chunks = nlohmann::json::array();
            // Chunks travel as hex because they may hold bytes that are not valid UTF-8, such as
            // 0xa5 in the first test, and dump() throws on such strings.
            for (const auto& chunk : clientCase.chunks) chunks.push_back(toHex(chunk));
            list.push_back({{"chunks", chunks}, {"finish", clientCase.finish}});
        }
        const auto file = folder.path() / "cases.json";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the client opens the file.
        std::ofstream(file) << list.dump();
        // A port of 0 means the fixture's server. When another port is given, server is not
        // dereferenced at all.
        const auto result = run({VELK_PYTHON, quarnel::testsupport::testDataPath("loopback_client.py").string(),
                                 std::to_string(port ? port : server->port()), file.string()});
        EXPECT_TRUE(result.succeeded()) << result.output;
        std::vector<std::string> answers;
        // After a failed run the output may not be JSON, so it is not parsed. The empty result
        // then fails the caller's check on the number or content of answers.
        if (!result.succeeded()) return answers;
        for (const auto& answer : nlohmann::json::parse(result.output)) {
            // The connection has to end in an orderly way even for refused requests. A reset could
            // cost the client part of the answer.
            EXPECT_FALSE(answer["reset"].get<bool>());
            answers.push_back(fromHex(answer["answer"].get<std::string>()));
        }
        return answers;
    }

    static std::string toHex(const std::string& bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        // Reading the bytes as unsigned keeps the shift from yielding a negative index for values
        // from 0x80 up. For example, 0xa5 gives digits 10 and 5, hence "a5".
        for (const unsigned char c : bytes) {
            hex += kDigits[c >> 4];
            hex += kDigits[c & 0xF];
        }
        return hex;
    }
    static std::string fromHex(const std::string& hex) {
        std::string bytes;
        // Takes two digits at a time, so "a5" becomes the single byte 165. The bound i + 1 < size
        // leaves out a lone last digit, and stoi throws when a pair does not start with a hex
        // digit.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return bytes;
    }

    // Runs a command to its end on a separate queue while this thread turns the main queue, so
    // that a server which needs the main queue can answer the command meanwhile.
    CommandResult run(std::vector<std::string> arguments, ErrorOutput errors = ErrorOutput::inherit) {
        // The flag and the result are shared with the background block by value. If the wait below
        // gives up, the block still writes to live objects and not to a dead stack frame.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto result = std::make_shared<CommandResult>();
        DispatchQueue::create("test.peer")->async([=] {
            *result = quarnel::testsupport::runCommand(arguments, CommandOptions(errors).timingOutAfter(120s));
            *done = true;
        });
        // The limit is 10 seconds longer than the command's own 120, so a hanging command normally
        // ends through its own timeout and its result can still be reported. The flag is set after
        // the result is stored, so seeing it makes the result readable.
        EXPECT_TRUE(runLoop->runUntil([&] { return done->load(); }, 130s));
        return *result;
    }

    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        // Joins name and type into one string, such as "loopbackLocalUserDifferent/error", so that
        // a whole event list can be compared in one check.
        for (const auto& event : metrics->events()) names.push_back(event.name + "/" + event.type);
        return names;
    }

    // Declared first and therefore destroyed last: the fixture's reference to the run loop
    // outlives its references to the server, handler and log.
    std::shared_ptr<platform::RunLoopExecutor> runLoop = std::make_shared<platform::RunLoopExecutor>();
    quarnel::testsupport::TemporaryDirectory folder;
    std::shared_ptr<quarnel::testing::WaitingLogger> log = std::make_shared<quarnel::testing::WaitingLogger>();
    std::shared_ptr<quarnel::testing::RecordingMetrics> metrics =
        std::make_shared<quarnel::testing::RecordingMetrics>();
    // Shared with the server or manager so that a test can read the requests it received and, in
    // the holding modes, take the pending completion out of it.
    std::shared_ptr<ScriptedLoopbackHandler> handler;
    std::shared_ptr<Server> server;
};

// Each row goes through one client run, and the whole answer is compared, header lines included.
// None of the rows may reach the handler, whatever status it gets.
TEST_F(LoopbackServerTest, AnswersEachKindOfRequestByteForByte) {
    startServer();
    const std::string origin = "http://127.0.0.1:4000";
    // The field passed in must bring its own CRLF. The final CRLF added here is the blank line
    // that ends the header section.
    const auto preflight = [&](const std::string& privateNetworkField) {
        return "OPTIONS /challenge HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin +
               "\r\nAccess-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n" +
               privateNetworkField + "\r\n";
    };
    struct Case {
        std::string name;
        ClientCase client;
        ExpectedAnswer answer;
    };
    // A body without a challenge gets the default 200 answer, while a challenge with the wrong
    // method or target gets 400. The non-HTTP row gives its length of 11 explicitly, because its
    // fourth byte is zero and a string built from the bare literal would stop after three bytes.
    // The oversized body is 70 * 1024 = 71,680 bytes long.
    const std::vector<Case> cases = {
        {"preflight asking for the private network, any letter case",
         {{preflight("access-control-request-private-network: TRUE\r\n")}},
         {.origin = origin, .requestHeaders = "content-type", .privateNetwork = true}},
        {"preflight with another value",
         {{preflight("Access-Control-Request-Private-Network: yes\r\n")}},
         {.origin = origin, .requestHeaders = "content-type"}},
        {"challenge body with GET",
         {{"GET /challenge HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kChallengeBody.size()) +
           "\r\n\r\n" + kChallengeBody}},
         {.status = 400}},
        {"challenge body to another target", {{post("/other", kChallengeBody)}}, {.status = 400}},
        {"no challenge in the body, no Origin", {{post("/challenge", R"({"ping":1})")}}, {}},
        {"methods echoed", {{post("/x", "{}", "Access-Control-Allow-Methods: POST\r\n")}}, {.methods = "POST"}},
        {"bytes that are no HTTP", {{std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11)}, true}, {}},
        {"no request line before the blank line", {{"hello\r\n\r\n"}}, {}},
        {"connect, then close", {{}, true}, {}},
        {"framing refused: chunked",
         {{"POST /challenge HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"}},
         {.status = 400}},
        {"70 KiB", {{post("/challenge", std::string(70 * 1024, 'a'))}}, {.status = 400}},
    };
    std::vector<ClientCase> clients;
    for (const auto& testCase : cases) clients.push_back(testCase.client);
    const auto answers = exchange(clients);
    // This has to stop the test on a mismatch, since the loop below indexes answers by the
    // positions in cases.
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answers[i], cases[i].answer.text()) << cases[i].name;
    EXPECT_TRUE(handler->requests().empty()) << "none of these is a challenge to hand on";
    EXPECT_TRUE(metrics->events().empty());
}

TEST_F(LoopbackServerTest, HandsAChallengeToTheHandlerOnceEvenWhenTheBodyArrivesApart) {
    startServer();
    const auto request = post("/challenge", kChallengeBody,
                              "Origin: http://127.0.0.1:4000\r\nAccess-Control-Request-Private-Network: true\r\n");
    // find() gives the start of the blank-line sequence, and adding its 4 characters puts the cut
    // right after it. The first chunk is then the whole header section and the second the whole
    // body.
    const auto split = request.find("\r\n\r\n") + 4;
    const auto answers = exchange({{{request.substr(0, split), request.substr(split)}}});
    ASSERT_EQ(answers.size(), 1u);
    // After the sign-in only Origin and Content-Type count: no private-network line.
    EXPECT_EQ(answers[0], (ExpectedAnswer{.origin = "http://127.0.0.1:4000"}.text()));
    const auto requests = handler->requests();
    // One recorded request shows that the header section alone did not trigger the handler and
    // that the late body did not trigger it again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].postData, kChallengeBody);
    EXPECT_EQ(requests[0].method, "POST");
    // The URL names no port, although the server listens on one chosen by the system. The Host
    // field written by post() carries none either.
    EXPECT_EQ(requests[0].url, "http://127.0.0.1/challenge");
}

TEST_F(LoopbackServerTest, AnswersAFailedSignInWith400AndWritesOnlyTheFirstAnswer) {
    const std::string originField = "Origin: http://localhost:4000\r\n";
    // One mode fails the sign-in. The other completes it twice, and there the client must see the
    // first outcome, 200, with nothing of the second.
    for (const auto mode : {ScriptedLoopbackHandler::Mode::fail, ScriptedLoopbackHandler::Mode::completeTwice}) {
        SCOPED_TRACE(static_cast<int>(mode));
        startServer(mode);
        const auto answers = exchange({{{post("/challenge", kChallengeBody, originField)}}});
        ASSERT_EQ(answers.size(), 1u);
        const int expected = mode == ScriptedLoopbackHandler::Mode::fail ? 400 : 200;
        EXPECT_EQ(answers[0], (ExpectedAnswer{.status = expected, .origin = "http://localhost:4000"}.text()));
        EXPECT_EQ(handler->requests().size(), 1u);
        // The next round replaces server, so this one is cancelled while it can still be reached.
        server->cancel();
    }
    // The log line shows that the second completion did arrive, with status 400, and was dropped.
    // Without it the 200 alone would not prove that anything was suppressed.
    EXPECT_TRUE(log->waitFor("Loopback", ": An answer was already written, status 400 is not sent"));
}

TEST_F(LoopbackServerTest, ASignInThatAnsweredEarlyHasItsFinalOutcomeLoggedAfterTheConnectionClosed) {
    startServer(ScriptedLoopbackHandler::Mode::answerEarly);
    const auto answers = exchange({{{post("/challenge", kChallengeBody)}}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], ExpectedAnswer{}.text());
    // Waiting for this line places the late completion after the answer was sent, which is the
    // order this test is about.
    ASSERT_TRUE(log->waitFor("Loopback", ": Loopback connection successfully sent the response"));

    auto finalOutcome = handler->takeHeld();
    ASSERT_TRUE(finalOutcome);
    // The handler's second outcome is a failure with 400. It must show up in the log, although the
    // client has already been given 200.
    finalOutcome("Bad request", 400, true);
    finalOutcome = nullptr;
    EXPECT_TRUE(log->waitFor("Loopback", ": HandleLoopback complete failed with: Bad request"));
    EXPECT_TRUE(log->waitFor("Loopback", ": An answer was already written, status 400 is not sent"));
}

TEST_F(LoopbackServerTest, RefusesWhenTheConsoleOrThePeerBelongsToAnotherUser) {
    // me + 1 stands for another user in the table below. It only has to differ from the id this
    // process runs under.
    const uid_t me = ::geteuid();
    // An empty peerOwner means that no owner is found for the peer's socket. That is a different
    // refusal, with its own event, from finding another user's id.
    struct Case {
        std::string name;
        ConsoleUserState console;
        std::optional<uid_t> peerOwner;
        int status;
        std::vector<std::string> events;
    };
    // Acceptance needs both sides to agree. The peer must be ours in any case, and the console
    // must be ours too unless there are no seats, where the peer's owner alone decides.
    const std::vector<Case> cases = {
        {"our seat, our peer", ConsoleUserState::user(me), me, 200, {}},
        {"no seats: the peer decides", ConsoleUserState::noSeats(), me, 200, {}},
        {"another console user", ConsoleUserState::user(me + 1), me, 503, {"loopbackLocalUserDifferent/error"}},
        {"no active session", ConsoleUserState::noActiveSession(), me, 503, {"loopbackLocalUserNotFound/error"}},
        {"a peer of another user", ConsoleUserState::user(me), me + 1, 503, {"loopbackLocalUserDifferent/error"}},
        {"no seats, a peer of another user",
         ConsoleUserState::noSeats(),
         me + 1,
         503,
         {"loopbackLocalUserDifferent/error"}},
        {"a peer not in the socket table",
         ConsoleUserState::user(me),
         std::nullopt,
         503,
         {"loopbackExternalIPRequest/error"}},
    };
    for (const auto& testCase : cases) {
        // A fresh recorder limits eventNames() to the current case. It has to be in place before
        // services() runs, because that call passes the pointer on to the server.
        metrics = std::make_shared<quarnel::testing::RecordingMetrics>();
        startServer(std::make_shared<ScriptedLoopbackHandler>(),
                    services(testCase.console, std::make_unique<ScriptedSocketOwner>(testCase.peerOwner)));
        const auto answers = exchange({{{post("/challenge", kChallengeBody, "Origin: http://127.0.0.1:4000\r\n")}}});
        ASSERT_EQ(answers.size(), 1u);
        // A refusal answers before the request is read: the defaults, not the request's origin.
        const auto expected = testCase.status == 200 ? ExpectedAnswer{.origin = "http://127.0.0.1:4000"}
                                                     : ExpectedAnswer{.status = testCase.status};
        EXPECT_EQ(answers[0], expected.text()) << testCase.name;
        EXPECT_EQ(handler->requests().size(), testCase.status == 200 ? 1u : 0u) << testCase.name;
        EXPECT_EQ(eventNames(), testCase.events) << testCase.name;
        server->cancel();
    }
    // The log is kept across all cases, so these lines can be checked once, after the loop.
    EXPECT_TRUE(
        log->waitFor("Loopback", ": Received request on from external IP address 127.0.0.1, rejecting request", 1s));
    EXPECT_TRUE(log->waitFor("Loopback", ": Loopback is running in different user context than loggedin user", 1s));
    EXPECT_TRUE(log->waitFor("Loopback", ": Could not fetch the username of logged-in user", 1s));
}

TEST_F(LoopbackServerTest, ServesManyConnectionsAtOnce) {
    startServer();
    constexpr int kConnections = 24;
    const auto port = server->port();
    // The counters are shared by value with the client blocks, so a block that outlives a failed
    // wait still has something valid to count in.
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto correct = std::make_shared<std::atomic<int>>(0);
    const auto expected = ExpectedAnswer{}.text();
    for (int i = 0; i < kConnections; ++i) {
        // Odd numbers post a challenge and even ones a ping, so of 24 connections 12 reach the
        // handler. Both kinds expect the same answer text.
        const auto request = i % 2 ? post("/challenge", kChallengeBody) : post("/ping", "{}");
        DispatchQueue::global()->async([=] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A receive may wait 20 seconds, well inside the 60 allowed below, so one silent
            // connection ends as a wrong answer and not as a stuck count.
            timeval timeout{20, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            std::string answer;
            // MSG_NOSIGNAL turns a write to a closed connection into an error return. The default
            // SIGPIPE would end the whole test process.
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
                char buffer[1024];
                // Reads until the server ends the stream, since the end of the stream marks the
                // end of the answer. An error or timeout also ends the loop, and the comparison
                // then sees a short answer.
                for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, n);
            }
            ::close(fd);
            // correct is raised before answered, so once answered reaches 24 the number of correct
            // answers is final.
            if (answer == expected) ++*correct;
            ++*answered;
        });
    }
    EXPECT_TRUE(runLoop->runUntil([&] { return answered->load() == kConnections; }, 60s));
    EXPECT_EQ(correct->load(), kConnections);
    EXPECT_EQ(handler->requests().size(), static_cast<std::size_t>(kConnections / 2));
}

// A request read whole leaves nothing of the peer's to wait for: once the answer and its end have been read, the
// server's socket is gone (no linger drains what the peer sends next), so a byte sent then meets a reset, which closes the client's socket.
TEST_F(LoopbackServerTest, ClosesAtOnceAfterAnsweringARequestItReadWhole) {
    startServer();
    const std::string requests[] = {
        "OPTIONS /challenge HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1:4000\r\n\r\n",
        post("/ping", "{}"),
        post("/challenge", kChallengeBody),
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request);
        const int fd = connectToLoopback(server->port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::string answer;
        bool ended = false;
        EXPECT_TRUE(runLoop->runUntil(
            [&] {
                // The receive must not block, because it runs on the thread that also turns the
                // main queue for the server.
                char buffer[1024];
                const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
                ended = n == 0;
                // Polling stops at the end of the stream or on a real error, while EAGAIN just
                // means nothing has arrived yet. ended is true for the first of these alone, so a
                // reset fails the check that follows.
                return n == 0 || (n < 0 && errno != EAGAIN);
            },
            20s));
        EXPECT_TRUE(ended) << "the answer ends with the end of the stream, not a reset";
        // rfind with position 0 tests for a prefix. The status line ends in a bare line feed,
        // without a carriage return.
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\n", 0), 0u) << answer;
        // The send succeeds because the client's half of the connection is still open. What became
        // of the server's half shows afterwards, in the state read below.
        EXPECT_EQ(::send(fd, "x", 1, MSG_NOSIGNAL), 1);
        EXPECT_TRUE(runLoop->runUntil(
            [&] {
                // The kernel's view of the connection tells the outcomes apart. A reset moves the
                // client's socket to TCP_CLOSE, whereas a server socket that was still draining
                // would accept the byte and leave the state unchanged until the wait runs out.
                tcp_info info{};
                socklen_t length = sizeof info;
                return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
            },
            10s))
            << "the server's socket lingers";
        ::close(fd);
    }
}

TEST_F(LoopbackServerTest, CurlReadsThePreflightAndTheChallengeAnswers) {
    startServer();
    const auto url = "http://127.0.0.1:" + std::to_string(server->port()) + "/challenge";
    // curl writes its -v trace to the error stream, so that stream is merged into the captured
    // output to make the header lines searchable. -w adds the status as plain text.
    const auto preflight = run({"curl", "-sS", "-v", "--max-time", "20", "-o", "/dev/null", "-X", "OPTIONS", "-H",
                                "Origin: http://127.0.0.1:4000", "-H", "Access-Control-Request-Method: POST", "-H",
                                "Access-Control-Request-Private-Network: true", "-w", "status=%{http_code}", url},
                               ErrorOutput::merge);
    // curl prints what it received after "< "; the answer's end is the end of the stream.
    EXPECT_TRUE(preflight.succeeded()) << preflight.output;
    for (const auto* line : {"< HTTP/1.1 200 OK", "< Access-Control-Allow-Origin: http://127.0.0.1:4000",
                             "< Access-Control-Allow-Private-Network: true", "status=200"}) {
        EXPECT_NE(preflight.output.find(line), std::string::npos) << line << "\n" << preflight.output;
    }

    const auto challenge =
        run({"curl", "-sS", "-v", "--max-time", "20", "-o", "/dev/null", "-H", "Content-Type: application/json", "-H",
             "Origin: http://127.0.0.1:4000", "--data", kChallengeBody, "-w", "status=%{http_code}", url},
            ErrorOutput::merge);
    EXPECT_TRUE(challenge.succeeded()) << challenge.output;
    EXPECT_NE(challenge.output.find("status=200"), std::string::npos) << challenge.output;
    // This request never asks for the private network, so the words must be missing from the whole
    // trace, sent and received lines alike.
    EXPECT_EQ(challenge.output.find("Private-Network"), std::string::npos);
    ASSERT_EQ(handler->requests().size(), 1u);
    EXPECT_EQ(handler->requests()[0].postData, kChallengeBody);
}

// The one test on the fixed ports, so that no two tests of this binary race for them.
TEST_F(LoopbackServerTest, TheManagerTakesTheFirstFreePortOfTheSetAndKeepsItsListenerWhenStartedAgain) {
    handler = std::make_shared<ScriptedLoopbackHandler>();
    // The manager publishes its server some time after start(), so the run loop has to turn until
    // the pointer appears.
    const auto waitForServer = [&](LoopbackServerManager& manager) {
        EXPECT_TRUE(runLoop->runUntil([&] { return manager.runningServer() != nullptr; }, 10s));
        return manager.runningServer();
    };
    {
        const auto manager = std::make_shared<LoopbackServerManager>(handler, services());
        manager->start();
        server = waitForServer(*manager);
        ASSERT_TRUE(server);
        EXPECT_EQ(server->port(), 8769);
        EXPECT_TRUE(log->waitFor("Loopback", "Loopback server changed to ready"));
        // 127.0.0.1 only.
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The same port is tried over IPv6 loopback, where the connection must fail because the
        // listener is bound to the IPv4 address.
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(8769);
        address.sin6_addr = in6addr_loopback;
        EXPECT_NE(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);

        // A second start finds the port taken by the manager's own listener. It has to report the
        // failure and leave the first server running, which the pointer comparison and the
        // exchange below confirm.
        manager->start();
        EXPECT_TRUE(log->waitFor("Loopback", "Loopback server did fail, error: port 8769 is in use"));
        EXPECT_TRUE(log->waitFor("Loopback", "Loopback server status error: "));
        EXPECT_EQ(manager->runningServer(), server);
        EXPECT_EQ(exchange({{{post("/ping", "{}")}}}), std::vector<std::string>{ExpectedAnswer{}.text()});
        // Cancelling and dropping the server, with the manager going at the end of the block,
        // frees 8769 for the holder process started next.
        server->cancel();
        server.reset();
    }
    // Another process now occupies 8769. The holder lives until the test ends, so the block with
    // the one-port set relies on it as well.
    const auto holder =
        quarnel::testsupport::startPythonPeer(quarnel::testsupport::testDataPath("hold_port.py"), {"8769"});
    {
        const auto manager = std::make_shared<LoopbackServerManager>(handler, services());
        manager->start();
        server = waitForServer(*manager);
        ASSERT_TRUE(server);
        // With 8769 refused, the manager moves on to the next port of its default set.
        EXPECT_EQ(server->port(), 65111);
        EXPECT_TRUE(log->waitFor("Loopback", "Failed to start loopback server "));
        EXPECT_TRUE(log->waitFor("Loopback", "Error starting loopbackserver on port 8769"));
        EXPECT_EQ(exchange({{{post("/ping", "{}")}}}, 65111), std::vector<std::string>{ExpectedAnswer{}.text()});
    }
    {
        // With a set of just the occupied port there is nothing to fall back on, so the manager
        // reports that it has no server and runningServer() stays null.
        const auto manager =
            std::make_shared<LoopbackServerManager>(handler, services(), std::vector<std::uint16_t>{8769});
        manager->start();
        EXPECT_TRUE(log->waitFor("Loopback", "Loopback server not setup"));
        EXPECT_FALSE(manager->runningServer());
    }
}

// What a peer that connects while the port is held meets: the port listens, and its request is not read, let alone
// answered, until start(), which serves it on that very port. A released port is refused again, and what it held
// closes unanswered.
TEST_F(LoopbackServerTest, TheManagerHoldsItsPortAheadOfStartAndServesWhatCameMeanwhileOnceStarted) {
    handler = std::make_shared<ScriptedLoopbackHandler>();
    // A free port picked at run time keeps this test away from the fixed ports of the manager
    // test.
    const auto port = quarnel::testing::freeLoopbackPort();
    const auto connectEarly = [port] { return connectToLoopback(port); };
    {
        const auto released =
            std::make_shared<LoopbackServerManager>(handler, services(), std::vector<std::uint16_t>{port});
        released->bindPort();
        int fd = -1;
        // The port may start listening a little after bindPort() returns, so connecting is
        // retried. The successful descriptor is kept, as a peer that was connected before the
        // release.
        EXPECT_TRUE(runLoop->runUntil([&] { return (fd = connectEarly()) >= 0; }, 10s)) << "the port is held";
        released->releasePort();
        const timeval limit{.tv_sec = 10, .tv_usec = 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte = 0;
        const auto received = ::recv(fd, &byte, 1, 0);
        // errno is saved at once because the close that follows may overwrite it.
        const int error = errno;
        ::close(fd);
        // Both an orderly end and a reset count as closed. A received byte would be an answer and
        // a timeout would mean the connection is still held, and both fail here.
        EXPECT_TRUE(received == 0 || (received < 0 && error == ECONNRESET)) << "closed unanswered: " << received;
        EXPECT_TRUE(runLoop->runUntil(
            [&] {
                fd = connectEarly();
                if (fd >= 0) ::close(fd);
                return fd < 0;
            },
            10s))
            << "a released port is refused";
    }

    const auto manager = std::make_shared<LoopbackServerManager>(handler, services(), std::vector<std::uint16_t>{port});
    manager->bindPort();
    manager->bindPort();  // a second one keeps the first one's port
    int fd = -1;
    EXPECT_TRUE(runLoop->runUntil([&] { return (fd = connectEarly()) >= 0; }, 10s)) << "the port is held";
    ASSERT_GE(fd, 0);
    const auto request = post("/ping", "{}");
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // 300,000 microseconds, or 0.3 seconds: long enough to notice an answer that should not come,
    // short enough not to slow the test.
    const timeval shortLimit{.tv_sec = 0, .tv_usec = 300'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortLimit, sizeof shortLimit);
    char byte = 0;
    // MSG_PEEK leaves the queue untouched, so the full answer can still be compared later. A
    // negative result means the timeout passed; 0 would mean the connection was closed, which is
    // also wrong here.
    EXPECT_LT(::recv(fd, &byte, 1, MSG_PEEK), 0) << "nothing is answered before the start";
    EXPECT_TRUE(handler->requests().empty());
    EXPECT_FALSE(manager->runningServer());
    // A limit of 0 ms looks at what has been logged so far without waiting for more.
    EXPECT_FALSE(log->waitFor("Loopback", "Loopback server changed to ready", 0ms));

    // Peers that connect again and again while the server takes the port over: the port listens throughout, so
    // none is refused.
    std::atomic<bool> serverIsUp{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> peers;
    for (int peer = 0; peer < 4; ++peer) {
        // The flag and the counter are captured by reference, which holds because the threads are
        // joined before those locals go out of scope.
        peers.emplace_back([&, port] {
            // The loop header has no increment: the count rises only once serverIsUp is set. The
            // peers thus connect throughout the takeover and then 200 more times each, at least
            // 800 in all after the server is up.
            for (int afterStart = 0; afterStart < 200;) {
                const int connected = connectToLoopback(port);
                if (connected < 0) ++refused;
                else ::close(connected);
                if (serverIsUp) ++afterStart;
            }
        });
    }
    manager->start();
    // A failure here must not leave the function, since destroying threads that were not joined
    // would terminate the process. The flag is set in either case so that the loops can end.
    EXPECT_TRUE(runLoop->runUntil([&] { return manager->runningServer() != nullptr; }, 10s));
    serverIsUp = true;
    for (auto& peer : peers) peer.join();
    EXPECT_EQ(refused, 0) << "connections refused while the server took the held port over";
    server = manager->runningServer();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->port(), port);
    EXPECT_TRUE(log->waitFor("Loopback", "Loopback server changed to ready"));
    // The request sent while the port was held is answered now.
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char chunk[512];
    // The request went out before start(), so nothing is sent again. The answer to those earlier
    // bytes arrives on the same connection.
    for (ssize_t count; (count = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(count));
    ::close(fd);
    EXPECT_EQ(answer, ExpectedAnswer{}.text());
    EXPECT_EQ(exchange({{{post("/ping", "{}")}}}), std::vector<std::string>{ExpectedAnswer{}.text()});
}

TEST_F(LoopbackServerTest, ChromiumPostsAChallengeFromAPageOnAnotherPortAndReadsTheAnswers) {
    // This mode fails the challenge with the fail hint and lets the other succeed, so a single
    // page load covers both statuses.
    startServer(ScriptedLoopbackHandler::Mode::failForFailHint);
    const auto result = run({"node", VELK_SOURCE_DIR "/IntegrationTests/peers/loopback_page.mjs",
                             std::to_string(server->port()), "ann@example.com", "fail@example.com"});
    ASSERT_TRUE(result.succeeded()) << result.output;
    // Skips whatever is printed before the first brace. If there is no brace at all, substr throws
    // and the test fails.
    const auto outcome = nlohmann::json::parse(result.output.substr(result.output.find('{')));
    EXPECT_TRUE(outcome["granted"].get<bool>());
    // The browser's own preflight reached the endpoint and passed, or fetch would have failed before any status.
    EXPECT_TRUE(log->waitFor("Loopback", ": Request does not contain challengeRequest", 1s));
    // The results come in the order of the two addresses passed on the command line: 200 for the
    // first, 400 for the second.
    EXPECT_EQ(outcome["results"], nlohmann::json::parse(R"([{"status":200},{"status":400}])")) << outcome.dump();
    const auto requests = handler->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    // A cross-origin fetch with this content type makes the browser send a preflight first.
    EXPECT_EQ(requests[0].httpHeaders.at("Content-Type"), "application/json");
    EXPECT_TRUE(requests[0].httpHeaders.at("Origin").starts_with("http://127.0.0.1:"));
    const auto expectedBody = R"({"challengeRequest":"eyJhbGciOiJub25lIn0.e30.","loginHint":"ann@example.com"})";
    // Both sides are parsed before comparing, so the key order and spacing the page uses do not
    // matter.
    EXPECT_EQ(nlohmann::json::parse(requests[0].postData), nlohmann::json::parse(expectedBody));
}

// A page that goes while its challenge is with the handler (a cancelled fetch, a closed tab) ends that sign-in:
// whether it closes, only ends its sending side or resets, the handler is told once, and the sign-in's late outcome
// is logged but written nowhere.
TEST_F(LoopbackServerTest, APageThatClosesItsConnectionWhileItsChallengeWaitsEndsItsSignIn) {
    // Three ways for a peer to go: closing the socket, ending just its sending side while it can
    // still read, and aborting the connection with a reset.
    enum class Going { close, endSending, reset };
    for (const auto going : {Going::close, Going::endSending, Going::reset}) {
        SCOPED_TRACE(static_cast<int>(going));
        // A new log for each round. Otherwise lines from an earlier round would satisfy the waits
        // below.
        log = std::make_shared<quarnel::testing::WaitingLogger>();
        startServer(std::make_shared<ScriptedLoopbackHandler>(ScriptedLoopbackHandler::Mode::hold), services());
        const int fd = connectToLoopback(server->port());
        ASSERT_GE(fd, 0);
        const auto request = post("/challenge", kChallengeBody);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        // The peer may not go before the handler holds the challenge, or the round would test an
        // unfinished request instead of a waiting sign-in.
        ASSERT_TRUE(runLoop->runUntil([&] { return handler->requests().size() == 1; }, 10s));
        EXPECT_EQ(handler->abandons(), 0);
        switch (going) {
            case Going::close:
                ::close(fd);
                break;
            case Going::endSending:
                ::shutdown(fd, SHUT_WR);
                break;
            case Going::reset: {
                // Lingering with a time of zero makes close() abort the connection with a reset
                // instead of ending it in the normal way.
                const linger abort{.l_onoff = 1, .l_linger = 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                ::close(fd);
                break;
            }
        }
        ASSERT_TRUE(runLoop->runUntil([&] { return handler->abandons() == 1; }, 20s));
        EXPECT_TRUE(log->waitFor("Loopback", ": The page closed the connection before its answer, ending its sign-in"));
        // In this round alone the client still has its descriptor, so the server's side of the
        // closing can be observed.
        if (going == Going::endSending) {
            // The server closed its side at once, without an answer.
            char byte = 0;
            const timeval limit{.tv_sec = 10, .tv_usec = 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            const auto received = ::recv(fd, &byte, 1, 0);
            EXPECT_TRUE(received == 0 || (received < 0 && errno == ECONNRESET)) << received;
            ::close(fd);
        }

        auto completion = handler->takeHeld();
        ASSERT_TRUE(completion);
        // The sign-in may still finish after the page has gone. The completion must remain
        // callable, and its outcome goes to the log.
        completion("Bad request", 400, true);
        EXPECT_TRUE(log->waitFor("Loopback", ": HandleLoopback complete failed with: Bad request"));
        EXPECT_TRUE(log->waitFor("Loopback", ": The page has gone, status 400 is not sent"));
        // These lines must be absent. They are checked without waiting, since the line about the
        // page having gone shows that the late outcome was already dealt with.
        EXPECT_FALSE(log->waitFor("Loopback", "failed to send the response", 0ms));
        EXPECT_FALSE(log->waitFor("Loopback", "successfully sent the response", 0ms));
        EXPECT_EQ(handler->abandons(), 1) << "told once";
        server->cancel();
        server.reset();
        // Runs what is left on the main queue from this round before the next one replaces the log
        // and the server.
        runLoop->runPending();
    }
}

// A page that stays is answered, and its sign-in is not ended, even when it sends more while it waits.
TEST_F(LoopbackServerTest, APageThatStaysWhileItsChallengeWaitsIsAnswered) {
    startServer(ScriptedLoopbackHandler::Mode::hold);
    const int fd = connectToLoopback(server->port());
    ASSERT_GE(fd, 0);
    const auto request = post("/challenge", kChallengeBody);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(runLoop->runUntil([&] { return handler->requests().size() == 1; }, 10s));
    // The extra bytes make the waiting connection readable without ending it. The server has to
    // tell this apart from a peer that has gone.
    const std::string more = "more bytes than the request";
    ASSERT_EQ(::send(fd, more.data(), more.size(), MSG_NOSIGNAL), static_cast<ssize_t>(more.size()));
    auto completion = handler->takeHeld();
    ASSERT_TRUE(completion);
    // No error text, status 200 and no failure: the held sign-in succeeds.
    completion(std::nullopt, 200, false);
    const timeval limit{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char chunk[512];
    // On Linux, closing a socket with unread bytes sends a reset, which can cost the peer its
    // answer. Reading to the end and comparing the full text shows that the answer survives the
    // extra bytes.
    for (ssize_t count; (count = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        answer.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(fd);
    EXPECT_EQ(answer, ExpectedAnswer{}.text());
    EXPECT_EQ(handler->abandons(), 0);
    EXPECT_EQ(handler->requests().size(), 1u) << "what came after the request is no request";
}

}  // namespace
}  // namespace quarnel
