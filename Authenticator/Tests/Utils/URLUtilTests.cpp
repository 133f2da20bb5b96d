/*
 * Pins down how URLUtil cleans up, parses and compares org URLs given as loose text. Each test
 * walks a table and adds the input to its failure messages, so a failing row can be told from the
 * others. Parsing reports unreadable text to the logger it is given, so those tests pass in a
 * recording one and look at what arrived.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Utils/URLUtil.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using velk::logger::VelkLoggerLogLevel;
using velk::logger::testing::RecordingLogger;

struct NormalizeCase {
    const char* input;
    // Empty when the input holds no URL at all, which is the case for blank text.
    std::optional<std::string> expected;
};

TEST(URLUtilTest, NormalizeOrgURL) {
    const std::vector<NormalizeCase> cases{
        {" \n Acme.Example.COM/Path/To \t\n", "https://acme.example.com/path/to"},
        {"HTTPS://Acme.example.com", "https://acme.example.com"},
        {"http://acme.example.com", "https://acme.example.com"},
        // Every "http://" becomes "https://", not only a leading one.
        {"https://acme.example.com/redirect=http://other.example.com",
         "https://acme.example.com/redirect=https://other.example.com"},
        {"acme.example.com/a/http://b/http://c", "https://acme.example.com/a/https://b/https://c"},
        {"ftp://acme.example.com", "https://ftp://acme.example.com"},
        {" \n\t ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(URLUtil::normalizeOrgURL(input), expected) << input;
    }
}

TEST(URLUtilTest, ParseOrgURLKeepsOnlySchemeUserHostAndPort) {
    // One logger serves all rows, so the count of zero at the end shows that no row logged
    // anything.
    RecordingLogger log;
    const std::vector<NormalizeCase> cases{
        {"Acme.Example.com/path/page?query=1#fragment", "https://acme.example.com"},
        {"http://acme.example.com:8443/path", "https://acme.example.com:8443"},
        {"https://admin@acme.example.com:8443/x?y#z", "https://admin@acme.example.com:8443"},
        {"acme.example.com/", "https://acme.example.com"},
    };
    for (const auto& [input, expected] : cases) {
        const auto url = URLUtil::parseOrgURL(input, log);
        ASSERT_TRUE(url.has_value()) << input;
        EXPECT_EQ(url->string(), expected) << input;
    }
    EXPECT_EQ(log.count(), 0u);
}

TEST(URLUtilTest, ParseOrgURLLogsWhatItCannotRead) {
    struct Case {
        const char* input;
        const char* message;
    };
    const std::vector<Case> cases{
        {"acme example.com", "Not able to convert to URL object acme example.com"},
        // Our URL reader refuses an authority without a host outright.
        {"https:///path-only", "Not able to convert to URL object https:///path-only"},
    };
    for (const auto& [input, message] : cases) {
        // A logger for each row, so a line logged for one cannot satisfy the check of another.
        RecordingLogger log;
        EXPECT_FALSE(URLUtil::parseOrgURL(input, log).has_value()) << input;
        EXPECT_TRUE(log.contains(VelkLoggerLogLevel::error, "Parse Org URL", std::string(message))) << input;
    }
    // Blank text is no URL, and not worth a log line.
    RecordingLogger quiet;
    EXPECT_FALSE(URLUtil::parseOrgURL("  \n", quiet).has_value());
    EXPECT_EQ(quiet.count(), 0u);
}

TEST(URLUtilTest, IsSameOrgURL) {
    struct Case {
        const char* first;
        const char* second;
        bool same;
    };
    const std::vector<Case> cases{
        {"https://acme.example.com/", "https://acme.example.com", true},
        {"acme.example.com", "https://acme.example.com", true},
        {"acme.example.com/", "https://acme.example.com", true},
        {"https://Acme.example.com", "https://acme.example.com", false},
        // "http://" is not replaced here: it gets "https://" in front of it.
        {"http://acme.example.com", "https://acme.example.com", false},
        {"https://acme.example.com//", "https://acme.example.com", false},
        {"https://acme.example.com//", "https://acme.example.com/", false},
    };
    for (const auto& [first, second, same] : cases) {
        EXPECT_EQ(URLUtil::isSameOrgURL(first, second), same) << first << " vs " << second;
        // The answer must not depend on the order of the two URLs.
        EXPECT_EQ(URLUtil::isSameOrgURL(second, first), same) << second << " vs " << first;
    }
}

}  // namespace
}  // namespace quarnel
