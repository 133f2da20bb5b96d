#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/Tests/UI/UITestSupport.h"
#include "Authenticator/View/Kit/MainThreadStallWatchdog.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

// The report's lines: each stall's end on the steady clock and its length, in milliseconds.
std::vector<std::pair<std::int64_t, std::int64_t>> stallReportLines(const std::filesystem::path& report) {
    std::ifstream in(report);
    std::vector<std::pair<std::int64_t, std::int64_t>> lines;
    std::int64_t at = 0;
    std::int64_t stall = 0;
    while (in >> at >> stall) lines.emplace_back(at, stall);
    return lines;
}

std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Turns the loop for about the given time.
void turnTheLoopFor(std::chrono::milliseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A main thread that stops turning its loop shows as a stall about as long as the stop, in the report too.
TEST(MainThreadStallWatchdogTests, aBlockedLoopIsMeasuredAndReported) {
    const testsupport::TemporaryDirectory folder;
    const auto report = folder.path() / "stalls.txt";
    const testsupport::ScopedEnvironment variable(MainThreadStallWatchdog::kReportVariable, report.string());
    const auto watchdog = MainThreadStallWatchdog::fromEnvironment();
    ASSERT_TRUE(watchdog);
    EXPECT_TRUE(stallReportLines(report).empty());

    turnTheLoopFor(100ms);
    const auto before = steadyMilliseconds();
    constexpr auto blocked = 300ms;
    std::this_thread::sleep_for(blocked);  // the main thread waits: no tick can run
    turnTheLoopFor(100ms);
    const auto stall = watchdog->longestStall();
    EXPECT_GE(stall, 250ms);
    EXPECT_LT(stall, 10s);
    // The stall is in the report, dated after the wait ended (a loaded machine may add shorter ones after it). The
    // stall itself counts from the last tick before the wait, which a busy machine may have run late.
    const auto lines = stallReportLines(report);
    ASSERT_FALSE(lines.empty());
    const auto longest =
        *std::max_element(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(longest.second, stall.count());
    EXPECT_GE(longest.first, before + blocked.count());

    // A shorter stall later leaves the longest as it was.
    std::this_thread::sleep_for(50ms);
    turnTheLoopFor(50ms);
    EXPECT_EQ(watchdog->longestStall(), stall);
}

TEST(MainThreadStallWatchdogTests, offUnlessTheEnvironmentNamesAReport) {
    const testsupport::ScopedEnvironment variable(MainThreadStallWatchdog::kReportVariable, std::nullopt);
    EXPECT_FALSE(MainThreadStallWatchdog::fromEnvironment());
}

}  // namespace
}  // namespace quarnel
