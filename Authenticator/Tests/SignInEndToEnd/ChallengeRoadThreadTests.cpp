// The threads a page's challenge passes through on its road: the page in Debian's headless Chromium posts a challenge
// the fake org minted, and the real loopback server, handler, flow, authentication manager and device SDK answer it
// while each station of the road marks itself with the road probe. A change of thread or of queue between two
// stations in a row is one hop; the HTTP transfer to the org runs between two stations on a thread of its own and
// is not counted.

#include "Authenticator/Tests/SignInEndToEnd/LoopbackSignInHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IntegrationTests/Support/RoadRecording.h"

namespace quarnel {
namespace {

using Json = nlohmann::json;
using testing::LoopbackSignInHarness;
using testing::LoopbackSignInSuite;
using testsupport::RoadRecording;

class ChallengeRoadThreadHopsTest : public LoopbackSignInSuite {
protected:
    // The road of one challenge posted by the page, answered 200 and accepted by the org.
    std::vector<RoadRecording::Station> roadOf(const std::string& userMediation) {
        const auto minted = harness_->mint({{"userMediation", userMediation}});
        std::vector<RoadRecording::Station> road;
        {
            const RoadRecording recording;
            const auto results =
                harness_->postFromPage({minted["token"].get<std::string>()}, harness_->answerConfirmation(true));
            road = recording.stations();
            EXPECT_EQ(results, Json::parse(R"([{"status":200}])")) << harness_->logText();
        }
        const auto verification = harness_->verificationOf(minted);
        EXPECT_TRUE(!verification.is_null() && verification["ok"].get<bool>()) << verification.dump();
        return road;
    }
};

// The stations a challenge passes whether or not a screen shows, in order.
const std::vector<std::string> kEveryRoadPasses{
    "loopback: request read", "loopback: flow admitted", "flow: validation", "manager: binding event",
    "sdk: signal plug-ins and key read", "sdk: signing", "sdk: answer posted", "sdk: org answered",
    "manager: outcome", "flow: outcome", "loopback: answer written",
};

TEST_F(ChallengeRoadThreadHopsTest, AChallengeHopsBetweenThreadsThisOftenFromItsSocketToItsAnswer) {
    struct Row {
        const char* userMediation;
        int confirmations;
        int hops;
        // Where the main thread works for the challenge.
        std::vector<std::string> stationsOnMain;
    };
    const std::vector<Row> rows = {
        {"NONE", 0, 5, {"loopback: flow admitted", "flow: outcome"}},
        {"REQUIRED", 1, 7, {"loopback: flow admitted", "flow: consent", "flow: outcome"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.userMediation);
        harness_->confirmationsAnswered = 0;
        const auto road = roadOf(row.userMediation);

        EXPECT_EQ(harness_->confirmationsAnswered, row.confirmations);
        ASSERT_TRUE(RoadRecording::passesInOrder(road, kEveryRoadPasses)) << RoadRecording::describe(road);
        EXPECT_EQ(RoadRecording::hops(road), row.hops) << RoadRecording::describe(road);
        EXPECT_EQ(RoadRecording::onMain(road), row.stationsOnMain) << RoadRecording::describe(road);
        RecordProperty(std::string("road.") + row.userMediation, RoadRecording::describe(road));
    }
}

}  // namespace
}  // namespace quarnel
