/*
 * Tests how the coordinator turns a custom-URL link into a sign-in flow. A link goes through the
 * manager's parser, brings up the main window at once and starts its flow after a delay; the
 * flow's report then removes its table entry and sends the window back. The fixture replaces the
 * main queue with a run loop and the clock with a manual one, so nothing queued or delayed happens
 * until a test pumps or advances. Flows are scripted, and each test decides when and on which
 * thread they report.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Authenticator/Coordinators/CustomURLHandlingCoordinator.h"
#include "Authenticator/Coordinators/MainWindowPresentationCoordinator.h"
#include "Authenticator/Manager/AuthenticationInput.h"
#include "Authenticator/Testing/FakeCoordinatorProvider.h"
#include "Authenticator/Testing/RecordingScreenPresenter.h"
#include "Authenticator/Testing/ScriptedAuthenticationFlow.h"
#include "Authenticator/Tests/SignInRequests/SignInTestSupport.h"
#include "Platform/Dispatch.h"
#include "Platform/Encoding.h"
#include "Platform/Testing/ManualDispatchClock.h"
#include "Platform/UrlEventDispatcher.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using quarnel::testing::FakeCoordinatorProvider;
using quarnel::testing::ScriptedAuthenticationFlow;
using velk::logger::VelkLoggerLogLevel;

// The orgId in this payload is what the first test expects to find in the decoded challenge, so
// the two must change together.
const std::string kLinkToken = testing::unvalidatedToken(R"({"orgId":"00o1","iss":"https://acme.example"})");

// Reads links of the form "<challenge>|<login hint>"; the entries are not used by the coordinator.
class LinkReadingManager : public AuthenticationManagerProtocol {
public:
    void handleLoopbackChallenge(velk::sdk::LoopbackParameters, std::string, HeaderMap, std::shared_ptr<Context>,
                                 std::function<void()>, LoopbackFailure, IdentityStepCallbacks) override {}
    void handleAuthentication(std::string, std::optional<HeaderMap>, std::optional<std::string>,
                              std::shared_ptr<Context>, std::function<void()>, CustomURLFailure,
                              IdentityStepCallbacks) override {}
    void handleAuthentication(std::shared_ptr<platform::AuthorizationRequest>, const BindingEventMaker&,
                              std::shared_ptr<Context>, IdentityStepCallbacks, std::function<void()>,
                              std::function<void()>) override {}
    bool validateChallengeRequest(const std::string&, const std::string&,
                                  const std::shared_ptr<VelkAccount>&) override {
        return false;
    }
    bool validateChallengeRequestWithOrg(const std::string&, const std::string&, const std::optional<Org>&) override {
        return false;
    }
    ChallengeLink parseAppleEvent(std::string_view eventURL) override {
        parsed.emplace_back(eventURL);
        // Splits at the first bar. "T|ann" gives challenge T and hint "ann"; "T|" gives T and a
        // hint that is present but empty; "|ann" gives a hint alone. Without a bar, find returns
        // npos, so the whole text becomes the challenge and the hint stays unset.
        const auto bar = eventURL.find('|');
        ChallengeLink link;
        if (!eventURL.substr(0, bar).empty()) link.challengeRequest = std::string(eventURL.substr(0, bar));
        if (bar != std::string_view::npos) link.loginHint = std::string(eventURL.substr(bar + 1));
        return link;
    }
    std::vector<std::string> parsed;
};

class CountingPresentation : public MainWindowPresentationCoordinatorProtocol {
public:
    void start() override { ++starts; }
    int starts = 0;
};

class CustomURLHandlingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The run loop and the clock are process-wide settings, so TearDown has to undo both or
        // the next test would inherit them.
        platform::MainQueue::setExecutor(runLoop);
        platform::DispatchClock::install(clock);
        provider->onMakeMainWindowPresentation = [this] {
            auto presentation = std::make_unique<CountingPresentation>();
            // The raw pointer is taken before ownership leaves with the return. It may be
            // dereferenced only while the coordinator still holds that presentation; after a
            // replacement it serves for comparing addresses at most.
            presentations.push_back(presentation.get());
            return presentation;
        };
        provider->onMakeAuthenticationFlow = [this](const AuthenticationInput& input) {
            inputs.push_back(input);
            // The test shares ownership of each flow, so it can still complete one after the
            // coordinator has dropped it or has itself gone.
            flows.push_back(std::make_shared<ScriptedAuthenticationFlow>());
            return flows.back();
        };
    }
    void TearDown() override {
        // The coordinator goes first, so that it can take out its own handler. The dispatcher is
        // then cleared of any handler a test put in, which may refer to that test's locals. Blocks
        // still queued run while the fixture's members exist, and the clock and executor are
        // uninstalled last.
        coordinator.reset();
        platform::UrlEventDispatcher::remove();
        runLoop->runPending();
        platform::DispatchClock::install(nullptr);
        platform::MainQueue::setExecutor(nullptr);
    }

    // Moves the clock and then pumps the loop, so a block that came due and was handed to the main
    // queue has run when this returns.
    void advance(std::chrono::milliseconds by) {
        clock->advance(by);
        runLoop->runPending();
    }

    std::shared_ptr<platform::RunLoopExecutor> runLoop = std::make_shared<platform::RunLoopExecutor>();
    std::shared_ptr<platform::ManualDispatchClock> clock = std::make_shared<platform::ManualDispatchClock>();
    std::shared_ptr<velk::logger::testing::RecordingLogger> log =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<uitest::RecordingScreenPresenter> window = std::make_shared<uitest::RecordingScreenPresenter>();
    std::shared_ptr<LinkReadingManager> manager = std::make_shared<LinkReadingManager>();
    std::shared_ptr<FakeCoordinatorProvider> provider = std::make_shared<FakeCoordinatorProvider>();
    // Declared after the four members its initializer reads, because members are initialized in
    // order of declaration. It is built before SetUp installs the run loop and the clock.
    std::shared_ptr<CustomURLHandlingCoordinator> coordinator =
        std::make_shared<CustomURLHandlingCoordinator>(window, manager, provider, log);
    std::vector<const CountingPresentation*> presentations;  // each made one; the coordinator owns the latest
    std::vector<AuthenticationInput> inputs;
    std::vector<std::shared_ptr<ScriptedAuthenticationFlow>> flows;
};

TEST_F(CustomURLHandlingTest, AChallengeLinkBringsTheWindowForwardAndStartsItsFlowATenthOfASecondLater) {
    coordinator->install();
    platform::UrlEventDispatcher::dispatch(kLinkToken + "|ann@example.com");
    runLoop->runPending();
    EXPECT_EQ(manager->parsed, std::vector<std::string>{kLinkToken + "|ann@example.com"});
    ASSERT_EQ(presentations.size(), 1u);
    EXPECT_EQ(presentations[0]->starts, 1);
    EXPECT_EQ(coordinator->presentMainUI(), presentations[0]);
    // The window is up by now, but the flow still waits for the clock, which has not moved.
    EXPECT_TRUE(inputs.empty());

    // The two steps bracket the delay: at 99 ms in total nothing has started, and one more
    // millisecond makes the 100 at which the flow is made.
    advance(99ms);
    EXPECT_TRUE(inputs.empty());
    advance(1ms);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].flow, AuthenticationFlow::customURLScheme);
    EXPECT_EQ(inputs[0].request, kLinkToken);
    EXPECT_EQ(inputs[0].loginHint, "ann@example.com");
    EXPECT_EQ(inputs[0].challenge.orgID, "00o1");
    EXPECT_EQ(flows[0]->starts(), 1);
    ASSERT_EQ(coordinator->authenticationFlows().size(), 1u);
    EXPECT_EQ(coordinator->authenticationFlows().begin()->second, flows[0]);
    EXPECT_EQ(window->windowSentBack, 0);

    flows[0]->complete(ScriptedAuthenticationFlow::Outcome::success());
    runLoop->runPending();
    EXPECT_TRUE(coordinator->authenticationFlows().empty());
    EXPECT_EQ(window->windowSentBack, 1);
}

TEST_F(CustomURLHandlingTest, ALinkWithoutADecodableChallengeIsLoggedOnceAndDropped) {
    // Three ways to have no challenge: a hint alone, a three-part token that does not decode, and
    // an empty link.
    for (const std::string& link : {std::string("|ann@example.com"), std::string("a.b.c|"), std::string("")}) {
        SCOPED_TRACE(link);
        // Cleared for each link, so the count of one below holds per link and not for the whole
        // loop.
        log->clear();
        coordinator->handleAppleEvent(link);
        // Ten times the start delay, so a flow scheduled by mistake would have shown up by the
        // checks below.
        advance(1s);
        EXPECT_EQ(log->entries().size(), 1u);
        EXPECT_TRUE(log->contains(VelkLoggerLogLevel::error, "Handle CUS",
                                  std::string("Not able to decode the challenge request from CUS")));
    }
    EXPECT_TRUE(presentations.empty()) << "no window is shown";
    EXPECT_TRUE(inputs.empty());
    EXPECT_EQ(coordinator->presentMainUI(), nullptr);
}

TEST_F(CustomURLHandlingTest, TwoLinksRunTwoFlowsThatEachLeaveUnderTheirOwnKey) {
    // Called on the main thread, so both presentations exist without the run loop being pumped.
    coordinator->handleAppleEvent(kLinkToken + "|ann@example.com");
    coordinator->handleAppleEvent(kLinkToken + "|bob@example.com");
    ASSERT_EQ(presentations.size(), 2u);
    EXPECT_EQ(coordinator->presentMainUI(), presentations[1]) << "the latest presentation replaces the first";
    advance(100ms);
    ASSERT_EQ(flows.size(), 2u);
    ASSERT_EQ(coordinator->authenticationFlows().size(), 2u);

    // A flow may report on any thread; its entry leaves on the main queue, after success or failure alike.
    std::thread([flow = flows[1]] {
        flow->complete(ScriptedAuthenticationFlow::Outcome::failure(AuthenticationError::accountNotFound()));
    }).join();
    // The thread has been joined, so the flow has already reported; both entries are still there
    // because the removal waits on the main queue.
    EXPECT_EQ(coordinator->authenticationFlows().size(), 2u);
    runLoop->runPending();
    ASSERT_EQ(coordinator->authenticationFlows().size(), 1u);
    EXPECT_EQ(coordinator->authenticationFlows().begin()->second, flows[0]);
    // A failed sign-in sends the window back just as a successful one does.
    EXPECT_EQ(window->windowSentBack, 1);

    flows[0]->complete(ScriptedAuthenticationFlow::Outcome::success());
    runLoop->runPending();
    EXPECT_TRUE(coordinator->authenticationFlows().empty());
    EXPECT_EQ(window->windowSentBack, 2);
}

TEST_F(CustomURLHandlingTest, AReleasedCoordinatorTakesOutOnlyTheHandlerItInstalled) {
    EXPECT_FALSE(coordinator->registered());
    coordinator->install();
    coordinator->install();  // again, as on each activation
    EXPECT_TRUE(coordinator->registered());
    // Installing twice still leaves one handler, which a single release takes out, as the check
    // after the reset shows.
    EXPECT_TRUE(platform::UrlEventDispatcher::hasHandler());
    coordinator.reset();
    EXPECT_FALSE(platform::UrlEventDispatcher::hasHandler());

    // One installed and then replaced (a browser sign-in took the slot) leaves the newer handler alone.
    coordinator = std::make_shared<CustomURLHandlingCoordinator>(window, manager, provider, log);
    coordinator->install();
    std::vector<std::string> otherSaw;
    // Takes the slot over while the coordinator still believes its own handler is installed, which
    // is the case its destructor has to tell apart.
    platform::UrlEventDispatcher::install([&](const std::string& text) { otherSaw.push_back(text); });
    coordinator.reset();
    ASSERT_TRUE(platform::UrlEventDispatcher::hasHandler());

    // One never installed leaves the slot untouched as well.
    coordinator = std::make_shared<CustomURLHandlingCoordinator>(window, manager, provider, log);
    coordinator.reset();
    platform::UrlEventDispatcher::dispatch("http://localhost:65112/login/callback?code=x");
    runLoop->runPending();
    // One entry shows that the newer handler is still in place and ran once; the empty `parsed`
    // below shows that no link went to the manager.
    EXPECT_EQ(otherSaw, std::vector<std::string>{"http://localhost:65112/login/callback?code=x"});
    EXPECT_TRUE(manager->parsed.empty());
}

TEST_F(CustomURLHandlingTest, APendingStartKeepsTheCoordinatorUntilItsFlowIsMade) {
    coordinator->handleAppleEvent(kLinkToken + "|");
    // Watches the coordinator without owning it, so once the fixture's pointer is reset, whatever
    // keeps it alive is the pending start.
    std::weak_ptr<CustomURLHandlingCoordinator> weak = coordinator;
    coordinator.reset();
    EXPECT_FALSE(weak.expired()) << "the scheduled start holds it";
    advance(100ms);
    ASSERT_EQ(flows.size(), 1u);
    // The link ends with the bar, so the hint is present and empty; an unset hint would not
    // compare equal to "".
    EXPECT_EQ(inputs[0].loginHint, "");
    EXPECT_TRUE(weak.expired()) << "a running flow does not keep its owner";
    // The flow is still alive through the fixture's list, so its completion runs although the
    // coordinator it would report to has been destroyed.
    flows[0]->complete(ScriptedAuthenticationFlow::Outcome::success());
    runLoop->runPending();
    EXPECT_EQ(window->windowSentBack, 0) << "a released coordinator does nothing more";
}

}  // namespace
}  // namespace quarnel
