/*
 * Tests the handler that answers a page's sign-in request to the loopback server. The handler
 * reads the challenge from the POST body on the calling thread, refuses at once what it cannot use
 * or has no place for, and has the provider make a flow on the main queue for the rest. The flow's
 * report becomes the answer, and its entry leaves the handler's table on the main queue. The
 * fixture gathers inputs, flows and outcomes, so a test can follow one request from body to answer
 * and check where each step ran.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Authenticator/Coordinators/LoopbackRequestHandler.h"
#include "Authenticator/Manager/AuthenticationInput.h"
#include "Authenticator/Testing/FakeCoordinatorProvider.h"
#include "Authenticator/Testing/ScriptedAuthenticationFlow.h"
#include "Authenticator/Tests/SignInRequests/SignInTestSupport.h"
#include "Platform/Dispatch.h"
#include "Platform/Encoding.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using quarnel::testing::FakeCoordinatorProvider;
using quarnel::testing::ScriptedAuthenticationFlow;
using velk::logger::VelkLoggerLogLevel;

// A token whose payload reads as a challenge.
const std::string kToken =
    testing::unvalidatedToken(R"({"orgId":"00o1","iss":"https://acme.example","transactionId":"t-1"})");

// What the handler reported.
struct Outcome {
    std::optional<std::string> message;
    // Starts at a value none of the expected outcomes below uses, so an outcome that was not
    // filled in equals none of them.
    int statusCode = -1;
    bool failed = false;
    // Lets the tests compare whole vectors of outcomes, which checks their number and order along
    // with their contents.
    bool operator==(const Outcome&) const = default;
};

// Success is reported with status 0 and no message, not with an HTTP code.
const Outcome kSignedIn{std::nullopt, 0, false};
const Outcome kBadRequest{"Bad request", 400, true};
// Shares status 400 with the outcome above; the message tells a body without a usable challenge
// from a sign-in that was tried and failed.
const Outcome kNoChallenge{"Not able to get challenge request from Loopback binding", 400, true};
const Outcome kBusy{"Too many sign-in requests in flight", 503, true};

// A body whose challenge differs from others in its issuer alone, which is what the per-issuer
// bounds count by. The issuer is pasted into the JSON unescaped, so it must hold no quote or
// backslash.
std::string bodyNaming(const std::string& issuer) {
    return R"({"challengeRequest":")" +
           testing::unvalidatedToken(R"({"orgId":"00o1","iss":")" + issuer + R"(","transactionId":"t-1"})") + R"("})";
}

LoopbackRequest challengeRequest(const std::string& body) {
    LoopbackRequest request;
    request.postData = body;
    request.method = "POST";
    request.url = "http://127.0.0.1/challenge";
    request.httpHeaders = {{"Origin", "https://acme.example"}, {"Content-Type", "application/json"}};
    // Both flags are set by hand whatever the body holds, so even "not json" reaches the handler
    // as a challenge request and its own reading of the body is what gets tested.
    request.isPostDataChallengeRequest = true;
    request.isRequestURIChallengeRequest = true;
    return request;
}

// The test thread plays the main thread: a request handled on it gets its flow before handle
// returns, while one from another thread needs the run loop pumped.
class LoopbackRequestHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainQueue::setExecutor(runLoop);
        provider->onMakeAuthenticationFlow = [this](const AuthenticationInput& input) {
            inputs.push_back(input);
            auto flow = std::make_shared<ScriptedAuthenticationFlow>();
            flows.push_back(flow);
            return flow;
        };
    }
    void TearDown() override {
        // Runs what is still queued while the handler, the provider and the lists that the
        // callbacks write to are all alive, then takes the run loop out.
        runLoop->runPending();
        platform::MainQueue::setExecutor(nullptr);
    }

    // Handles the request; the outcomes arrive in `outcomes`, wherever they are reported from.
    LoopbackRequestHandlerProtocol::Abandon handle(const std::string& body) {
        // The result is what the connection would call when its page goes away; it is empty when
        // the request was answered without a flow. The callback captures the fixture, so a flow
        // must not report after the test has ended.
        return handler->handle(challengeRequest(body),
                        [this](std::optional<std::string> message, int statusCode, bool failed) {
                            // Flows report on whatever thread completes them, so each outcome is
                            // added under the lock.
                            std::lock_guard hold(mutex);
                            outcomes.push_back({std::move(message), statusCode, failed});
                        });
    }
    // Returns a copy taken under the lock. The tests clear `outcomes` without locking, which holds
    // because they join their worker threads first.
    std::vector<Outcome> reported() {
        std::lock_guard hold(mutex);
        return outcomes;
    }

    std::shared_ptr<platform::RunLoopExecutor> runLoop = std::make_shared<platform::RunLoopExecutor>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> log =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<FakeCoordinatorProvider> provider = std::make_shared<FakeCoordinatorProvider>();
    // Declared after the provider and the log it is built from. Tests of the admission bounds
    // replace it with a handler that has small limits.
    std::shared_ptr<LoopbackRequestHandler> handler = std::make_shared<LoopbackRequestHandler>(provider, log);
    // Neither this list nor `flows` has a lock: both are filled where the flow is made, which is
    // on the main queue.
    std::vector<AuthenticationInput> inputs;
    std::vector<std::shared_ptr<ScriptedAuthenticationFlow>> flows;
    std::mutex mutex;
    std::vector<Outcome> outcomes;
};

TEST_F(LoopbackRequestHandlerTest, ABodyWithoutAUsableChallengeIsAnsweredBeforeHandleReturns) {
    const auto token = testing::unvalidatedToken(R"({"orgId":"o","iss":"i"})");
    // Cuts the token at its last dot, so "h.p.s" becomes "h.p": the payload is intact but a part
    // is missing.
    const auto twoParts = token.substr(0, token.rfind('.'));
    // In turn: no JSON, an object without the field, a field that is a number, an array instead of
    // an object, a two-part token, and three parts that do not decode.
    for (const std::string& body :
         {std::string("not json"), std::string(R"({"loginHint":"ann@example.com"})"),
          std::string(R"({"challengeRequest":42})"), std::string(R"(["challengeRequest"])"),
          R"({"challengeRequest":")" + twoParts + R"("})", std::string(R"({"challengeRequest":"a.b.c"})")}) {
        SCOPED_TRACE(body);
        outcomes.clear();
        handle(body);
        // Read without pumping the run loop, which is what shows that the answer came before
        // handle returned.
        EXPECT_EQ(reported(), std::vector<Outcome>{kNoChallenge});
        EXPECT_TRUE(handler->authenticationFlows().empty());
        EXPECT_TRUE(inputs.empty()) << "no flow is made";
    }
    // The log is not cleared between bodies, so six errors mean one for each.
    EXPECT_EQ(log->entries(VelkLoggerLogLevel::error).size(), 6u);
    EXPECT_TRUE(log->contains(VelkLoggerLogLevel::error, "Loopback",
                              std::string("Not able to get challenge request from Loopback binding")));
}

TEST_F(LoopbackRequestHandlerTest, OnAConnectionsThreadOnlyAChallengeGoesOnToTheMainQueue) {
    // The body is read on the calling thread: without a challenge the answer comes before handle returns, with
    // no turn of the main queue; a challenge's flow is made on the main queue's next turn.
    std::thread([this] { handle("not json"); }).join();
    EXPECT_EQ(reported(), std::vector<Outcome>{kNoChallenge});
    std::thread([this] { handle(R"({"challengeRequest":")" + kToken + R"("})"); }).join();
    EXPECT_TRUE(inputs.empty()) << "no flow is made off the main queue";
    // This turn of the main queue is where the provider is asked for the flow.
    runLoop->runPending();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(handler->authenticationFlows().size(), 1u);
}

TEST_F(LoopbackRequestHandlerTest, TheFlowGetsTheWholeBodyButNoLoginHintAndLeavesTheTableWhenItSucceeds) {
    const std::string body = R"({"challengeRequest":")" + kToken + R"(","loginHint":"ann@example.com"})";
    handle(body);
    ASSERT_EQ(inputs.size(), 1u);
    const auto& input = inputs[0];
    EXPECT_EQ(input.flow, AuthenticationFlow::loopbackRequest);
    EXPECT_EQ(input.postBody, body);
    EXPECT_EQ(input.parameters, LoopbackParameters::decode(body)) << "the body travels decoded";
    EXPECT_EQ(input.request, kToken);
    // The body does name a hint. It travels inside the body and its decoded parameters and is not
    // copied into the input's own field.
    EXPECT_EQ(input.loginHint, std::nullopt);
    EXPECT_EQ(input.headers, challengeRequest(body).httpHeaders);
    EXPECT_EQ(input.challenge.orgID, "00o1");
    EXPECT_EQ(input.challenge.transactionId, "t-1");

    ASSERT_EQ(flows[0]->starts(), 1);
    ASSERT_EQ(handler->authenticationFlows().size(), 1u);
    const auto& [key, kept] = *handler->authenticationFlows().begin();
    // Parsing the key and printing it again gives the same text only if it was already in the
    // printed form of a UUID.
    EXPECT_EQ(platform::Uuid::fromString(key)->uuidString(), key) << "an upper-case UUID";
    EXPECT_EQ(kept, flows[0]);
    EXPECT_TRUE(reported().empty()) << "no answer before the flow reports";

    // Completed on the main thread, so the entry is gone right away and the run loop needs no
    // turn.
    flows[0]->complete(ScriptedAuthenticationFlow::Outcome::success());
    EXPECT_EQ(reported(), std::vector<Outcome>{kSignedIn});
    EXPECT_TRUE(handler->authenticationFlows().empty());
}

TEST_F(LoopbackRequestHandlerTest, TwoRequestsRunTwoFlowsAndEachFailureIsABadRequestThatRemovesOnlyItsOwnKey) {
    const std::string body = R"({"challengeRequest":")" + kToken + R"("})";
    // The same body twice still makes two entries, so the key does not come from the request's
    // contents.
    handle(body);
    handle(body);
    ASSERT_EQ(flows.size(), 2u);
    ASSERT_EQ(handler->authenticationFlows().size(), 2u);

    // Whatever the flow's error and its status, the page reads 400.
    flows[1]->complete(ScriptedAuthenticationFlow::Outcome::failure(AuthenticationError::accountNotFound()));
    ASSERT_EQ(handler->authenticationFlows().size(), 1u);
    EXPECT_EQ(handler->authenticationFlows().begin()->second, flows[0]);
    // The error carries its own status, unauthorized, and the page is still told 400.
    flows[0]->complete(
        ScriptedAuthenticationFlow::Outcome::failure(AuthenticationError::authenticationFailedWithResponse(
            velk::sdk::DeviceAuthenticatorError::genericError("denied"), "Unauthorized",
            HTTPStatusCode::unauthorized)));
    EXPECT_TRUE(handler->authenticationFlows().empty());
    EXPECT_EQ(reported(), (std::vector<Outcome>{kBadRequest, kBadRequest}));
    EXPECT_EQ(log->entries(VelkLoggerLogLevel::error).size(), 2u);
    EXPECT_TRUE(log->contains(VelkLoggerLogLevel::error, "Loopback",
                              "Error during authentication flow: " + AuthenticationError::accountNotFound().printed()));
}

TEST_F(LoopbackRequestHandlerTest, AFlowThatFailsWhileStartingIsAnsweredAndForgottenSafely) {
    provider->onMakeAuthenticationFlow = [](const AuthenticationInput&) {
        auto flow = std::make_shared<ScriptedAuthenticationFlow>();
        // The flow reports from inside its own start, so its entry is removed while that call is
        // still on the stack. With no other owner, the flow would be destroyed under its running
        // method unless the handler held it for the length of the call.
        flow->onAuthenticate = [](const auto& completion) {
            completion(ScriptedAuthenticationFlow::Outcome::failure(AuthenticationError::invalidRequest()));
        };
        return flow;  // only the handler's table keeps it
    };
    handle(R"({"challengeRequest":")" + kToken + R"("})");
    EXPECT_EQ(reported(), std::vector<Outcome>{kBadRequest});
    EXPECT_TRUE(handler->authenticationFlows().empty());

    // No flow at all is a failed sign-in too.
    provider->onMakeAuthenticationFlow = nullptr;
    handle(R"({"challengeRequest":")" + kToken + R"("})");
    EXPECT_EQ(reported(), (std::vector<Outcome>{kBadRequest, kBadRequest}));
    EXPECT_TRUE(handler->authenticationFlows().empty());
}

// The provider owns the server that owns the handler: the handler does not keep the provider, and a request that
// comes while the provider goes is a failed sign-in that starts nothing.
TEST_F(LoopbackRequestHandlerTest, TheHandlerDoesNotKeepTheProviderAndAnswersWithoutIt) {
    // Expiring as soon as the fixture lets go proves that the handler holds no owning pointer to
    // the provider, which would otherwise form a cycle through the server.
    const std::weak_ptr<FakeCoordinatorProvider> gone = provider;
    provider.reset();
    EXPECT_TRUE(gone.expired());
    // The challenge reads well, but there is nobody to make its flow: the request is still
    // answered, with a bad request.
    handle(R"({"challengeRequest":")" + kToken + R"("})");
    EXPECT_EQ(reported(), std::vector<Outcome>{kBadRequest});
    EXPECT_TRUE(inputs.empty());
    EXPECT_TRUE(handler->authenticationFlows().empty());
}

TEST_F(LoopbackRequestHandlerTest, AnEarlyAnswerIsPassedOnAndTheFinalOutcomeFollowsIt) {
    handle(R"({"challengeRequest":")" + kToken + R"("})");
    // With the fixture's list cleared, the lock() below can succeed only because the handler's
    // table still owns the flow.
    std::weak_ptr<ScriptedAuthenticationFlow> flow = flows[0];
    flows.clear();

    // The early success answers the page and ends the flow's entry; the flow lives on by itself.
    auto running = flow.lock();
    // The local pointer keeps the flow alive once the table has dropped it, which the second
    // report below depends on.
    running->complete(ScriptedAuthenticationFlow::Outcome::success());
    EXPECT_TRUE(handler->authenticationFlows().empty());
    EXPECT_EQ(reported(), std::vector<Outcome>{kSignedIn});

    // The handler does not filter a second report: the connection gets both outcomes, in order,
    // and the late error is logged although the entry has gone.
    running->complete(ScriptedAuthenticationFlow::Outcome::failure(AuthenticationError::invalidRequest()));
    EXPECT_EQ(reported(), (std::vector<Outcome>{kSignedIn, kBadRequest}));
    EXPECT_TRUE(
        log->contains(VelkLoggerLogLevel::error, "Loopback", std::string("Error during authentication flow: ")));
}

TEST_F(LoopbackRequestHandlerTest, AFlowCompletingOnAnotherThreadLeavesTheTableOnTheMainQueue) {
    handle(R"({"challengeRequest":")" + kToken + R"("})");
    handle(R"({"challengeRequest":")" + kToken + R"("})");
    // Each thread is joined before the next one starts, so the order of the two outcomes is fixed.
    std::thread([flow = flows[0]] { flow->complete(ScriptedAuthenticationFlow::Outcome::success()); }).join();
    std::thread([flow = flows[1]] {
        flow->complete(ScriptedAuthenticationFlow::Outcome::failure(AuthenticationError::invalidOrgURL()));
    }).join();
    // The answers go straight to the connection, which moves them to its own queue.
    EXPECT_EQ(reported(), (std::vector<Outcome>{kSignedIn, kBadRequest}));
    EXPECT_EQ(handler->authenticationFlows().size(), 2u) << "the table changes only on the main queue";
    runLoop->runPending();
    EXPECT_TRUE(handler->authenticationFlows().empty());
}

TEST_F(LoopbackRequestHandlerTest, AFlowThatOutlivesTheHandlerStillReportsWithoutLogging) {
    handle(R"({"challengeRequest":")" + kToken + R"("})");
    const auto flow = flows[0];
    flows.clear();
    handler.reset();
    // Drops whatever was logged while the handler was alive, so the zero below speaks for the time
    // after its release.
    log->clear();
    flow->complete(ScriptedAuthenticationFlow::Outcome::failure(AuthenticationError::invalidRequest()));
    // The answer's callback belongs to the request and not to the handler, so it arrives even
    // without one.
    EXPECT_EQ(reported(), std::vector<Outcome>{kBadRequest});
    EXPECT_EQ(log->count(), 0u);
}

TEST_F(LoopbackRequestHandlerTest, ChallengesOverTheBoundsPerIssuerOrInAllAreAnsweredAtOnceWith503) {
    // Two in flight per issuer, three in all.
    handler = std::make_shared<LoopbackRequestHandler>(provider, log, ChallengeAdmission(2, 3));
    struct Step {
        std::string issuer;
        bool admitted;
    };
    // The places fill as 1, 2, refused, 3, refused. The third request finds two of silent.example
    // in flight; the last finds none of its own issuer, but three of three places taken.
    const std::vector<Step> steps{
        {"https://silent.example", true},
        {"https://silent.example", true},
        {"https://silent.example", false},  // over the issuer's bound
        {"https://acme.example", true},
        {"https://other.example", false},  // over the bound in all
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.issuer);
        // The flow count is compared with its value before the request, so each step is judged
        // alone.
        const auto flowsBefore = flows.size();
        outcomes.clear();
        handle(bodyNaming(step.issuer));
        EXPECT_EQ(flows.size(), flowsBefore + (step.admitted ? 1 : 0)) << "a refused challenge starts no flow";
        EXPECT_EQ(reported(), step.admitted ? std::vector<Outcome>{} : std::vector<Outcome>{kBusy});
    }
    EXPECT_EQ(handler->authenticationFlows().size(), 3u);
    EXPECT_TRUE(log->contains(VelkLoggerLogLevel::warning, "Loopback",
                              std::string(LoopbackRequestHandler::kBusyMessage) +
                                  ", refusing a challenge request at once"));

    // A flow that answers early and then reports its end frees its place once; a failed one frees its own.
    flows[0]->complete(ScriptedAuthenticationFlow::Outcome::success());
    flows[0]->complete(ScriptedAuthenticationFlow::Outcome::failure(AuthenticationError::invalidRequest()));
    runLoop->runPending();
    outcomes.clear();
    handle(bodyNaming("https://silent.example"));
    handle(bodyNaming("https://silent.example"));
    EXPECT_EQ(reported(), std::vector<Outcome>{kBusy}) << "one place came free, not two";
    // Flow 2 is the one of acme.example. Its end leaves two of three places taken, so
    // other.example, refused before, now gets in.
    flows[2]->complete(ScriptedAuthenticationFlow::Outcome::failure(AuthenticationError::invalidRequest()));
    runLoop->runPending();
    outcomes.clear();
    handle(bodyNaming("https://other.example"));
    EXPECT_TRUE(reported().empty()) << "the place in all came free";
    // Three flows from the steps, one more for silent.example and one for other.example.
    EXPECT_EQ(flows.size(), 5u);
}

TEST_F(LoopbackRequestHandlerTest, ChallengesOfUnenrolledOrgsLeaveTheEnrolledOrgsTheirPlacesAndAreRefused503WhenBacklogged) {
    // Two per issuer, four in all, two of them for orgs no account belongs to; only acme.example is enrolled.
    handler = std::make_shared<LoopbackRequestHandler>(
        provider, log, ChallengeAdmission(2, 4, 2),
        [](const Challenge& challenge) { return challenge.orgURL == "https://acme.example"; });
    // The first two take both unenrolled places. The third is refused although its issuer has none
    // in flight, and the fourth although its issuer has one of two.
    for (const auto* issuer : {"https://silent-1.example", "https://silent-2.example", "https://silent-3.example",
                               "https://silent-1.example"}) {
        handle(bodyNaming(issuer));
    }
    runLoop->runPending();
    EXPECT_EQ(flows.size(), 2u) << "two unenrolled in flight at most";
    EXPECT_EQ(reported(), std::vector<Outcome>(2, kBusy));
    outcomes.clear();
    // Two of the four places are still open, and acme.example may hold two, so both requests are
    // admitted and the table is full.
    handle(bodyNaming("https://acme.example"));
    handle(bodyNaming("https://acme.example"));
    runLoop->runPending();
    EXPECT_EQ(flows.size(), 4u) << "the enrolled org's challenges still get their places";
    EXPECT_TRUE(reported().empty());

    // An unenrolled challenge that waited too long for its validation is answered as refused, and its place frees.
    flows[0]->complete(ScriptedAuthenticationFlow::Outcome::failure(AuthenticationError::validationBacklog()));
    runLoop->runPending();
    EXPECT_EQ(reported(), std::vector<Outcome>{kBusy});
    // One unenrolled place of two is taken again and three places in all, so the issuer refused
    // earlier is admitted as the fifth flow.
    handle(bodyNaming("https://silent-3.example"));
    runLoop->runPending();
    EXPECT_EQ(flows.size(), 5u);
}

// A page that closes its connection ends its challenge's flow, which frees its place once it has reported; a page
// that goes after the answer, or one whose body held no challenge, ends nothing.
TEST_F(LoopbackRequestHandlerTest, APageThatGoesEndsItsFlowOnceAndItsPlaceFrees) {
    // With a single place, a second request can be admitted only after the first one's entry has
    // been released, which makes the release easy to see.
    handler = std::make_shared<LoopbackRequestHandler>(provider, log, ChallengeAdmission(1, 1));
    provider->onMakeAuthenticationFlow = [this](const AuthenticationInput& input) {
        inputs.push_back(input);
        auto flow = std::make_shared<ScriptedAuthenticationFlow>();
        // The flow owns this callback, so a shared pointer in it would be a cycle that keeps the
        // flow alive for good. lock() succeeds because the flow exists while its own callback
        // runs.
        flow->onAbandon = [weak = std::weak_ptr<ScriptedAuthenticationFlow>(flow)] {
            weak.lock()->complete(ScriptedAuthenticationFlow::Outcome::failure(AuthenticationError::requestAbandoned()));
        };
        flows.push_back(flow);
        return flow;
    };
    EXPECT_FALSE(handle("not json")) << "answered at once: nothing to end";
    outcomes.clear();

    auto abandon = handle(bodyNaming("https://acme.example"));
    ASSERT_TRUE(abandon);
    handle(bodyNaming("https://acme.example"));
    EXPECT_EQ(reported(), std::vector<Outcome>{kBusy}) << "the one place is taken";
    outcomes.clear();
    // The connection's thread tells it; the flow hears it on the main queue.
    std::thread(abandon).join();
    // Telling the handler only queues the work: the flow has heard nothing until the main queue
    // turns.
    EXPECT_EQ(flows[0]->abandons(), 0);
    runLoop->runPending();
    EXPECT_EQ(flows[0]->abandons(), 1);
    EXPECT_EQ(reported(), std::vector<Outcome>{kBadRequest}) << "written nowhere: the connection has closed";
    EXPECT_TRUE(handler->authenticationFlows().empty());
    EXPECT_TRUE(log->contains(VelkLoggerLogLevel::info, "Loopback",
                              std::string("The page of a challenge request has gone, ending its sign-in")));

    // A second word of the same page, or one after the flow reported, reaches no flow.
    abandon();
    runLoop->runPending();
    EXPECT_EQ(flows[0]->abandons(), 1);
    outcomes.clear();
    auto answered = handle(bodyNaming("https://acme.example"));
    ASSERT_EQ(flows.size(), 2u) << "the place came free";
    flows[1]->complete(ScriptedAuthenticationFlow::Outcome::success());
    runLoop->runPending();
    // The entry left when the flow succeeded, so this word finds nothing to end, and the one
    // outcome stays the success already reported.
    answered();
    runLoop->runPending();
    EXPECT_EQ(flows[1]->abandons(), 0);
    EXPECT_EQ(reported(), std::vector<Outcome>{kSignedIn});
}

}  // namespace
}  // namespace quarnel
