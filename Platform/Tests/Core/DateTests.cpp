/*
 * Checks dates held as seconds since 1970, their ISO 8601 text in both directions, the log
 * timestamps and the system clock. Many expected texts show one instant, kMarch5, through
 * different zones. Tests of local time set the zone with ScopedTimeZone, which other threads see
 * as well, so they must not run beside other code that depends on the zone. Table tests name the
 * current row through SCOPED_TRACE, so a failure tells which input caused it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <optional>
#include <string>

#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "Platform/Date.h"

using platform::Clock;
using platform::Date;
using platform::formatLocal;
using platform::formatLogFileNameTimestamp;
using platform::formatLogLineTimestamp;
using platform::formatUtc;
namespace iso8601 = platform::iso8601;

namespace {

using quarnel::testsupport::ScopedTimeZone;

// 2024-03-05T13:07:09.123Z
constexpr double kMarch5 = 1709644029.123;

}  // namespace

TEST(Date, ReferenceDateIsTheStartOf2001) {
    EXPECT_EQ(iso8601::format(Date::fromTimeIntervalSinceReferenceDate(0)), "2001-01-01T00:00:00Z");
    // From 1970 to 2001 there are 11323 days of 86400 seconds, which makes 978307200.
    EXPECT_EQ(Date(kMarch5).timeIntervalSinceReferenceDate(), kMarch5 - 978307200.0);
    EXPECT_EQ(Date(10).timeIntervalSince(Date(4)), 6);
    EXPECT_LT(Date(1), Date(1).addingTimeInterval(0.001));
    EXPECT_EQ(iso8601::format(Date::distantPast()), "0001-01-01T00:00:00Z");
}

TEST(Date, Iso8601WritesUtcWithAndWithoutMilliseconds) {
    struct Case {
        double seconds;
        const char* withMilliseconds;
        const char* whole;
    };
    // Worked example: -86400.25 goes down to the whole second -86401, which is 23:59:59 on 30
    // December, and leaves 0.75 counting forward, hence ".750". Doubles near 1.7e9 lie about
    // 0.00000024 apart, so .123 is stored only to within that step, yet its text must still read
    // 123 and not 122.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00Z"},
        {1714566896.789, "2024-05-01T12:34:56.789Z", "2024-05-01T12:34:56Z"},
        {kMarch5, "2024-03-05T13:07:09.123Z", "2024-03-05T13:07:09Z"},
        {951782400.5, "2000-02-29T00:00:00.500Z", "2000-02-29T00:00:00Z"},
        // Milliseconds are truncated, never rounded up into the next second.
        {59.9996, "1970-01-01T00:00:59.999Z", "1970-01-01T00:00:59Z"},
        // Before 1970 the fraction still counts forward from the whole second.
        {-0.001, "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59Z"},
        {-86400.25, "1969-12-30T23:59:59.750Z", "1969-12-30T23:59:59Z"},
        {253402300799.999, "9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59Z"},
        // Far dates keep their year (as gmtime writes it) instead of wrapping around.
        {1e12, "33658-09-27T01:46:40.000Z", "33658-09-27T01:46:40Z"},
        {-1e12, "-29719-04-05T22:13:20.000Z", "-29719-04-05T22:13:20Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.withMilliseconds);
        EXPECT_EQ(iso8601::formatWithMilliseconds(Date(c.seconds)), c.withMilliseconds);
        EXPECT_EQ(iso8601::format(Date(c.seconds)), c.whole);
    }
}

TEST(Date, Iso8601ReadsFractionsAndOffsets) {
    struct Case {
        const char* text;
        double seconds;
    };
    // An offset is subtracted to reach UTC: 14:34:56+02:00 and 07:04:56-05:30 are both 12:34:56Z.
    // The colon in the offset may be left out, and "t" and "z" may be lower case.
    const Case cases[] = {
        {"2024-05-01T12:34:56.789Z", 1714566896.789}, {"2024-05-01T12:34:56Z", 1714566896},
        {"2024-05-01T12:34:56.7Z", 1714566896.7},     {"2024-05-01T12:34:56.123456789Z", 1714566896.123456789},
        {"2024-05-01T14:34:56+02:00", 1714566896},    {"2024-05-01T14:34:56.5+0200", 1714566896.5},
        {"2024-05-01T07:04:56-05:30", 1714566896},    {"2024-05-01T12:34:56+00:00", 1714566896},
        {"2024-05-01t12:34:56z", 1714566896},         {"2000-02-29T00:00:00Z", 951782400},
        {"1969-12-31T23:59:59.999Z", -0.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto date = iso8601::parse(c.text);
        // Ends the test at the first text that cannot be read, because the next line dereferences
        // the result.
        ASSERT_TRUE(date.has_value());
        // The tolerance is needed for the row with nine fraction digits, which are finer than a
        // double can hold at this size.
        EXPECT_NEAR(date->timeIntervalSince1970(), c.seconds, 1e-6);
    }
    // What we write reads back to the same millisecond text.
    Date written(kMarch5);
    EXPECT_EQ(iso8601::formatWithMilliseconds(*iso8601::parse(iso8601::formatWithMilliseconds(written))),
              "2024-03-05T13:07:09.123Z");
}

TEST(Date, Iso8601RefusesMalformedText) {
    // Each text breaks one rule: a missing part, a field of the wrong width, a value out of range,
    // or characters before or after the date. Days are checked against the month and year, so 29
    // February is refused for 2023 but read for 2000 above. Second 61 is refused; second 60 is not
    // tried here.
    for (const char* text : {"",
                             "2024-05-01",
                             "2024-05-01T12:34:56",
                             "2024-05-01 12:34:56Z",
                             "2024-05-01T12:34Z",
                             "2024-5-01T12:34:56Z",
                             "2024-05-01T12:34:56.Z",
                             "2024-05-01T12:34:56.789",
                             "2024-05-01T12:34:56+02",
                             "2024-05-01T12:34:56+2:00",
                             "2024-05-01T12:34:56Z ",
                             " 2024-05-01T12:34:56Z",
                             "2024-13-01T12:34:56Z",
                             "2024-00-01T12:34:56Z",
                             "2023-02-29T12:34:56Z",
                             "2024-04-31T12:34:56Z",
                             "2024-05-01T24:00:00Z",
                             "2024-05-01T12:60:56Z",
                             "2024-05-01T12:34:61Z",
                             "2024-05-01T12:34:56+24:00",
                             "2024-05-01T12:34:56+02:60",
                             "+2024-05-01T12:34:56Z",
                             "2024-05-01T12:34:56ZZ",
                             "2024-05-01T12:34:56.1.2Z"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(iso8601::parse(text), std::nullopt);
    }
}

TEST(Date, LogLineTimestampUsesTheLocalZone) {
    struct Case {
        const char* zone;
        const char* expected;
    };
    // One hour east of UTC is written "-1" in POSIX zone strings.
    const Case cases[] = {
        {"XXX-1", "2024/03/05 14:07:09:123 +0100"},  {"UTC0", "2024/03/05 13:07:09:123 +0000"},
        {"XXX+5", "2024/03/05 08:07:09:123 -0500"},  {"XXX-5:30", "2024/03/05 18:37:09:123 +0530"},
        {"XXX+12", "2024/03/05 01:07:09:123 -1200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // The zone is set anew in each turn. For "XXX-5:30", 13:07 UTC plus 5:30 gives 18:37; for
        // "XXX+12", 13:07 minus 12 hours gives 01:07 on the same day.
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(formatLogLineTimestamp(Date(kMarch5)), c.expected);
    }
    // Within one second only the milliseconds move; a zone change within it shows at once.
    {
        ScopedTimeZone zone("XXX-1");
        // 9.123 + 0.5 is 9.623 and 9.123 - 0.123 is 9.000, so both dates stay in the second
        // already formatted. Text reused for that second would still need new milliseconds.
        EXPECT_EQ(formatLogLineTimestamp(Date(kMarch5 + 0.5)), "2024/03/05 14:07:09:623 +0100");
        EXPECT_EQ(formatLogLineTimestamp(Date(kMarch5 - 0.123)), "2024/03/05 14:07:09:000 +0100");
    }
    {
        ScopedTimeZone zone("XXX+5");
        // The second is the same as before but the zone is not, so an equal second alone is no
        // ground for reusing text.
        EXPECT_EQ(formatLogLineTimestamp(Date(kMarch5 + 0.5)), "2024/03/05 08:07:09:623 -0500");
    }
    // A zone with daylight saving time takes the offset that holds at the date itself.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Summer time in this zone runs from the last Sunday in March to the last Sunday in October. 5
    // March lies before it, so 13:07 UTC gains one hour; 1 July lies within it, so 12:07 UTC gains
    // two.
    EXPECT_EQ(formatLogLineTimestamp(Date(kMarch5)), "2024/03/05 14:07:09:123 +0100");
    EXPECT_EQ(formatLogLineTimestamp(Date(1719835629.004)), "2024/07/01 14:07:09:004 +0200");
}

// A thread that has formatted lines keeps what it saw of the zone; a zone set meanwhile by another thread shows in
// its very next line.
TEST(Date, LogLineTimestampOnAnotherThreadSeesAZoneSetMeanwhile) {
    ScopedTimeZone east("XXX-1");
    std::promise<std::string> firstLine;
    std::promise<void> zoneSet;
    // std::launch::async is required: a deferred task would start only at secondLine.get(), and
    // the wait for the first line would never end. Both lines come from this one thread, so the
    // second meets whatever the first left behind.
    auto secondLine = std::async(std::launch::async, [&firstLine, zoneWasSet = zoneSet.get_future()] {
        firstLine.set_value(formatLogLineTimestamp(Date(kMarch5)));
        zoneWasSet.wait();
        return formatLogLineTimestamp(Date(kMarch5));
    });
    // Waiting for the first line before the zone changes keeps the change from overlapping the
    // formatting; the zoneSet promise holds the second line back until the change is done.
    EXPECT_EQ(firstLine.get_future().get(), "2024/03/05 14:07:09:123 +0100");
    ScopedTimeZone west("XXX+5");
    zoneSet.set_value();
    EXPECT_EQ(secondLine.get(), "2024/03/05 08:07:09:123 -0500");
}

TEST(Date, LogFileNameTimestampIsUtcWhateverTheZone) {
    ScopedTimeZone zone("XXX-9");
    // Local time here would be 22:07, nine hours ahead, so the hour 13 shows that UTC was used.
    EXPECT_EQ(formatLogFileNameTimestamp(Date(kMarch5)), "2024-03-05--13-07-09-123");
    // Milliseconds are padded to three digits: 0.05 seconds is written "050".
    EXPECT_EQ(formatLogFileNameTimestamp(Date(0.05)), "1970-01-01--00-00-00-050");
}

TEST(Date, PatternsExpandMillisecondsAndLeaveOtherConversionsToStrftime) {
    ScopedTimeZone zone("XXX-2");
    EXPECT_EQ(formatUtc(Date(kMarch5), "%H:%M:%S.%f"), "13:07:09.123");
    EXPECT_EQ(formatLocal(Date(kMarch5), "%H:%M:%S.%f %z"), "15:07:09.123 +0200");
    // "%%" is taken as a pair before "%f" is looked for, so "%%f" yields the text "%f" and not a
    // percent sign with milliseconds.
    EXPECT_EQ(formatUtc(Date(kMarch5), "100%% %%f %f"), "100% %f 123");
    // strftime returns 0 for an empty result as well as for a buffer that is too small, which
    // makes the empty pattern a case of its own.
    EXPECT_EQ(formatUtc(Date(kMarch5), ""), "");
}

TEST(Clock, SystemClockFollowsTheWallClock) {
    const Clock& clock = Clock::system();
    // Equal addresses show that each call hands out the same clock object.
    EXPECT_EQ(&clock, &Clock::system());
    double before = static_cast<double>(std::time(nullptr));
    double now = clock.now().timeIntervalSince1970();
    EXPECT_GE(now, before - 1);
    // std::time drops the fraction, so a reading taken in the same second can be almost one second
    // larger; the added second allows for that.
    EXPECT_LE(now, static_cast<double>(std::time(nullptr)) + 1);
    auto steady = clock.steadyNow();
    // A steady clock never runs backwards, so the earlier reading cannot exceed the later one.
    EXPECT_LE(steady, std::chrono::steady_clock::now());
}
