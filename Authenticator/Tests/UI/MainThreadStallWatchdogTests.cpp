#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Authenticator/Tests/UI/UITestSupport.h"
#include "Authenticator/View/Kit/MainThreadStallWatchdog.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

std::string stallReportText(const std::filesystem::path& report) {
    std::ifstream in(report);
    std::string text;
    std::getline(in, text);
    return text;
}

// Turns the loop for about the given time.
void turnTheLoopFor(std::chrono::milliseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A main thread that stops turning its loop shows as a stall about as long as the stop; the report follows the
// longest one.
TEST(MainThreadStallWatchdogTests, aBlockedLoopIsMeasuredAndReported) {
    const testsupport::TemporaryDirectory folder;
    const auto report = folder.path() / "stalls.txt";
    const testsupport::ScopedEnvironment variable(MainThreadStallWatchdog::kReportVariable, report.string());
    const auto watchdog = MainThreadStallWatchdog::fromEnvironment();
    ASSERT_TRUE(watchdog);
    EXPECT_EQ(stallReportText(report), "0");

    turnTheLoopFor(100ms);
    std::this_thread::sleep_for(300ms);  // the main thread waits: no tick can run
    turnTheLoopFor(100ms);
    const auto stall = watchdog->longestStall();
    EXPECT_GE(stall, 250ms);
    EXPECT_LT(stall, 10s);
    EXPECT_EQ(stallReportText(report), std::to_string(stall.count()));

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
