/*
 * Drives UsageReporter through its file: events are tracked into a temporary folder, then read
 * back line by line and compared as JSON. The tests cover the shape of a line, the permissions,
 * the properties that stick to later events, the size limit and several writers at once. A last
 * test runs a reporter that has no file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "IntegrationTests/Support/ChildProcess.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Dispatch.h"
#include "Platform/Json.h"
#include "Platform/UsageReporter.h"

namespace platform {
namespace {

using namespace quarnel::testsupport;
namespace fs = std::filesystem;

// Parses each line by itself, so an event spread over two lines would not pass as one. The order
// of the result is the order in the file.
std::vector<json::Json> events(const fs::path& file) {
    std::vector<json::Json> lines;
    std::istringstream text(readTextFile(file));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(json::parse(line));
    }
    return lines;
}

TEST(UsageReporterTest, EachEventIsOneJsonLineInAPrivateFile) {
    const TemporaryDirectory folder("usage-reporter");
    // The "Reports" folder does not exist yet, so the reporter has to create it, and its
    // permissions are checked below.
    const auto file = folder / "Reports" / "usage-events.jsonl";
    // A fixed clock makes the timestamp predictable. The half second is exact in binary floating
    // point and comes out as .500.
    const ManualClock clock(Date(1'700'000'000.5));
    UsageReporter reporter(file, UsageReporter::kDefaultMaximumFileSize, clock);
    reporter.trackEvent("appDBKey:Creation:Error", {{"type", "error"}, {"note", "line\nbreak \"quoted\""}});
    reporter.trackEvent("buildType", {});

    const auto lines = events(file);
    ASSERT_EQ(lines.size(), 2u);
    // In the raw string, \n and \" are JSON escapes, so the expected note holds a real newline and
    // real quotes, like the tracked one.
    EXPECT_EQ(lines[0], json::parse(R"({"time": "2023-11-14T22:13:20.500Z", "event": "appDBKey:Creation:Error",
                                        "properties": {"type": "error", "note": "line\nbreak \"quoted\""}})"));
    EXPECT_EQ(lines[1]["properties"], json::Json::object());
    // The mask keeps the set-ID and sticky bits as well, so this demands exactly 0700 for the
    // folder, and the next line exactly 0600 for the file.
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::mask, fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(UsageReporterTest, UserPropertiesGoWithEveryLaterEvent) {
    const TemporaryDirectory folder("usage-reporter");
    const auto file = folder / "events.jsonl";
    UsageReporter reporter(file);
    reporter.trackEvent("before", {});
    reporter.setUserProperty("app_instance_id", "FIRST");
    // Setting the same name again replaces the value; "FIRST" must not show up in the later event.
    reporter.setUserProperty("app_instance_id", "4C0FFEE0-0000-4000-8000-000000000001");
    reporter.trackEvent("after", {{"value", "x"}});

    const auto lines = events(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].contains("userProperties")) << "events before the property do not carry it";
    EXPECT_EQ(lines[1]["userProperties"], json::parse(R"({"app_instance_id": "4C0FFEE0-0000-4000-8000-000000000001"})"));
    EXPECT_EQ(lines[1]["properties"], json::parse(R"({"value": "x"})"));
}

TEST(UsageReporterTest, KeepsTheNewestWholeLinesWithinTheLimit) {
    const TemporaryDirectory folder("usage-reporter");
    const auto file = folder / "events.jsonl";
    // A hundred events with timestamps need far more than 2000 bytes, so older lines have to go.
    UsageReporter reporter(file, 2000);
    for (int index = 0; index < 100; ++index) {
        reporter.trackEvent("event", {{"index", std::to_string(index)}});
    }
    EXPECT_LE(fs::file_size(file), 2000u);
    const auto lines = events(file);  // every line still parses
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["properties"]["index"], "99");
    // Indexes that rise by one up to 99 show that lines were dropped from the front and none from
    // the middle.
    for (std::size_t index = 1; index < lines.size(); ++index) {
        EXPECT_EQ(std::stoi(lines[index]["properties"]["index"].get<std::string>()),
                  std::stoi(lines[index - 1]["properties"]["index"].get<std::string>()) + 1);
    }
}

TEST(UsageReporterTest, WritersOnSeveralThreadsAndProcessesLoseNothing) {
    const TemporaryDirectory folder("usage-reporter");
    const auto file = folder / "events.jsonl";
    // The queued blocks share ownership, so the reporter outlives the test body if the wait below
    // times out.
    auto reporter = std::make_shared<UsageReporter>(file);
    ChildProcess child([&] {
        // A second reporter on the same path: the two processes have just the file in common.
        UsageReporter own(file);
        for (int index = 0; index < 200; ++index) own.trackEvent("child", {{"index", std::to_string(index)}});
    });
    DispatchGroup group;
    for (int index = 0; index < 200; ++index) {
        group.async(DispatchQueue::global(), [reporter, index] {
            reporter->trackEvent("thread", {{"index", std::to_string(index)}});
        });
    }
    ASSERT_TRUE(group.wait(std::chrono::seconds(60)));
    ASSERT_EQ(child.wait(), 0);
    // 200 events from each side. Trimming would lower the count, so the default limit must have
    // room for them.
    EXPECT_EQ(events(file).size(), 400u);
}

TEST(UsageReporterTest, WithoutAFileEventsAreDropped) {
    UsageReporter reporter(std::nullopt);
    reporter.trackEvent("event", {{"a", "b"}});
    EXPECT_FALSE(reporter.file().has_value());
}

}  // namespace
}  // namespace platform
