// The loopback road up to the flow: curl posts to the real server, whose connections hand challenges to the real
// request handler; the flows are scripted.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Authenticator/Coordinators/LoopbackRequestHandler.h"
#include "Authenticator/Manager/AuthenticationInput.h"
#include "Authenticator/Manager/Loopback/Server.h"
#include "Authenticator/Testing/FakeCoordinatorProvider.h"
#include "Authenticator/Testing/ScriptedAuthenticationFlow.h"
#include "Authenticator/Tests/Loopback/LoopbackTestSupport.h"
#include "Authenticator/Tests/SignInRequests/SignInTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "Platform/Dispatch.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using quarnel::testing::ScriptedAuthenticationFlow;

// The token carries a placeholder signature and these tests never validate it: the body only has
// to parse as a challenge, and the scripted flow then decides the outcome.
const std::string kBody = R"({"challengeRequest":")" +
                          testing::unvalidatedToken(R"({"orgId":"00o1","iss":"https://acme.example"})") +
                          R"(","loginHint":"ann@example.com"})";

// The test thread plays the main queue. Work the handler or server sends there runs only while
// post() or runPending() turns runLoop, so a test has to drain the loop before it checks state
// that such work changes.
class LoopbackRoadTest : public ::testing::Test {
protected:
    using Outcome = ScriptedAuthenticationFlow::Outcome;

    // The executor goes in before the server exists, so main queue work finds it from the first
    // connection on. Each flow copies onAuthenticate when it is made, so a test must set the
    // script before it posts.
    void SetUp() override {
        platform::MainQueue::setExecutor(runLoop);
        provider->onMakeAuthenticationFlow = [this](const AuthenticationInput&) {
            auto flow = std::make_shared<ScriptedAuthenticationFlow>();
            flow->onAuthenticate = onAuthenticate;
            flows.push_back(flow);
            return flow;
        };
        // The scripted console user is the effective user of the test process, and curl inherits
        // that user as its child.
        auto peerCheck = std::make_shared<LocalPeerCheck>(
            std::make_unique<testing::ScriptedConsoleUser>(platform::ConsoleUserState::user(::geteuid())),
            std::make_unique<SocketTableOwnerProvider>(), ::geteuid());
        // Port 0 lets the system pick a free port, which post() reads back from the server. If
        // make fails, the assertion stops SetUp before start() is called on null.
        server = Server::make(0, handler, {.log = log, .metricsLogger = metrics, .peerCheck = std::move(peerCheck)});
        ASSERT_TRUE(server);
        server->start();
    }
    // This also runs after a failed SetUp, hence the null check. The server is cancelled first, so
    // that main queue work left by its connections is drained while the executor is still
    // installed.
    void TearDown() override {
        if (server) server->cancel();
        runLoop->runPending();
        platform::MainQueue::setExecutor(nullptr);
    }

    // The status line curl read for a post of body, while the main queue keeps turning.
    std::string post(const std::string& body) {
        // The flag and the result are shared with the worker, which may outlive this call if the
        // wait below gives up. The flag is set after the result is stored, so seeing it true means
        // the output is complete.
        const auto done = std::make_shared<std::atomic<bool>>(false);
        const auto result = std::make_shared<testsupport::CommandResult>();
        // The time limits nest: curl gives up after 20 seconds, the subprocess after 30 and the
        // run loop after 40, so the innermost one reports first. The -i option puts the status
        // line at the head of the output.
        const std::vector<std::string> command{"curl",
                                               "-s",
                                               "-i",
                                               "--max-time",
                                               "20",
                                               "-H",
                                               "Content-Type: application/json",
                                               "--data-binary",
                                               body,
                                               "http://127.0.0.1:" + std::to_string(server->port()) + "/challenge"};
        // runCommand blocks until curl ends, so it runs on a queue of its own and leaves this
        // thread free to turn the main queue.
        platform::DispatchQueue::create("test.curl")->async([=] {
            *result = testsupport::runCommand(command, testsupport::CommandOptions().timingOutAfter(30s));
            *done = true;
        });
        EXPECT_TRUE(runLoop->runUntil([&] { return done->load(); }, 40s));
        EXPECT_TRUE(result->succeeded()) << result->output;
        return result->output.substr(0, result->output.find('\n'));
    }

    std::shared_ptr<platform::RunLoopExecutor> runLoop = std::make_shared<platform::RunLoopExecutor>();
    std::shared_ptr<testing::WaitingLogger> log = std::make_shared<testing::WaitingLogger>();
    std::shared_ptr<testing::RecordingMetrics> metrics = std::make_shared<testing::RecordingMetrics>();
    std::shared_ptr<testing::FakeCoordinatorProvider> provider = std::make_shared<testing::FakeCoordinatorProvider>();
    // Built from provider and log, so it must stay declared after both.
    std::shared_ptr<LoopbackRequestHandler> handler = std::make_shared<LoopbackRequestHandler>(provider, log);
    std::shared_ptr<Server> server;
    std::function<void(const AuthenticationFlowCoordinatorProtocol::Completion&)> onAuthenticate;
    // A strong reference to each flow made, in order, so a test can count them and complete one
    // after the handler has dropped it.
    std::vector<std::shared_ptr<ScriptedAuthenticationFlow>> flows;
};

TEST_F(LoopbackRoadTest, ThePageReads200OnlyForASignInThatSucceeded) {
    // A number where the token belongs is turned down before any flow is made. The reason phrase
    // reads OK for 400 as well, so only the number tells the answers apart.
    EXPECT_EQ(post(R"({"challengeRequest":42})"), "HTTP/1.1 400 OK");
    EXPECT_TRUE(flows.empty());

    // A flow that reports later, from a worker, as the device SDK does.
    onAuthenticate = [](const auto& completion) {
        platform::DispatchQueue::global()->async([completion] { completion(Outcome::success()); });
    };
    EXPECT_EQ(post(kBody), "HTTP/1.1 200 OK");
    onAuthenticate = [](const auto& completion) {
        platform::DispatchQueue::global()->async(
            [completion] { completion(Outcome::failure(AuthenticationError::accountNotFound())); });
    };
    EXPECT_EQ(post(kBody), "HTTP/1.1 400 OK");
    // Three posts but two flows, since the malformed body made none.
    ASSERT_EQ(flows.size(), 2u);
    runLoop->runPending();
    EXPECT_TRUE(handler->authenticationFlows().empty());
}

TEST_F(LoopbackRoadTest, AnEarlyAnswerReads200AndTheFinalOutcomeIsLogged) {
    // The outcome arrives inside the call that starts the flow, before that call has returned.
    onAuthenticate = [](const auto& completion) { completion(Outcome::success()); };
    EXPECT_EQ(post(kBody), "HTTP/1.1 200 OK");
    ASSERT_EQ(flows.size(), 1u);
    runLoop->runPending();
    EXPECT_TRUE(handler->authenticationFlows().empty());

    // The flow keeps itself (here the test keeps it) and reports its end after the page has its answer.
    flows[0]->complete(Outcome::failure(AuthenticationError::invalidRequest()));
    // The page already has its 200, so the late failure, which would be a 400, can only be logged.
    // The test waits for the entries instead of expecting them at once.
    EXPECT_TRUE(log->waitFor("Loopback", "Error during authentication flow: "));
    EXPECT_TRUE(log->waitFor("Loopback", ": An answer was already written, status 400 is not sent"));
}

}  // namespace
}  // namespace quarnel
