#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Platform/SystemLog.h"

namespace {

using platform::SystemLog;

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

}  // namespace
