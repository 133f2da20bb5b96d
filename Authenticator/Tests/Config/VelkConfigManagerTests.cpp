/*
 * Checks how settings are resolved from managed preferences, stored user defaults and remote
 * flags, using a real VelkConfigManager over a scripted source of remote flags. A fixture case
 * calls configure() to write the managed JSON and build the managers, then asks for a setting and
 * compares the answer with the log and, for device health, the metrics. The tables that use the
 * fixture open a new PrivateXdgHome per row before configure(), because the managers read the home
 * the environment names at that moment. The enrollment option parser is tested on its own, without
 * the fixture.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Config/EnrollmentOption.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "ConfigStore/Testing/ScriptedRemoteConfig.h"
#include "Platform/AppMetadata.h"
#include "Platform/Json.h"
#include "Platform/Paths.h"

namespace quarnel {
namespace {

using namespace quarnel::testsupport;
using quarnel::testing::RecordingMetrics;
using quarnel::testing::standardDefaultsCome;
using quarnel::testing::writeManagedPreferences;
using velk::config::testing::ScriptedRemoteConfig;
using velk::logger::VelkLoggerLogLevel;
using velk::sdk::UserVerificationChallengeRequirement;

// Holds one set of managers at a time. The manager pointers are null until configure() runs, and a
// second call replaces them, which is how the tables test many setups in one case. home_ is
// declared first, so it exists before the other members and is destroyed after them.
class VelkConfigManagerTest : public ::testing::Test {
protected:
    // The managed preferences (JSON, see write_plist.py) and the remote flags the manager sees, in the home the
    // environment names now (a case's own, or the fixture's).
    void configure(const std::optional<std::string>& managed, std::map<std::string, std::string> remoteFlags = {}) {
        // With nullopt no managed file is written at all, which is a different setup from an empty
        // JSON object.
        if (managed) writeManagedPreferences(platform::managedPreferencesDirectory(), *managed);
        remote_ = std::make_shared<ScriptedRemoteConfig>(std::move(remoteFlags));
        remoteManager_ = std::make_shared<RemoteConfigManager>(remote_, platform::UserDefaults::standard(), log_);
        // The remote manager is set up before VelkConfigManager receives it, so the cases start
        // from a manager that is ready to answer.
        remoteManager_->setup();
        admin_ = std::make_shared<AdminConfigManager>(platform::UserDefaults::standardDomainName(),
                                                      platform::UserDefaults::standard(), log_);
        manager_ = std::make_shared<VelkConfigManager>(remoteManager_, admin_, log_, metrics_);
        // Drops whatever building the managers logged. The cases compare whole message lists or
        // expect a count of zero, so a leftover entry would fail them.
        log_->clear();
    }

    // Gives the "App Config" messages of one level in the order the logger holds them. An entry
    // without a message becomes an empty string instead of being skipped, so it still shows up as
    // a mismatch in an exact comparison.
    std::vector<std::string> messages(const VelkLoggerLogLevel& level) const {
        std::vector<std::string> texts;
        for (const auto& entry : log_->entries(level)) {
            if (entry.eventName != "App Config") continue;
            texts.push_back(entry.message.value_or(""));
        }
        return texts;
    }

    PrivateXdgHome home_;
    std::shared_ptr<quarnel::testing::WaitingLogger> log_ = std::make_shared<quarnel::testing::WaitingLogger>();
    // Handed to the manager when configure() builds it, so a case that wants a fresh recorder must
    // replace this before calling configure().
    std::shared_ptr<RecordingMetrics> metrics_ = std::make_shared<RecordingMetrics>();
    std::shared_ptr<ScriptedRemoteConfig> remote_;
    std::shared_ptr<RemoteConfigManager> remoteManager_;
    std::shared_ptr<AdminConfigManager> admin_;
    std::shared_ptr<VelkConfigManager> manager_;
};

TEST_F(VelkConfigManagerTest, LoopbackDefaultsToEnabledAndRemembersIt) {
    configure(std::nullopt);
    EXPECT_TRUE(manager_->isLoopbackEnabled());
    // Comparing the whole list also proves that the message is logged once and that no other info
    // message joins it.
    EXPECT_EQ(messages(VelkLoggerLogLevel::info),
              std::vector<std::string>{"Did not find the config for loopback. Enabling loopback as default config"});
    // Written off the calling thread; until then a read answers the same.
    EXPECT_TRUE(standardDefaultsCome("enableLoopback", platform::Value(true)));

    // The default has been stored by now, so the second read must find it and stay silent. Without
    // this clear, the message from the first read would still be counted.
    log_->clear();
    EXPECT_TRUE(manager_->isLoopbackEnabled());
    EXPECT_EQ(log_->count(), 0u);
}

TEST_F(VelkConfigManagerTest, ManagedLoopbackOffIsObeyedAndNothingIsWritten) {
    configure(R"({"enableLoopback": false})");
    // The managed false beats the default of true that the case above shows, and the zero log
    // count means that the message about the default is not logged either.
    EXPECT_FALSE(manager_->isLoopbackEnabled());
    EXPECT_EQ(log_->count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(home_.configHome() / "quarnel" /
                                         (platform::UserDefaults::standardDomainName() + ".plist")));
}

// Each name in "Quarnel.Plugins" is looked up as a key of its own in the managed preferences, and
// the dictionary found there becomes one JSON document in the result, in list order.
TEST_F(VelkConfigManagerTest, PluginConfigurations) {
    struct Case {
        const char* what;
        std::string managed;
        std::vector<std::string> documents;  // JSON texts, compared as JSON values
        std::vector<std::string> info, warnings, errors;
    };
    // A list holding a non-string, a value that is not a list and a missing key all count as "not
    // set by admin", while an empty list is valid and silent. Past that point a bad name costs
    // only its own entry. In the last row, "dated" and "raw" give an error each, "text" gives a
    // warning because its value is no dictionary, and "fine" still yields the one document.
    const std::vector<Case> cases{
        {"second name only has a dictionary",
         R"({"Quarnel.Plugins": ["first", "second"],
             "second": {"name": "edr", "interval": 30, "ratio": 0.5, "on": true, "list": ["a", {"b": 1}]}})",
         {R"({"name": "edr", "interval": 30, "ratio": 0.5, "on": true, "list": ["a", {"b": 1}]})"},
         {},
         {"EDR integration lists the key but it is not found. Configuration issue. Key : first"},
         {}},
        {"a number among the names",
         R"({"Quarnel.Plugins": ["first", 3], "first": {"a": 1}})",
         {},
         {"EDR integration not set by admin"},
         {},
         {}},
        {"not a list",
         R"({"Quarnel.Plugins": "first", "first": {"a": 1}})",
         {},
         {"EDR integration not set by admin"},
         {},
         {}},
        {"absent", R"({})", {}, {"EDR integration not set by admin"}, {}, {}},
        {"empty list", R"({"Quarnel.Plugins": []})", {}, {}, {}, {}},
        {"listed twice",
         R"({"Quarnel.Plugins": ["p", "p"], "p": {"k": "v"}})",
         {R"({"k": "v"})", R"({"k": "v"})"},
         {},
         {},
         {}},
        {"a date or data JSON cannot hold",
         R"({"Quarnel.Plugins": ["dated", "raw", "fine", "text"], "dated": {"since": {"$date": "2024-01-02T03:04:05"}},
             "raw": {"blob": {"$data": "AAE="}}, "fine": {"k": "v"}, "text": "not a dictionary"})",
         {R"({"k": "v"})"},
         {},
         {"EDR integration lists the key but it is not found. Configuration issue. Key : text"},
         {"Could not convert config to JSON for key : dated", "Could not convert config to JSON for key : raw"}},
    };
    for (const auto& [what, managed, documents, info, warnings, errors] : cases) {
        SCOPED_TRACE(what);
        // Must come before configure(), which writes into the home in force. A row without a name
        // in its JSON would otherwise risk seeing the preferences of the row before.
        const PrivateXdgHome home;
        configure(managed);
        const auto configs = manager_->readEdrConfig();
        // Stops the case on a wrong count, since the loop below uses the same index for both
        // lists.
        ASSERT_EQ(configs.size(), documents.size());
        for (std::size_t index = 0; index < configs.size(); ++index) {
            const auto text = platform::stringFromBytes(configs[index]);
            // A line break followed by two spaces appears only if the document is indented. The
            // next check compares parsed values, so it would not notice a change of layout.
            EXPECT_NE(text.find("\n  "), std::string::npos) << "pretty-printed: " << text;
            EXPECT_EQ(platform::json::parse(text), platform::json::parse(documents[index]));
        }
        // The three levels are compared in full, so an empty list in a row demands that nothing
        // was logged at that level.
        EXPECT_EQ(messages(VelkLoggerLogLevel::info), info);
        EXPECT_EQ(messages(VelkLoggerLogLevel::warning), warnings);
        EXPECT_EQ(messages(VelkLoggerLogLevel::error), errors);
    }
}

// The managed option decides when it reads as enabled, disabled or silent enrollment enabled.
// Otherwise, which includes "SilentEnrollmentDisabled", unknown text and a number, the requirement
// decides: none turns inline enrollment off, while preferred, discouraged and unknown turn it on.
// The message tells which of the two decided.
TEST_F(VelkConfigManagerTest, InlineEnrollment) {
    using R = UserVerificationChallengeRequirement;
    struct Case {
        std::optional<std::string> option;  // JSON value of "Quarnel.EnrollmentOptions"
        R requirement;
        bool enabled;
        const char* message;
    };
    const std::vector<Case> cases{
        {R"("SILENTENROLLMENTENABLED")", R::none, true, "Inline enrollment enabled by AppConfig"},
        {R"("SILENTENROLLMENTENABLED")", R::required, true, "Inline enrollment enabled by AppConfig"},
        {R"("enabled")", R::none, true, "Inline enrollment enabled by AppConfig"},
        {R"("Disabled")", R::required, false, "Inline enrollment disabled by AppConfig"},
        {std::nullopt, R::none, false, "Inline enrollment disabled by factorSelectionType type"},
        {std::nullopt, R::preferred, true, "Inline enrollment enabled by factorSelectionType type"},
        {R"("SilentEnrollmentDisabled")", R::none, false, "Inline enrollment disabled by factorSelectionType type"},
        {R"("silentenrollmentdisabled")", R::discouraged, true,
         "Inline enrollment enabled by factorSelectionType type"},
        {R"("Maybe")", R::none, false, "Inline enrollment disabled by factorSelectionType type"},
        {R"(1)", R::unknown, true, "Inline enrollment enabled by factorSelectionType type"},
    };
    for (const auto& [option, requirement, enabled, message] : cases) {
        SCOPED_TRACE(option.value_or("absent") + " / " + velk::sdk::rawValue(requirement));
        const PrivateXdgHome home;
        // The option is pasted into the JSON as it stands, so a row has to bring its own quotes:
        // "Maybe" with quotes becomes a string and a bare 1 becomes a number. An absent option
        // means no managed file, not an empty value.
        configure(option ? std::optional<std::string>(R"({"Quarnel.EnrollmentOptions": )" + *option + "}")
                         : std::nullopt);
        EXPECT_EQ(manager_->isInlineEnrollmentEnabled(requirement), enabled);
        EXPECT_EQ(messages(VelkLoggerLogLevel::info), std::vector<std::string>{message});
    }
}

// Only case is ignored. Blanks are not trimmed, so " Enabled" matches no option and falls back to
// notSpecified, the same result as for unknown text. rawValue() goes the other way and returns one
// fixed spelling, whatever the case of the text that was read.
TEST(EnrollmentOptionTest, ReadsWithoutRegardToCase) {
    EXPECT_EQ(enrollmentOptionFromText("SILENTENROLLMENTENABLED"), EnrollmentOption::silentEnrollmentEnabled);
    EXPECT_EQ(enrollmentOptionFromText("silentEnrollmentDisabled"), EnrollmentOption::silentEnrollmentDisabled);
    EXPECT_EQ(enrollmentOptionFromText("DISABLED"), EnrollmentOption::disabled);
    EXPECT_EQ(enrollmentOptionFromText("Enabled"), EnrollmentOption::enabled);
    EXPECT_EQ(enrollmentOptionFromText(" Enabled"), EnrollmentOption::notSpecified);
    EXPECT_EQ(enrollmentOptionFromText("notspecified"), EnrollmentOption::notSpecified);
    EXPECT_STREQ(rawValue(EnrollmentOption::silentEnrollmentDisabled), "SilentEnrollmentDisabled");
    EXPECT_STREQ(rawValue(EnrollmentOption::notSpecified), "notSpecified");
}

// A managed value wins over the remote flag, even when the two disagree, and leaves the remote
// config unrefreshed. Without one the flag decides, an unset flag counts as true, and the read
// triggers one refresh.
TEST_F(VelkConfigManagerTest, DeviceHealth) {
    struct Case {
        std::optional<std::string> managed;
        std::map<std::string, std::string> remote;
        bool enabled;
        const char* message;
        const char* source;
        // How many times fetchAndActivate must have run on the scripted remote config by the end
        // of the row.
        int remoteRefreshes;
    };
    const std::vector<Case> cases{
        {R"({"Quarnel.DeviceHealthEnabled": false})",
         {{"unmanaged_checks_enabled", "true"}},
         false,
         "Device health enabled: false via MDM config",
         "MDM",
         0},
        {R"({"Quarnel.DeviceHealthEnabled": true})",
         {{"unmanaged_checks_enabled", "false"}},
         true,
         "Device health enabled: true via MDM config",
         "MDM",
         0},
        {std::nullopt, {}, true, "Device health enabled: true via FF", "RemoteConfig", 1},
        {std::nullopt,
         {{"unmanaged_checks_enabled", "false"}},
         false,
         "Device health enabled: false via FF",
         "RemoteConfig",
         1},
    };
    for (const auto& [managed, remote, enabled, message, source, remoteRefreshes] : cases) {
        SCOPED_TRACE(message);
        const PrivateXdgHome home;
        // Replaced for each row and before configure(), which passes it to the new manager. With a
        // shared recorder the second row would find two events where one is expected.
        metrics_ = std::make_shared<RecordingMetrics>();
        configure(managed, remote);
        EXPECT_EQ(manager_->isDeviceHealthEnabled(), enabled);
        EXPECT_TRUE(log_->contains(VelkLoggerLogLevel::info, "App Config", std::string(message)));
        // The refresh may finish after the answer is given, so its log entry is awaited before the
        // count is read. Rows that expect no refresh skip the wait, as no such entry is due.
        if (remoteRefreshes > 0) {
            ASSERT_TRUE(log_->waitFor("Config updated", "Name: velk-app-remote-config"));
        }
        EXPECT_EQ(remote_->fetchAndActivateCount(), remoteRefreshes);
        const auto events = metrics_->events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "configManager");
        EXPECT_EQ(events[0].type, "info");
        // The event names the source that decided, so a right answer taken from the wrong place
        // still fails here.
        EXPECT_EQ(events[0].properties,
                  (EventProperties{{"isDeviceHealthEnabled", enabled ? "true" : "false"}, {"configManager", source}}));
        EXPECT_EQ(events[0].contextProperties,
                  (EventProperties{{"scenario", "healthCheckUI"}, {"duration", "< 1 sec"}}));
    }
}

// The managed value again wins over the remote flag, but here an unset flag means false. Unlike
// the device health read, this one logs nothing and refreshes nothing.
TEST_F(VelkConfigManagerTest, CorruptedKeyRemediation) {
    struct Case {
        std::optional<std::string> managed;
        std::map<std::string, std::string> remote;
        bool enabled;
    };
    // The second and third rows share the same remote flag, so only the managed false can explain
    // the different answer. The last two rows set no flag, so a managed key that is not recognised
    // leaves the default of false.
    const std::vector<Case> cases{
        {std::nullopt, {}, false},
        {std::nullopt, {{"key_corruption_remediation_enabled", "true"}}, true},
        {R"({"Quarnel.CorruptedKeysRemedationEnabled": false})",
         {{"key_corruption_remediation_enabled", "true"}},
         false},
        {R"({"Quarnel.CorruptedKeysRemedationEnabled": true})", {}, true},
        // Only the key as profiles spell it counts.
        {R"({"Quarnel.CorruptedKeysRemediationEnabled": true})", {}, false},
        {R"({"quarnel.corruptedkeysremedationenabled": true})", {}, false},
    };
    for (const auto& [managed, remote, enabled] : cases) {
        SCOPED_TRACE(managed.value_or("no managed preferences"));
        const PrivateXdgHome home;
        configure(managed, remote);
        EXPECT_EQ(manager_->isCorruptedKeysRemediationEnabled(), enabled);
        EXPECT_EQ(log_->count(), 0u);
        EXPECT_EQ(remote_->fetchAndActivateCount(), 0);
    }
}

// Puts one value into each of the two stores, runs the clean-up and reads both again: the value in
// the standard domain must be gone and the one in the group suite must survive.
TEST_F(VelkConfigManagerTest, CleanupRemovesTheStandardDomainButNotTheGroupSuite) {
    configure(std::nullopt);
    const auto standard = platform::UserDefaults::standard();
    // Asserted because a failed write would let the later check for a missing value pass without
    // the clean-up having done anything.
    ASSERT_TRUE(standard->setObject("stale", "oldSetting"));
    const auto suite = platform::UserDefaults::suite(platform::AppMetadata::applicationGroup());
    ASSERT_NE(suite, nullptr);
    ASSERT_TRUE(suite->setObject("record", "sharedRecord"));

    admin_->cleanupUserDefaults();

    EXPECT_TRUE(log_->contains(VelkLoggerLogLevel::info, "App Config", std::string("Cleaning up user defaults")));
    EXPECT_FALSE(platform::UserDefaults::standard()->hasValue("oldSetting"));
    EXPECT_EQ(platform::UserDefaults::suite(platform::AppMetadata::applicationGroup())->stringForKey("sharedRecord"),
              "record");
}

}  // namespace
}  // namespace quarnel
