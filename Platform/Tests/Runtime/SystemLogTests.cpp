/*
 * Checks what SystemLog::write puts on standard error, both for single messages and for a batch
 * gathered in SystemLog::Lines. Standard error is captured around each write and compared as text.
 * The first test picks its expectation by whether the journal's socket exists on the machine. The
 * second takes the joined output of single writes as its reference, so it holds with or without a
 * journal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits.h>

#include <string>
#include <vector>

#include "IntegrationTests/Support/SystemLogRecorder.h"

#include "Platform/SystemLog.h"

namespace {

using platform::SystemLog;

// A failed stat, such as for a missing path, counts as no journal, and so does a path that is not
// a socket.
bool journalSocketExists() {
    struct stat info {};
    return ::stat("/run/systemd/journal/socket", &info) == 0 && S_ISSOCK(info.st_mode);
}

TEST(SystemLogTests, writesOneLinePerMessageToStandardErrorWithoutAJournal) {
    struct Case {
        SystemLog::Priority priority;
        int journalPriority;
        const char* expected;
    };
    const Case cases[] = {
        {SystemLog::Priority::error, 3, "com.velk.quarnel[network] <error> request failed\n"},
        {SystemLog::Priority::defaultPriority, 5, "com.velk.quarnel[network] <default> request failed\n"},
        {SystemLog::Priority::info, 6, "com.velk.quarnel[network] <info> request failed\n"},
        {SystemLog::Priority::debug, 7, "com.velk.quarnel[network] <debug> request failed\n"},
    };
    for (const auto& c : cases) {
        // Pins the enum's numeric values, which match the syslog levels: 3 for error up to 7 for
        // debug.
        EXPECT_EQ(static_cast<int>(c.priority), c.journalPriority);
        testing::internal::CaptureStderr();
        SystemLog::write(c.priority, "com.velk.quarnel", "network", "request failed");
        const std::string written = testing::internal::GetCapturedStderr();
        if (journalSocketExists()) {
            EXPECT_EQ(written, "") << "the journal takes the message";
        } else {
            EXPECT_EQ(written, c.expected);
        }
    }
}

TEST(SystemLogTests, writesGatheredLinesAsEachWouldHaveBeenWritten) {
    // Enough lines that standard error takes them in more than one write, and one line longer than a pipe takes
    // whole by itself.
    SystemLog::Lines lines("com.velk.quarnel", "default");
    std::vector<std::pair<SystemLog::Priority, std::string>> logged;
    for (int i = 0; i < 100; ++i) {
        const auto priority = i % 3 == 0 ? SystemLog::Priority::error : SystemLog::Priority::info;
        logged.emplace_back(priority, "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i), 'x'));
    }
    logged.emplace_back(SystemLog::Priority::debug, std::string(PIPE_BUF + 10, 'y'));
    logged.emplace_back(SystemLog::Priority::defaultPriority, "last");
    std::string expected;
    for (const auto& [priority, message] : logged) {
        lines.add(priority, message);
        testing::internal::CaptureStderr();
        SystemLog::write(priority, "com.velk.quarnel", "default", message);
        expected += testing::internal::GetCapturedStderr();
    }

    {
        // The recorder lives only in this block, so it is gone before standard error is captured
        // below.
        quarnel::testsupport::SystemLogRecorder recorder;
        SystemLog::write(lines);
        const auto entries = recorder.entries();
        // Stops the test on a mismatch, since the loop indexes entries by the size of logged.
        ASSERT_EQ(entries.size(), logged.size());
        for (std::size_t i = 0; i < logged.size(); ++i) {
            EXPECT_EQ(entries[i].priority, logged[i].first) << i;
            EXPECT_EQ(entries[i].category, "default") << i;
            EXPECT_EQ(entries[i].message, logged[i].second) << i;
        }
    }
    testing::internal::CaptureStderr();
    // The same lines are written a second time, so the first write must have left them in place.
    SystemLog::write(lines);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);

    lines.clear();
    EXPECT_TRUE(lines.empty());
    testing::internal::CaptureStderr();
    SystemLog::write(lines);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
