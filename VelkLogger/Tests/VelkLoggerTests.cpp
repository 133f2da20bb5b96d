/*
 * Tests the logging facade against destinations that record what reaches them. Events go in
 * through direct calls, shorthands and macros, and the tests read back which destinations received
 * them and with which texts and properties. Further tests cover the table of destinations, changes
 * of level and default properties, calls made from inside a destination, and logging from several
 * threads while the table changes. The last test leaves the facade out and uses a recording logger
 * to see the one call behind each shorthand or macro.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "VelkLogger/Testing/RecordingLogger.h"
#include "VelkLogger/Tests/LoggerTestSupport.h"
#include "VelkLogger/VelkLogger.h"

namespace velk::logger {
namespace {

using L = VelkLoggerLogLevel;
using testsupport::RecordingDestination;

std::shared_ptr<RecordingDestination> destination(const std::string& identifier, L level,
                                                  std::optional<LogProperties> defaults = std::nullopt) {
    return std::make_shared<RecordingDestination>(identifier, level, defaults);
}

void logAt(VelkLogger& logger, L level) {
    logger.log(level, "E", "m", std::nullopt, "/a/F.cpp", 1, "f");
}

TEST(VelkLogger, DeliversAnEventOnlyToDestinationsWhoseLevelHoldsAllItsBits) {
    // The union of 28 and 16 is 28 again, so this destination must turn up in exactly the cases
    // where the one at warning does.
    const L fromList({L::warning, L::error});
    // Bit 4 is what warning (28) adds to uiEvent (24). An event carrying just this bit is
    // therefore turned down by the destinations at error and uiEvent, although it has no name of
    // its own.
    const L unnamed(std::int64_t{4});
    struct Case {
        const char* name;
        L event;
        std::vector<std::string> reached;
    };
    const std::vector<Case> cases = {
        {"info", L::info, {"all", "debug", "info"}},
        {"error", L::error, {"all", "debug", "error", "fromList", "info", "uiEvent", "warning"}},
        {"warning", L::warning, {"all", "debug", "fromList", "info", "warning"}},
        {"debug", L::debug, {"all", "debug"}},
        {"uiEvent", L::uiEvent, {"all", "debug", "fromList", "info", "uiEvent", "warning"}},
        // No bits: every destination admits it, even one at off.
        {"off", L::off, {"all", "debug", "error", "fromList", "info", "off", "uiEvent", "warning"}},
        {"unnamed bit 4", unnamed, {"all", "debug", "fromList", "info", "warning"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Fresh destinations for each case, so events recorded in an earlier case cannot count as
        // reached in this one.
        std::vector<std::shared_ptr<RecordingDestination>> all = {
            destination("off", L::off),         destination("error", L::error),   destination("uiEvent", L::uiEvent),
            destination("warning", L::warning), destination("info", L::info),     destination("debug", L::debug),
            destination("all", L::all),         destination("fromList", fromList)};
        VelkLogger logger({all.begin(), all.end()});
        logAt(logger, testCase.event);

        std::vector<std::string> reached;
        for (const auto& each : all) {
            const auto events = each->events();
            if (events.empty()) continue;
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].level, testCase.event);
            reached.push_back(each->identifier());
        }
        // The names were gathered in construction order, while the expected lists are
        // alphabetical.
        std::sort(reached.begin(), reached.end());
        EXPECT_EQ(reached, testCase.reached);
    }
}

TEST(VelkLogger, GivenPropertiesReplaceEachDestinationsDefaults) {
    auto first = destination("first", L::all, LogProperties{{"user", "ann"}});
    auto second = destination("second", L::all, LogProperties{{"attempt", 2}});
    VelkLogger logger({first, second});

    // With no properties given, each destination falls back on its own defaults, so one call is
    // recorded with two different property sets.
    logger.info("E", std::nullopt, std::nullopt, "F.cpp", 3, "f");
    EXPECT_EQ(first->events().at(0).properties, (LogProperties{{"user", "ann"}}));
    EXPECT_EQ(second->events().at(0).properties, (LogProperties{{"attempt", 2}}));
    EXPECT_FALSE(first->events().at(0).message.has_value());

    // Given properties are passed as they are, not merged with the defaults.
    logger.warning("E", "m", LogProperties{{"x", true}}, "F.cpp", 4, "f");
    EXPECT_EQ(first->events().at(1).properties, (LogProperties{{"x", true}}));
    EXPECT_EQ(second->events().at(1).properties, (LogProperties{{"x", true}}));
    EXPECT_EQ(first->events().at(1).level, L::warning);
}

TEST(VelkLogger, ErrorObjectsReachDestinationsThatAdmitErrorsAsErrorEvents) {
    auto admitting = destination("admitting", L::error);
    auto silent = destination("silent", L::off);
    VelkLogger logger({admitting, silent});
    // The facade hands over the error object, not an event. By the time it is recorded, domain and
    // code have been joined into the event name, the description has become the message and the
    // map has become the properties.
    logger.logError(platform::Error("D", -7, "went wrong", {{"k", "v"}}), "/src/G.cpp", 9, "g(x:)");

    ASSERT_EQ(admitting->events().size(), 1u);
    const auto event = admitting->events()[0];
    EXPECT_EQ(event.level, L::error);
    EXPECT_EQ(event.eventName, "D, -7");
    EXPECT_EQ(event.message, "went wrong");
    EXPECT_EQ(event.properties, (LogProperties{{"k", "v"}}));
    EXPECT_EQ(event.file, "/src/G.cpp");
    EXPECT_EQ(event.line, 9);
    EXPECT_EQ(event.funcName, "g(x:)");
    EXPECT_TRUE(silent->events().empty());
}

TEST(VelkLogger, TableKeepsOneDestinationPerIdentifier) {
    auto earlier = destination("same", L::all);
    // Both share identifier and level, so the checks below tell them apart by comparing pointers.
    auto later = destination("same", L::all);
    VelkLogger constructed({earlier, later});
    EXPECT_EQ(constructed.destinations().at("same"), later);

    // Adding under an identifier in use keeps the registered destination.
    VelkLogger added({earlier});
    added.addDestination(later);
    EXPECT_EQ(added.destinations().size(), 1u);
    EXPECT_EQ(added.destinations().at("same"), earlier);

    added.removeDestination("unknown");
    EXPECT_EQ(added.destinations().size(), 1u);
    added.removeDestination("same");
    EXPECT_TRUE(added.destinations().empty());
    // Removal frees the identifier, so the same destination that was turned away above is now
    // accepted.
    added.addDestination(later);
    EXPECT_EQ(added.destinations().at("same"), later);
}

TEST(VelkLogger, SetLogLevelChangesOnlyRegisteredIdentifiersNamed) {
    auto a = destination("a", L::all);
    auto b = destination("b", L::all);
    VelkLogger logger({a, b});

    // An empty list names nobody here; it does not stand for every destination.
    logger.setLogLevel(L::error, {});
    logger.setLogLevel(L::error, {"unknown"});
    EXPECT_EQ(a->level(), L::all);
    EXPECT_EQ(b->level(), L::all);

    logger.setLogLevel(L::warning, {"unknown", "b"});
    EXPECT_EQ(a->level(), L::all);
    EXPECT_EQ(b->level(), L::warning);
    // Info is 30 and b is now at 28, so bit 2 is missing there and b stays silent, while a at 31
    // still takes the event.
    logAt(logger, L::info);
    EXPECT_EQ(a->events().size(), 1u);
    EXPECT_TRUE(b->events().empty());
}

TEST(VelkLogger, DefaultPropertiesReachTheChosenDestinations) {
    auto a = destination("a", L::all);
    auto b = destination("b", L::all);
    VelkLogger logger({a, b});

    // The vector type is spelled out so that the argument is a present but empty list, which
    // selects nobody, as opposed to nullopt, which selects every destination.
    logger.addDefaultProperties({{"k", 1}}, std::vector<std::string>{});
    EXPECT_TRUE(a->defaultProperties().empty());
    logger.addDefaultProperties({{"k", 1}}, std::nullopt);
    EXPECT_EQ(a->defaultProperties(), (LogProperties{{"k", 1}}));
    EXPECT_EQ(b->defaultProperties(), (LogProperties{{"k", 1}}));
    logger.addDefaultProperties({{"only", "b"}}, std::vector<std::string>{"b", "unknown"});
    EXPECT_EQ(a->defaultProperties(), (LogProperties{{"k", 1}}));
    EXPECT_EQ(b->defaultProperties(), (LogProperties{{"k", 1}, {"only", "b"}}));

    logger.removeDefaultProperties("k", std::vector<std::string>{"a"});
    EXPECT_TRUE(a->defaultProperties().empty());
    logger.removeDefaultProperties("only", std::nullopt);
    EXPECT_EQ(b->defaultProperties(), (LogProperties{{"k", 1}}));
}

TEST(VelkLogger, FacadeWithoutDestinationsAcceptsEveryCall) {
    VelkLogger logger;
    logAt(logger, L::error);
    logger.logError(platform::Error("D", 1), "F", 1, "f");
    logger.setLogLevel(L::off, {"x"});
    logger.addDefaultProperties({{"k", 1}}, std::nullopt);
    logger.removeDefaultProperties("k", std::nullopt);
    logger.removeDestination("x");
    logger.addDestination(nullptr);
    EXPECT_TRUE(logger.destinations().empty());
}

// A destination that logs back into the facade must not deadlock it.
class ReentrantDestination : public RecordingDestination {
public:
    // Holds a plain reference to the facade that will own this destination, so there is no
    // ownership cycle, but the facade must outlive every call made to it.
    ReentrantDestination(VelkLogger& logger)
        : RecordingDestination("reentrant", L::all, std::nullopt), logger_(logger) {}
    void log(const L& level, const std::string& eventName, const std::optional<std::string>& message,
             const std::optional<LogProperties>& properties, const std::string& file, std::int64_t line,
             const std::string& funcName) override {
        RecordingDestination::log(level, eventName, message, properties, file, line, funcName);
        // Only the outer event triggers the nested calls. Without this test the inner event, which
        // comes back to this same destination, would recurse without end.
        if (eventName == "outer") {
            // This publishes a new table while the outer event is still walking the old one. The
            // inner event takes the new table and so reaches the added destination too; the outer
            // event does not.
            logger_.addDestination(std::make_shared<RecordingDestination>("added", L::all, std::nullopt));
            logger_.info("inner", std::nullopt, std::nullopt, file, line, funcName);
        }
    }

private:
    VelkLogger& logger_;
};

TEST(VelkLogger, DestinationsMayCallBackIntoTheFacade) {
    VelkLogger logger;
    logger.addDestination(std::make_shared<ReentrantDestination>(logger));
    logger.info("outer", std::nullopt, std::nullopt, "F", 1, "f");
    const auto reentrant = std::static_pointer_cast<RecordingDestination>(logger.destinations().at("reentrant"));
    // The outer event is recorded before the nested call is made, so it comes first and the inner
    // one second.
    ASSERT_EQ(reentrant->events().size(), 2u);
    EXPECT_EQ(reentrant->events()[1].eventName, "inner");
    EXPECT_EQ(logger.destinations().count("added"), 1u);
}

// A destination that writes the event's line as the file and console destinations take it (eventLine), optionally
// logging another event through the facade between taking its line and keeping it.
class LineTakingDestination : public VelkLoggerDestinationBase {
public:
    LineTakingDestination(std::string identifier, std::optional<LogProperties> defaults, VelkLogger* reenter = nullptr)
        : VelkLoggerDestinationBase(std::move(identifier), L::all, defaults), reenter_(reenter) {}

    void logEvent(const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                  const std::optional<LogProperties>&) override {
        std::string scratch;
        const auto line = eventLine(level, texts, scratch);
        // The line is already taken but not yet stored, so a nested event that disturbed it would
        // show up as a mismatch. The name check keeps the inner event from re-entering again.
        if (reenter_ && texts.eventName == "outer") reenter_->info("inner", "from inside", std::nullopt, "G", 2, "g");
        // Both vectors grow together after the nested call. The re-entering destination therefore
        // stores the inner event ahead of the outer one in both, and the comparison still pairs
        // line with line.
        lines.emplace_back(line);
        expected.push_back(formatMessage(level, texts));
    }

    std::vector<std::string> lines;
    std::vector<std::string> expected;

private:
    VelkLogger* reenter_;
};

TEST(VelkLogger, EachDestinationWritesTheLineOfItsOwnDefaultsWhenTheLineIsMadeOnceForAll) {
    struct Case {
        const char* name;
        std::vector<std::optional<LogProperties>> defaults;  // one destination each, in identifier order
        bool reenter;
    };
    const std::vector<Case> cases = {
        {"no defaults anywhere", {std::nullopt, std::nullopt}, false},
        {"equal defaults in separate maps", {LogProperties{{"k", "v"}}, LogProperties{{"k", "v"}}}, false},
        {"different defaults in turn",
         {std::nullopt, LogProperties{{"k", "v"}}, std::nullopt, LogProperties{{"k", "w"}}},
         false},
        {"an event logged from inside a destination", {std::nullopt, std::nullopt, std::nullopt}, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        VelkLogger logger;
        std::vector<std::shared_ptr<LineTakingDestination>> destinations;
        for (std::size_t i = 0; i < testCase.defaults.size(); ++i) {
            // The middle one of three re-enters: d0 has finished with the outer event by then, and
            // d2 takes its line only after the nested event is over, so it shows whether the outer
            // line is still right.
            destinations.push_back(std::make_shared<LineTakingDestination>(
                "d" + std::to_string(i), testCase.defaults[i], testCase.reenter && i == 1 ? &logger : nullptr));
            logger.addDestination(destinations.back());
        }
        const std::string message = "same buffer, new text";
        VELK_LOG_INFO(&logger, "outer", message);
        VELK_LOG_ERROR(&logger, "outer", std::string("second event"));
        for (const auto& destination : destinations) {
            EXPECT_EQ(destination->lines, destination->expected);
            // Two events are logged under the name "outer". With re-entry each brings one inner
            // event to every destination, which makes 2 + 2 = 4 lines.
            EXPECT_EQ(destination->lines.size(), testCase.reenter ? 4u : 2u);
        }
    }
}

TEST(VelkLogger, ConcurrentLoggingAndTableChanges) {
    auto stable = destination("stable", L::all);
    VelkLogger logger({stable});
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 0; i < 300; ++i) {
            logger.addDestination(destination("transient", L::all));
            // Debug has the same bits as all (31), so this write races with the logging threads
            // without ever shutting out their info events (30).
            logger.setLogLevel(L::debug, {"stable", "transient"});
            logger.addDefaultProperties({{"i", i}}, std::nullopt);
            // An event under way may still hold a table that lists the transient destination,
            // which keeps it alive until that event has been delivered.
            logger.removeDestination("transient");
        }
        stop = true;
    });
    std::vector<std::thread> loggers;
    std::atomic<int> logged{0};
    for (int t = 0; t < 3; ++t) {
        loggers.emplace_back([&] {
            while (!stop) {
                logAt(logger, L::info);
                ++logged;
            }
        });
    }
    // The changer sets the stop flag that ends the logging loops. Once every thread is joined,
    // each log call has been matched by its increment, so the two totals can be compared.
    changer.join();
    for (auto& thread : loggers) thread.join();
    // Holds for zero events too, should the changer finish before a logging thread gets to run.
    EXPECT_EQ(stable->events().size(), static_cast<std::size_t>(logged.load()));
}

TEST(VelkLoggerProtocol, ShorthandsAndCallSiteMacrosArriveAsOneLogCallEach) {
    auto recorder = std::make_shared<testing::RecordingLogger>();
    recorder->debug("d", std::nullopt, std::nullopt, "F", 1, "f");
    recorder->uiEvent("u", "m", std::nullopt, "F", 2, "f");
    // The macro records the line it is written on, so its call must stay directly below this one.
    const int line = __LINE__ + 1;
    VELK_LOG_INFO_PROPS(recorder, "i", "m", LogProperties{{"a", 1}, {"b", "x"}});
    // The macros take a raw pointer as well as a shared one.
    VELK_LOG_WARNING(recorder.get(), "w", std::nullopt);
    VELK_LOG_ERROR_OBJECT(recorder, platform::Error("D", 3, "desc"));
    std::shared_ptr<VelkLoggerProtocol> none;
    VELK_LOG_ERROR(none, "ignored", "a null logger logs nothing");

    const auto entries = recorder->entries();
    // Two shorthands and three macros make five entries; the call on the null logger adds none.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].level, L::debug);
    EXPECT_EQ(entries[1].level, L::uiEvent);
    EXPECT_EQ(entries[2].level, L::info);
    EXPECT_EQ(entries[2].properties, (LogProperties{{"a", 1}, {"b", "x"}}));
    EXPECT_EQ(entries[2].file, __FILE__);
    EXPECT_EQ(entries[2].line, line);
    // GoogleTest places the body of a TEST in a method called TestBody, and that is the function
    // name seen at the call site.
    EXPECT_EQ(entries[2].funcName, "TestBody");
    EXPECT_EQ(entries[3].level, L::warning);
    EXPECT_FALSE(entries[3].message.has_value());
    EXPECT_EQ(entries[4].level, L::error);
    EXPECT_EQ(entries[4].eventName, "D, 3");
    EXPECT_EQ(entries[4].message, "desc");
    // Must stop the test when the error is absent, because the next line dereferences it.
    ASSERT_TRUE(entries[4].error.has_value());
    EXPECT_EQ(entries[4].error->code(), 3);
    EXPECT_TRUE(recorder->contains(L::info, "i", "m"));
}

}  // namespace
}  // namespace velk::logger
