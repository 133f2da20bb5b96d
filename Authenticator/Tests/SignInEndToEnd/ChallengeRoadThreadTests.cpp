// The threads a page's challenge passes through on its road: the page in Debian's headless Chromium posts a challenge
// the fake org minted, and the real loopback server, handler, flow, authentication manager and device SDK answer it
// while each station of the road marks itself with the road probe. A change of thread or of queue between two
// stations in a row is one hop; the HTTP transfer to the org runs between two stations on a thread of its own and
// is not counted.

#include "Authenticator/Tests/SignInEndToEnd/LoopbackSignInHarness.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/RoadProbe.h"

namespace quarnel {
namespace {

using Json = nlohmann::json;
using testing::LoopbackSignInHarness;
using testing::LoopbackSignInSuite;

// What the stations marked while it was installed, in the order they marked.
class RoadRecording {
public:
    struct Station {
        std::string name;
        std::string queue;
        std::thread::id thread;
    };

    RoadRecording() {
        const std::lock_guard lock(mutex_);
        stations_.clear();
        platform::road_probe::install(&record);
    }
    ~RoadRecording() { platform::road_probe::install(nullptr); }
    RoadRecording(const RoadRecording&) = delete;
    RoadRecording& operator=(const RoadRecording&) = delete;

    std::vector<Station> stations() const {
        const std::lock_guard lock(mutex_);
        return stations_;
    }

    // The number of changes of thread or queue between stations in a row.
    static int hops(const std::vector<Station>& road) {
        int count = 0;
        for (std::size_t i = 1; i < road.size(); ++i) {
            if (road[i].thread != road[i - 1].thread || road[i].queue != road[i - 1].queue) ++count;
        }
        return count;
    }

    // One station a line, "name  [queue #thread]", with a marker where the road hops.
    static std::string describe(const std::vector<Station>& road) {
        std::map<std::thread::id, int> threadNumbers;
        std::string text;
        for (std::size_t i = 0; i < road.size(); ++i) {
            const auto& station = road[i];
            const auto number = threadNumbers.try_emplace(station.thread, int(threadNumbers.size()) + 1).first->second;
            const bool hop = i > 0 && (station.thread != road[i - 1].thread || station.queue != road[i - 1].queue);
            text += std::string(hop ? "-> " : "   ") + station.name + "  [" +
                    (station.queue.empty() ? std::string("no queue") : station.queue) + " #" +
                    std::to_string(number) + "]\n";
        }
        return text;
    }

private:
    static void record(std::string_view station, std::string_view queue) {
        const bool onMain = platform::MainQueue::isMainThread();
        const std::lock_guard lock(mutex_);
        stations_.push_back(Station{std::string(station), onMain ? std::string("main") : std::string(queue),
                                    std::this_thread::get_id()});
    }

    static inline std::mutex mutex_;
    static inline std::vector<Station> stations_;
};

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

bool passesInOrder(const std::vector<RoadRecording::Station>& road, const std::vector<std::string>& expected) {
    std::size_t next = 0;
    for (const auto& station : road) {
        if (next < expected.size() && station.name == expected[next]) ++next;
    }
    return next == expected.size();
}

std::vector<std::string> onMain(const std::vector<RoadRecording::Station>& road) {
    std::vector<std::string> names;
    for (const auto& station : road) {
        if (station.queue == "main") names.push_back(station.name);
    }
    return names;
}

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
        ASSERT_TRUE(passesInOrder(road, kEveryRoadPasses)) << RoadRecording::describe(road);
        EXPECT_EQ(RoadRecording::hops(road), row.hops) << RoadRecording::describe(road);
        EXPECT_EQ(onMain(road), row.stationsOnMain) << RoadRecording::describe(road);
        RecordProperty(std::string("road.") + row.userMediation, RoadRecording::describe(road));
    }
}

}  // namespace
}  // namespace quarnel
