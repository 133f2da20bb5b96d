/*
 * Checks the configuration object that holds the application's details, its push settings and a
 * keyed store of feature values. Values go in with their kind and come out through typed reads
 * that give nothing on a mismatch, while the key-stretching flag has its own, more lenient reading
 * of the same store. The last test lets writers and readers share one configuration and checks the
 * outcome after all threads have joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"

namespace velk::sdk {
namespace {

using platform::Value;

// Spelled out here so the tests can reach the flag's entry through the general store as well as
// through its own accessors.
constexpr const char* kStretching = "totp_key_stretching_enabled";

TEST(ApplicationConfigTest, StartsWithDefaults) {
    ApplicationConfig config("Quarnel", "1.2.3", "K4R8T2M6QZ.group.velk.quarnel.shared");
    EXPECT_EQ(config.applicationInfo(),
              (VelkApplicationInfo{"Quarnel", "1.2.3", "K4R8T2M6QZ.group.velk.quarnel.shared"}));
    const auto push = config.pushSettings();
    EXPECT_EQ(push.apsEnvironment, ApplicationConfig::PushSettings::APSEnvironment::production);
    EXPECT_FALSE(push.approveActionTitle);
    EXPECT_FALSE(push.denyActionTitle);
    EXPECT_FALSE(push.userVerificationActionTitle);
    // A flag that was never set has no stored value, yet the Boolean accessor answers false.
    EXPECT_FALSE(config.value<Value>(kStretching));
    EXPECT_FALSE(config.isTOTPKeyStretchingEnabled());

    // Initial values land in the same store that the flag accessor reads, so no setter call is
    // needed.
    ApplicationConfig withConfigs("Quarnel", "1", "group", {{kStretching, true}});
    EXPECT_TRUE(withConfigs.isTOTPKeyStretchingEnabled());
}

TEST(ApplicationConfigTest, KeyStretchingFlagReadsNumbersTextAndBooleans) {
    struct Row {
        const char* name;
        Value value;
        bool enabled;
    };
    // A number enables the flag when it is not zero: -3 counts, and so does 0.5, which a
    // conversion to an integer would lose. Text enables it only when it is exactly "true" in lower
    // case, so "1" stays off although the number 1 is on. Other kinds read as off, even an array
    // that holds true.
    const Row rows[] = {
        {"1", 1, true},
        {"0", 0, false},
        {"-3", -3, true},
        {"0.5", 0.5, true},
        {"0.0", 0.0, false},
        {"true", true, true},
        {"false", false, false},
        {"\"true\"", "true", true},
        {"\"True\"", "True", false},
        {"\"TRUE\"", "TRUE", false},
        {"\"1\"", "1", false},
        {"\"yes\"", "yes", false},
        {"bytes", Value(platform::Bytes{1}), false},
        {"array", Value(platform::ValueArray{true}), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ApplicationConfig config("app", "1", "group");
        config.setTOTPKeyStretchingEnabled(row.value);
        EXPECT_EQ(config.isTOTPKeyStretchingEnabled(), row.enabled);
        // The value is kept as it was given and interpreted on reading: "yes" comes back as "yes"
        // although the flag is off.
        EXPECT_EQ(config.totpKeyStretchingEnabledValue(), row.value);
    }
    ApplicationConfig config("app", "1", "group");
    // Switched on first, so the false below can only come from the removal.
    config.setTOTPKeyStretchingEnabled(true);
    config.removeTOTPKeyStretchingEnabled();
    EXPECT_FALSE(config.isTOTPKeyStretchingEnabled());
}

TEST(ApplicationConfigTest, TypedReadsNeverConvertBetweenKinds) {
    ApplicationConfig config("app", "1", "group");
    // One key per kind; 42 and "42" look alike on purpose, to show that neither is turned into the
    // other.
    config.setValue(42, "number");
    config.setValue("42", "text");
    config.setValue(true, "flag");
    config.setValue(2.5, "real");

    EXPECT_EQ(config.value<std::int64_t>("number"), 42);
    EXPECT_FALSE(config.value<std::string>("number"));
    EXPECT_FALSE(config.stringValue("number"));
    EXPECT_FALSE(config.value<std::int64_t>("text"));
    EXPECT_FALSE(config.numberValue("text"));
    EXPECT_EQ(config.stringValue("text"), "42");
    EXPECT_FALSE(config.boolValue("number"));
    EXPECT_EQ(config.boolValue("flag"), true);
    // Not even an integer is widened: 42 is readable as int64 but not as double.
    EXPECT_FALSE(config.value<double>("number"));
    EXPECT_EQ(config.value<double>("real"), 2.5);
    // Numbers and Booleans are all numbers.
    EXPECT_EQ(config.numberValue("number"), Value(42));
    // The flag keeps its Boolean kind here, whereas boolValue refuses the number 42; the two reads
    // are not symmetric.
    EXPECT_EQ(config.numberValue("flag"), Value(true));
    EXPECT_EQ(config.numberValue("real"), Value(2.5));
    EXPECT_FALSE(config.numberValue("absent"));

    // Setting a key again may change its kind, so the old number does not restrict what follows.
    config.setValue("replaced", "number");
    EXPECT_EQ(config.stringValue("number"), "replaced");
    // Removing a key that does not exist must neither fail nor touch the others.
    config.removeValue("absent");
    EXPECT_EQ(config.stringValue("number"), "replaced");
    config.removeValue("number");
    EXPECT_FALSE(config.value<Value>("number"));
}

// One configuration shared by every thread of the SDK: concurrent reads and writes of the feature values
// and the push settings must neither race nor lose writes (this test runs under ThreadSanitizer too).
TEST(ApplicationConfigTest, ManyThreadsReadAndWriteTogether) {
    auto config = std::make_shared<ApplicationConfig>("app", "1", "group");
    constexpr int kWriters = 4;
    constexpr int kReaders = 4;
    constexpr int kRounds = 500;
    // Several readers may set this at once, hence the atomic; it is checked once, after the
    // threads have ended.
    std::atomic<bool> sawTornValue{false};
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kWriters; ++writer) {
        threads.emplace_back([config, writer] {
            // No other thread writes this key, so its final value shows whether a write was lost.
            const std::string own = "writer" + std::to_string(writer);
            for (int round = 0; round < kRounds; ++round) {
                config->setValue(std::int64_t{round}, own);
                // Alternates between text and a number, so the readers meet an entry whose kind
                // keeps changing.
                config->setTOTPKeyStretchingEnabled(round % 2 == 0 ? Value("true") : Value(0));
                config->setValue(std::string(64, static_cast<char>('a' + writer)), "shared");
                // Reading, changing and storing the settings are separate calls, so another writer
                // may get in between and its title be overwritten. That is why the end of the test
                // asks only that some title is set.
                auto push = config->pushSettings();
                push.approveActionTitle = own;
                config->setPushSettings(push);
                // Makes the key disappear every tenth round, so readers also meet an absent value.
                if (round % 10 == 0) config->removeValue("scratch");
                config->setValue(round, "scratch");
            }
        });
    }
    for (int reader = 0; reader < kReaders; ++reader) {
        threads.emplace_back([config, &sawTornValue] {
            for (int round = 0; round < kRounds; ++round) {
                (void)config->isTOTPKeyStretchingEnabled();
                // Empty until the first writer has stored something, which is a valid outcome and
                // not a torn value.
                if (auto shared = config->stringValue("shared")) {
                    // A value is replaced whole: 64 copies of one writer's letter.
                    if (shared->size() != 64 || shared->find_first_not_of(shared->front()) != std::string::npos) {
                        sawTornValue = true;
                    }
                }
                (void)config->numberValue("scratch");
                (void)config->pushSettings().approveActionTitle;
            }
        });
    }
    // Joining comes before the checks, and the readers hold a reference to the local sawTornValue,
    // so it must outlive them.
    for (auto& thread : threads) thread.join();

    EXPECT_FALSE(sawTornValue);
    for (int writer = 0; writer < kWriters; ++writer) {
        // Rounds run from 0 to 499, so the last write to each writer's own key is 499.
        EXPECT_EQ(config->value<std::int64_t>("writer" + std::to_string(writer)), kRounds - 1);
    }
    EXPECT_TRUE(config->pushSettings().approveActionTitle);
}

}  // namespace
}  // namespace velk::sdk
