#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Metrics/VelkMetricsLogger.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/Utils/AppMetadata.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Dispatch.h"

namespace quarnel {
namespace {

using namespace quarnel::testsupport;
using quarnel::testing::writeManagedPreferences;
using velk::logger::VelkLoggerLogLevel;

const MachineDescription kMachine{"12.8.0", "en", "Virtual Test Machine"};

class MetricsCollectorTest : public ::testing::Test {
protected:
    std::filesystem::path eventsFile() const { return home_.path() / "Reports" / "usage-events.jsonl"; }

    std::unique_ptr<MetricsCollector> makeCollector() const {
        return std::make_unique<MetricsCollector>(std::make_shared<platform::UsageReporter>(eventsFile()),
                                                  platform::UserDefaults::standard(), kMachine);
    }

    // Python's json reads the recorded events and finds exactly these (a JSON list, see usage_events.py).
    ::testing::AssertionResult recorded(const std::string& expected) const {
        const auto result =
            runCommand({VELK_PYTHON, testDataPath("usage_events.py").string(), eventsFile().string(), expected},
                       ErrorOutput::merge);
        if (!result.succeeded()) return ::testing::AssertionFailure() << result.output;
        return ::testing::AssertionSuccess();
    }

    PrivateXdgHome home_;
};

TEST_F(MetricsCollectorTest, EventCarriesDefaultsCallerAndContextProperties) {
    auto collector = makeCollector();
    collector->setMetricsReportingEnabled(true);
    collector->setTraceID("TRACE-1");
    auto defaults = collector->defaultProperties();
    defaults["traceId"] = "TRACE-1";
    collector->setDefaultProperties(defaults);

    ManualClock clock(platform::Date(1'700'000'000.0));
    Org org;
    org.orgId = "00o1";
    org.orgHost = "acme.example.com";
    User user;
    user.userId = "00u1";
    const Context context(std::make_shared<AuthScenario>(ScenarioName::auth, "CUS", "tx-9", clock), org, user);
    clock.advance(7);

    collector->trackEvent(UsageEventName::authenticationSuccess, "info",
                          {{"scenario", "from the caller"}, {"version", "caller's"}}, &context);
    collector->trackEvent("buildType", "event", {{"type", "caller type"}, {"build", "debug"}}, nullptr);

    const std::string version = AppMetadata::version();
    EXPECT_TRUE(recorded(R"([
        {"event": "authenticationSuccess", "properties": {
            "type": "info", "version": "caller's", "osVersion": "12.8.0", "language": "en",
            "model": "Virtual Test Machine", "traceId": "TRACE-1", "orgUrl": "acme.example.com", "orgId": "00o1",
            "userId": "00u1", "bindingType": "CUS", "transactionId": "tx-9", "scenario": "auth",
            "duration": "5 - 10 sec"}},
        {"event": "buildType", "properties": {
            "type": "caller type", "version": ")" +
                         version + R"(", "osVersion": "12.8.0", "language": "en",
            "model": "Virtual Test Machine", "traceId": "TRACE-1", "build": "debug"}}
    ])"));
}

TEST_F(MetricsCollectorTest, DefaultPropertiesAtConstruction) {
    EXPECT_EQ(makeCollector()->defaultProperties(), (EventProperties{{"type", "event"},
                                                                     {"version", "1.0.0 (1)"},
                                                                     {"osVersion", "12.8.0"},
                                                                     {"language", "en"},
                                                                     {"model", "Virtual Test Machine"},
                                                                     {"traceId", ""}}));
    EXPECT_FALSE(makeCollector()->metricsReportingEnabled());
    EXPECT_EQ(makeCollector()->traceID(), "");
}

// The administrator's managed preference decides when it is set; otherwise the user's setting does.
TEST(MetricsConsentTest, ManagedPreferenceOverridesTheUsersSetting) {
    struct Case {
        std::optional<std::string> managed;  // the managed preferences, as JSON
        bool userEnabled;
        bool sent;
    };
    const std::vector<Case> cases{
        {R"({"Quarnel.ReportDiagnostics": false})", true, false},
        {R"({"Quarnel.ReportDiagnostics": false})", false, false},
        {R"({"Quarnel.ReportDiagnostics": true})", false, true},
        {R"({"Quarnel.ReportDiagnostics": true})", true, true},
        {R"({"SomethingElse": true})", true, true},
        {R"({"SomethingElse": true})", false, false},
        {std::nullopt, true, true},
        {std::nullopt, false, false},
    };
    for (const auto& [managed, userEnabled, sent] : cases) {
        for (const std::string form : {"xml", "binary"}) {
            const PrivateXdgHome home;
            if (managed) writeManagedPreferences(home.managedPreferences(), *managed, form);
            const auto file = home.path() / "events.jsonl";
            MetricsCollector collector(std::make_shared<platform::UsageReporter>(file),
                                       platform::UserDefaults::standard(), kMachine);
            collector.setMetricsReportingEnabled(userEnabled);
            collector.trackEvent(UsageEventName::primaryApplicationLaunchSuccess, "info", {}, nullptr);
            EXPECT_EQ(std::filesystem::exists(file), sent)
                << managed.value_or("no managed preferences") << ", user " << userEnabled << ", " << form;
        }
    }
}

TEST(MetricsLanguageTest, LanguageOfTheMessagesLocale) {
    struct Case {
        std::optional<std::string> all, messages, lang;
        const char* language;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, "de_CH.UTF-8", "de"},
        {std::nullopt, "fr_FR", "de_CH.UTF-8", "fr"},
        {"pt_BR.UTF-8@euro", "fr_FR", "de_CH", "pt"},
        {"", "", "sr@latin", "sr"},
        {"C", std::nullopt, "de_CH", "n/a"},
        {std::nullopt, "POSIX", std::nullopt, "n/a"},
        {std::nullopt, std::nullopt, "C.UTF-8", "n/a"},
        {std::nullopt, std::nullopt, std::nullopt, "n/a"},
    };
    for (const auto& [all, messages, lang, language] : cases) {
        const ScopedEnvironment lcAll("LC_ALL", all), lcMessages("LC_MESSAGES", messages), lcLang("LANG", lang);
        EXPECT_EQ(localeLanguageCode(), language)
            << all.value_or("-") << " " << messages.value_or("-") << " " << lang.value_or("-");
    }
}

TEST(MetricsMachineTest, UnreadableModelReadsNotAvailable) {
    EXPECT_EQ(MachineDescription::current([] { return std::optional<std::string>(); }).model, "n/a");
    EXPECT_EQ(MachineDescription::current([] { return std::optional<std::string>("Board X1"); }).model, "Board X1");
}

TEST_F(MetricsCollectorTest, MetricsLoggerTurnsLogEntriesIntoEvents) {
    writeManagedPreferences(home_.managedPreferences(), R"({"Quarnel.ReportDiagnostics": true})");
    VelkMetricsLogger destination("metrics", VelkLoggerLogLevel::all, std::nullopt, makeCollector());
    destination.log(VelkLoggerLogLevel::error, "Storage Management", "secret message",
                    velk::logger::LogProperties{{"status", -25300}, {"key", "text"}}, "file.cpp", 12, "function");
    destination.log(VelkLoggerLogLevel::warning, "Loopback", "message", velk::logger::LogProperties{{"port", "8769"}},
                    "file.cpp", 13, "function");
    destination.log(VelkLoggerLogLevel::info, "Start Up", std::nullopt, std::nullopt, "file.cpp", 14, "function");

    const std::string defaults = R"json("version": "1.0.0 (1)", "osVersion": "12.8.0", "language": "en",
                                        "model": "Virtual Test Machine", "traceId": "")json";
    EXPECT_TRUE(recorded(R"([
        {"event": "Storage Management", "properties": {"type": "error", )" +
                         defaults + R"(}},
        {"event": "Loopback", "properties": {"type": "event", "port": "8769", )" +
                         defaults + R"(}},
        {"event": "Start Up", "properties": {"type": "event", )" +
                         defaults + R"(}}
    ])"));
}

TEST_F(MetricsCollectorTest, MetricsLoggerHasItsOwnCollectorWithReportingOff) {
    VelkMetricsLogger destination("metrics", VelkLoggerLogLevel::all, std::nullopt);
    ASSERT_NE(&destination.metricsCollector(), MetricsCollector::shared().get());
    EXPECT_FALSE(destination.metricsCollector().metricsReportingEnabled());
}

// The launch sets the fields while events are tracked on other threads.
TEST_F(MetricsCollectorTest, FieldsMayChangeWhileEventsAreTracked) {
    const std::shared_ptr<MetricsCollector> collector = makeCollector();
    platform::DispatchGroup group;
    const auto queue = platform::DispatchQueue::global();
    for (int index = 0; index < 50; ++index) {
        group.async(queue, [collector, index] {
            collector->setTraceID("trace-" + std::to_string(index));
            collector->setMetricsReportingEnabled(index % 2 == 0);
            collector->trackEvent(UsageEventName::deviceSignals, "info", {}, nullptr);
        });
    }
    ASSERT_TRUE(group.wait(std::chrono::seconds(30)));
    EXPECT_EQ(collector->traceID().rfind("trace-", 0), 0u);
}

TEST(UsageEventNameTest, RawTextsThatDifferFromTheirNames) {
    EXPECT_STREQ(rawValue(UsageEventName::appDBKeyCreationError), "appDBKey:Creation:Error");
    EXPECT_STREQ(rawValue(UsageEventName::appDBKeyRetrievalError), "appDBKey:Retrieval:Error");
    EXPECT_STREQ(rawValue(UsageEventName::appDBKeyDeletionError), "appDBKey:Deletion:Error");
    EXPECT_STREQ(rawValue(UsageEventName::updatedUVSuccess), "updateUVSuccess");
    EXPECT_STREQ(rawValue(UsageEventName::updatedUVFailure), "updateUVFailure");
    EXPECT_STREQ(rawValue(UsageEventName::keyRemediationFlowCompleted), "keyRemedationFlowCompleted");
    EXPECT_STREQ(rawValue(UsageEventName::configManager), "configManager");
    EXPECT_EQ(usageEventNameFromRawValue("keyRemedationFlowCompleted"), UsageEventName::keyRemediationFlowCompleted);
    EXPECT_EQ(usageEventNameFromRawValue("keyRemediationFlowCompleted"), std::nullopt);
}

}  // namespace
}  // namespace quarnel
