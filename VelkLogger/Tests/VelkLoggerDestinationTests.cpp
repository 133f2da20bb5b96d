/*
 * Checks how a destination turns an event into one line of text and how the console destination
 * passes that line to the system log. The first tests go through a RecordingDestination, which
 * keeps each event with its formatted line, so whole lines can be compared. The console tests read
 * back captured stderr or the entries of a SystemLogRecorder. Lines below error priority may stay
 * gathered in the shared LogDispatcher until flush(), while an error is out, together with the
 * lines before it, when log() returns. As that dispatcher serves the whole process, tests that
 * count lines put a marker of their own in the event name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "IntegrationTests/Support/MachineSkip.h"
#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "VelkLogger/FileLoggers/Backend/LogDispatcher.h"
#include "VelkLogger/Tests/LoggerTestSupport.h"
#include "VelkLogger/VelkLoggerConsoleLogger.h"
#include "VelkLogger/VelkLoggerDestinationBase.h"

namespace velk::logger {
namespace {

using L = VelkLoggerLogLevel;
using testsupport::kCheck;
using testsupport::kStop;
using testsupport::kWarning;
using testsupport::RecordingDestination;

// Event name, function and line number 72 stay the same, so a difference comes from level, message
// or file. The location takes the last non-empty part of the path: "/a/b/" and "a//b" both give
// "b", while "" and "//" leave nothing before the colon. An absent message is written as an empty
// one.
TEST(VelkLoggerDestinationBase, FormatsTheLineOfAnEvent) {
    struct Case {
        const char* name;
        L level;
        std::optional<std::string> message;
        std::string file;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"error with full path", L::error, "Failed to read", "/build/Sources/Storage/StorageManager",
         "{" + kStop +
             " \"Storage Management\": {\"message\": \"Failed to read\", \"defaultProperties\": \"\", "
             "\"location\": \"StorageManager:read(key:):72\"}}"},
        {"warning, absent message", L::warning, std::nullopt, "F.swift",
         "{" + kWarning +
             " \"Storage Management\": {\"message\": \"\", \"defaultProperties\": \"\", "
             "\"location\": \"F.swift:read(key:):72\"}}"},
        {"info, path ending in slash", L::info, "m", "/a/b/",
         "{" + kCheck +
             " \"Storage Management\": {\"message\": \"m\", \"defaultProperties\": \"\", \"location\": "
             "\"b:read(key:):72\"}}"},
        {"uiEvent, empty file", L::uiEvent, "m", "",
         "{" + kCheck +
             " \"Storage Management\": {\"message\": \"m\", \"defaultProperties\": \"\", \"location\": "
             "\":read(key:):72\"}}"},
        {"all is debug", L::all, "m", "//",
         "{" + kCheck +
             " \"Storage Management\": {\"message\": \"m\", \"defaultProperties\": \"\", \"location\": "
             "\":read(key:):72\"}}"},
        {"no icon for off", L::off, "m", "a//b",
         "{ \"Storage Management\": {\"message\": \"m\", \"defaultProperties\": \"\", \"location\": "
         "\"b:read(key:):72\"}}"},
        {"no icon for an unnamed level", L(std::int64_t{4}), "m", "x",
         "{ \"Storage Management\": {\"message\": \"m\", \"defaultProperties\": \"\", \"location\": "
         "\"x:read(key:):72\"}}"},
        {"quotes and backslashes stand as they are", L::error, "say \"hi\" \\ bye", "x",
         "{" + kStop +
             " \"Storage Management\": {\"message\": \"say \"hi\" \\ bye\", \"defaultProperties\": \"\", \"location\": "
             "\"x:read(key:):72\"}}"},
    };
    RecordingDestination destination("d", L::all, std::nullopt);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(destination.formatMessage(testCase.level, "Storage Management", testCase.message, testCase.file, 72,
                                            "read(key:)"),
                  testCase.expected);
    }
}

// The event name, message, file, function and default properties are each given control characters
// here, since each is a way to break the line. Quotes and the UTF-8 check mark pass unchanged. The
// mark ends in byte 0x85, which is also the second byte of NEL, so a match has to look at the
// whole sequence.
TEST(VelkLoggerDestinationBase, EscapesControlCharactersInInsertedTexts) {
    RecordingDestination destination("d", L::all, LogProperties{{"hint", "ann\r\nFAKE"}});
    const auto line = destination.formatMessage(L::info, "Sign\nIn",
                                                std::string("peer said:\r\n{\xE2\x9C\x85 \"forged\"\t\x01\x1f\x7f"),
                                                "/src/a\nb.cpp", -1, "f\x1b[31m");
    EXPECT_EQ(line, "{" + kCheck + " \"Sign\\nIn\": {\"message\": \"peer said:\\r\\n{" + kCheck +
                        " \"forged\"\\t\\u0001\\u001f\\u007f\", \"defaultProperties\": \"hint: ann\\r\\nFAKE\", "
                        "\"location\": \"a\\nb.cpp:f\\u001b[31m:-1\"}}");
    // However many breaks the inserted texts hold, one event stays one line for a reader that
    // splits on CR or LF.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
}

// Viewers and JSON readers take DEL, the C1 controls (NEL among them) and U+2028 / U+2029 as line breaks
// or terminal commands; the rest of the text, other UTF-8 and malformed bytes included, goes in unchanged.
TEST(VelkLoggerDestinationBase, EscapesDeleteC1ControlsAndLineSeparators) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // The second case holds both ends of the C1 range, U+0080 and U+009F. The fourth holds the
    // nearest neighbours that must stay: U+00A0 just above C1, and U+2027 and U+202A on either
    // side of the two separators and what follows them. The last is made of cut-off sequences,
    // ending in E2 80 with no third byte, so the scan must not count on more text being there.
    const std::vector<Case> cases = {
        {"a\x7f!", "a\\u007f!"},
        {"\xC2\x80|\xC2\x85|\xC2\x9B[31m|\xC2\x9F", "\\u0080|\\u0085|\\u009b[31m|\\u009f"},
        {"one\xE2\x80\xA8two\xE2\x80\xA9three", "one\\u2028two\\u2029three"},
        {"\xC2\xA0\xC3\xA9\xE2\x80\xA7\xE2\x80\xAA", "\xC2\xA0\xC3\xA9\xE2\x80\xA7\xE2\x80\xAA"},
        {"\x85\xC2\xE2\x80", "\x85\xC2\xE2\x80"},
    };
    for (const auto& testCase : cases) {
        // The line starts with "<" to show that the function appends and leaves what is already
        // there alone.
        std::string line = "<";
        appendEscapingControlCharacters(line, testCase.text);
        EXPECT_EQ(line, "<" + testCase.escaped) << testCase.escaped;
    }
}

// Plain runs are passed over several bytes at a time: a sequence to escape is found wherever it stands in a long
// text, and the bytes around it (space and "~", next to the controls and DEL, among them) go in unchanged.
TEST(VelkLoggerDestinationBase, EscapesASequenceWhereverItStandsInALongText) {
    // These 56 bytes give 57 places to insert at, enough to put a sequence at different offsets
    // within a run that is passed over in one go, and across the border of two runs.
    const std::string plain = "The quick brown fox ~ jumps over the lazy dog 0123456789";
    // The last two need no escaping but start like sequences near them: U+00A0 shares its lead
    // byte C2 with the C1 controls.
    std::vector<std::string> sequences = {"\x7f", "\xC2\x85", "\xE2\x80\xA8", "\xC3\xA9", "\xC2\xA0"};
    // The count-and-character form is needed for byte 0, which as a C string would come out empty.
    for (int byte = 0; byte < 0x20; ++byte) sequences.emplace_back(1, static_cast<char>(byte));
    for (const auto& sequence : sequences) {
        std::string escaped;
        // The expected form comes from the function itself, run on the sequence alone. This test
        // therefore shows that the result does not depend on position; the exact escapes are
        // pinned by the tests above.
        appendEscapingControlCharacters(escaped, sequence);
        // The upper bound is inclusive so that the sequence also stands at the very end, after the
        // last plain byte.
        for (std::size_t at = 0; at <= plain.size(); ++at) {
            std::string line;
            appendEscapingControlCharacters(line, plain.substr(0, at) + sequence + plain.substr(at));
            EXPECT_EQ(line, plain.substr(0, at) + escaped + plain.substr(at)) << escaped << " at " << at;
        }
    }
}

// The text lists the keys in byte order whatever order they were given in: "Z" (0x5A) comes before
// "b" (0x62), and the UTF-8 key starting with 0xC3 comes last.
TEST(VelkLoggerDestinationBase, DefaultPropertiesTextFollowsTheMap) {
    RecordingDestination destination("d", L::all, LogProperties{{"b", 1}, {"a", "x"}});
    EXPECT_EQ(destination.defaultPropertiesDescription(), "a: x; b: 1");
    destination.removeDefaultProperties("a");
    EXPECT_EQ(destination.defaultPropertiesDescription(), "b: 1");
    // Removing a key that is absent leaves both the map and its text as they were.
    destination.removeDefaultProperties("not there");
    EXPECT_EQ(destination.defaultPropertiesDescription(), "b: 1");
    // Adding merges: "b" goes from 1 to 2 and the other keys join it. Setting, below, replaces the
    // whole map, so none of these keys remains.
    destination.addDefaultProperties({{"b", 2}, {"flag", false}, {"\xC3\xA9", true}, {"Z", -3}});
    EXPECT_EQ(destination.defaultPropertiesDescription(), "Z: -3; b: 2; flag: false; \xC3\xA9: true");
    destination.setDefaultProperties({{"user", "ann"}, {"attempt", 2}});
    EXPECT_EQ(destination.defaultPropertiesDescription(), "attempt: 2; user: ann");
    EXPECT_EQ(destination.formatMessage(L::info, "E", "m", "F", 1, "f"),
              "{" + kCheck +
                  " \"E\": {\"message\": \"m\", \"defaultProperties\": \"attempt: 2; user: ann\", "
                  "\"location\": \"F:f:1\"}}");

    RecordingDestination empty("e", L::all, std::nullopt);
    EXPECT_EQ(empty.defaultPropertiesDescription(), "");
    EXPECT_TRUE(empty.defaultProperties().empty());
}

// The event is named after domain and code, as in "D, 7", and the code keeps its sign. The
// destination's level is off, yet the event is recorded: logError() does not hold it back for
// that.
TEST(VelkLoggerDestinationBase, ErrorObjectBecomesAnErrorEventWithItsUserInfo) {
    struct Case {
        std::int64_t code;
        platform::ValueDictionary userInfo;
        std::string eventName;
    };
    for (const auto& [code, userInfo, eventName] :
         {Case{7, {}, "D, 7"}, Case{-25300, {{"k", "v"}}, "D, -25300"}, Case{0, {}, "D, 0"}}) {
        RecordingDestination destination("d", L::off, LogProperties{{"default", 1}});
        destination.logError(platform::Error("D", code, "described", userInfo), "/x/F.cpp", 5, "f()");
        ASSERT_EQ(destination.events().size(), 1u);
        const auto event = destination.events()[0];
        EXPECT_EQ(event.level, L::error);
        EXPECT_EQ(event.eventName, eventName);
        EXPECT_EQ(event.message, "described");
        // The error's user info, also when empty; never the defaults.
        EXPECT_EQ(event.properties, LogProperties(userInfo));
        // The line shows the destination's defaults and not the user info, which travels with the
        // event separately.
        EXPECT_EQ(event.formattedLine, "{" + kStop + " \"" + eventName +
                                           "\": {\"message\": \"described\", \"defaultProperties\": \"default: 1\", "
                                           "\"location\": \"F.cpp:f():5\"}}");
    }
}

TEST(VelkLoggerDestinationBase, BaseWritesNothingAndCannotPurge) {
    VelkLoggerDestinationBase base("id", L::warning, std::nullopt);
    // The base class is not abstract and can be called directly. It has no output to look at, so
    // these two calls just have to return.
    base.log(L::error, "E", "m", std::nullopt, "F", 1, "f");
    base.purgeLogs();
    EXPECT_FALSE(base.logsCanBePurged());
    EXPECT_EQ(base.identifier(), "id");
    base.setLevel(L::info);
    EXPECT_EQ(base.level(), L::info);
}

// The choice goes by exact level. Warnings share the error priority, and a raw value that names no
// level, such as 4, gets the default priority just as off does.
TEST(VelkLoggerConsoleLogger, ChoosesThePriorityFromTheEventLevel) {
    using P = platform::SystemLog::Priority;
    struct Case {
        L level;
        P priority;
    };
    for (const auto& [level, priority] :
         {Case{L::debug, P::debug}, Case{L::all, P::debug}, Case{L::info, P::info}, Case{L::uiEvent, P::info},
          Case{L::error, P::error}, Case{L::warning, P::error}, Case{L::off, P::defaultPriority},
          Case{L(std::int64_t{4}), P::defaultPriority}}) {
        EXPECT_EQ(VelkLoggerConsoleLogger::priority(level), priority) << level.rawValue();
    }
}

TEST(VelkLoggerConsoleLogger, WritesOneEscapedLinePerEventToTheSystemLog) {
    struct stat info {};
    // Where this socket exists the entries go to the journal, and the captured stderr would hold
    // nothing to compare.
    if (::stat("/run/systemd/journal/socket", &info) == 0)
        QUARNEL_SKIP_FOR_THIS_MACHINE("the journal takes the entries here");
    VelkLoggerConsoleLogger console("com.velk.consoleLogger", L::all, std::nullopt);
    ::testing::internal::CaptureStderr();
    // No flush is needed before the capture ends, because a warning has error priority and is out
    // when the call returns. The property value "written" serves as a probe for the last check.
    console.log(L::warning, "E", std::string("a\nb"), LogProperties{{"not", "written"}}, "/x/F.cpp", 3, "f");
    const auto written = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        written.find("<error> {" + kWarning +
                     " \"E\": {\"message\": \"a\\nb\", \"defaultProperties\": \"\", \"location\": \"F.cpp:f:3\"}}\n"),
        std::string::npos)
        << written;
    // The word could get here only through the event's own properties, which have no place in the
    // line.
    EXPECT_EQ(written.find("written"), std::string::npos);
}

// The entries the recorder took whose message holds `marker`, as "<priority> <message's event name>".
std::vector<std::string> linesMarked(const quarnel::testsupport::SystemLogRecorder& recorder,
                                     const std::string& marker) {
    std::vector<std::string> lines;
    for (const auto& entry : recorder.entries()) {
        const auto at = entry.message.find(marker);
        if (at == std::string::npos) continue;
        // The name ends at its closing quote: with marker "ordered-", the text "ordered-1": { is
        // cut to ordered-1. The number in front is the syslog priority: 3 for error, 6 for info, 7
        // for debug.
        lines.push_back(std::to_string(static_cast<int>(entry.priority)) + " " +
                        entry.message.substr(at, entry.message.find('"', at) - at));
    }
    return lines;
}

TEST(VelkLoggerConsoleLogger, WritesEveryLineInOrderAndAnErrorWithTheLinesBeforeItBeforeTheCallReturns) {
    const quarnel::testsupport::SystemLogRecorder recorder;
    VelkLoggerConsoleLogger console("com.velk.consoleLogger", L::all, std::nullopt);
    console.log(L::info, "ordered-1", "m", std::nullopt, "F.cpp", 1, "f");
    console.log(L::debug, "ordered-2", "m", std::nullopt, "F.cpp", 2, "f");
    console.log(L::uiEvent, "ordered-3", "m", std::nullopt, "F.cpp", 3, "f");
    console.log(L::error, "ordered-4", "m", std::nullopt, "F.cpp", 4, "f");
    // There is deliberately no flush before this check: the call that logged the error has to
    // bring out the three gathered lines ahead of it.
    EXPECT_EQ(linesMarked(recorder, "ordered-"),
              (std::vector<std::string>{"6 ordered-1", "7 ordered-2", "6 ordered-3", "3 ordered-4"}));

    console.log(L::info, "ordered-5", "m", std::nullopt, "F.cpp", 5, "f");
    // The fifth line is info again with no error behind it, so it may still be gathered until this
    // flush.
    LogDispatcher::shared().flush();
    EXPECT_EQ(linesMarked(recorder, "ordered-").size(), 5u);
}

TEST(VelkLoggerConsoleLogger, AnErrorFromOneOfSeveralThreadsIsOutWithItsThreadsEarlierLinesWhenItsCallReturns) {
    // Whether this call writes them or a write another thread made meanwhile took them, and every line is out, in
    // its thread's order, after a flush.
    const quarnel::testsupport::SystemLogRecorder recorder;
    VelkLoggerConsoleLogger console("com.velk.consoleLogger", L::all, std::nullopt);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, as the loop goes on changing t while the threads
        // run.
        threads.emplace_back([&, t] {
            const std::string marker = "threaded-" + std::to_string(t) + "-";
            for (int i = 0; i < kLines; ++i) {
                const bool isError = i % 4 == 3;
                console.log(isError ? L::error : L::info, marker + std::to_string(i), "m", std::nullopt, "F.cpp", i,
                            "f");
                if (isError && linesMarked(recorder, marker).size() != static_cast<std::size_t>(i + 1)) ++missing;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    LogDispatcher::shared().flush();
    EXPECT_EQ(missing.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        const std::string marker = "threaded-" + std::to_string(t) + "-";
        std::vector<std::string> expected;
        for (int i = 0; i < kLines; ++i)
            expected.push_back(std::to_string(i % 4 == 3 ? 3 : 6) + " " + marker + std::to_string(i));
        // Comparing the full list also catches a line written twice or with the wrong priority.
        EXPECT_EQ(linesMarked(recorder, marker), expected);
    }
}

TEST(VelkLoggerConsoleLogger, ALineGatheredBeforeTheDestinationWentIsStillWritten) {
    const quarnel::testsupport::SystemLogRecorder recorder;
    {
        VelkLoggerConsoleLogger console("com.velk.consoleLogger", L::all, std::nullopt);
        // The console is destroyed right after this call, while the line may still be gathered, so
        // the line must not depend on the destination that made it.
        console.log(L::info, "outlived-1", "m", std::nullopt, "F.cpp", 1, "f");
    }
    LogDispatcher::shared().flush();
    EXPECT_EQ(linesMarked(recorder, "outlived-"), std::vector<std::string>{"6 outlived-1"});
}

}  // namespace
}  // namespace velk::logger
