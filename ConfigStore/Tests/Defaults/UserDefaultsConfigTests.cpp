/*
 * Checks what config sources over the platform's user defaults read, list, write, delete and
 * clear. A global environment first plants one key in the system suite and one registered default,
 * since the list of system keys is made only once. After that each test gets its own private home,
 * the standard defaults object and a writable source on top of it. Tests often act through the
 * source and look through the defaults object, or the reverse, so both must agree on what is
 * stored. The two tables that reuse the parent key "p" remove it before each row, so rows do not
 * depend on their order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ConfigStore/VelkMutableConfigProtocol.h"
#include "ConfigStore/VelkPlistConfig.h"
#include "ConfigStore/VelkUserDefaultsConfig.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "Platform/PropertyList.h"
#include "Platform/Tests/Defaults/DefaultsTestSupport.h"
#include "Platform/UserDefaults.h"

namespace velk::config {
namespace {

namespace fs = std::filesystem;
using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;
using quarnel::testsupport::PrivateXdgHome;

// The first key is stored in the system suite, the second is only registered as a default and is
// stored nowhere.
constexpr const char* kSystemSuiteKey = "System.SuiteKey";
constexpr const char* kGlobalKey = "System.GlobalKey";

// The system-defaults key list is made once per process, so it is set up before any test: the system
// suite holds one key, and the registration domain (which every user-defaults object sees, like a global
// domain) holds another. Its failures are not fatal on purpose: after a fatal failure here GoogleTest
// reports every test as skipped, which CTest counts as passed; a non-fatal one fails the whole binary.
class SystemDefaultsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The home has to exist before the suite is opened, so that the suite's data lands under
        // it.
        home_ = std::make_unique<PrivateXdgHome>();
        auto suite = platform::UserDefaults::suite(platform::UserDefaults::standardDomainName() + ".system-defaults");
        if (!suite) {
            ADD_FAILURE() << "the system-defaults suite cannot be opened";
            return;
        }
        EXPECT_TRUE(suite->setObject(Value("system"), kSystemSuiteKey));
        suite->registerDefaults({{kGlobalKey, "global"}});
        // Both keys must be in place before this call, because the list is not made again for
        // later tests. The expected order is by name: System.GlobalKey, then System.SuiteKey.
        EXPECT_EQ(VelkUserDefaultsReadOnlyConfig::systemDefaultsKeys(),
                  (std::vector<std::string>{kGlobalKey, kSystemSuiteKey}));
    }
    // Releases the home at the end of the run instead of leaving it to the environment's
    // destructor.
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<PrivateXdgHome> home_;
};

// The initializer runs before main, so the environment is registered before the first test starts.
// GoogleTest takes ownership of the raw pointer, which must not be deleted here. The variable
// exists only to make the call happen.
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SystemDefaultsEnvironment);

class UserDefaultsConfigTest : public ::testing::Test {
protected:
    // The last argument names the domain that clearConfig empties. It is not the domain the source
    // writes to, which is the one behind defaults_; the clear test below depends on the two being
    // different.
    UserDefaultsConfigTest()
        : defaults_(platform::UserDefaults::standard()),
          source_(std::make_shared<VelkUserDefaultsConfig>("user-defaults-config", defaults_,
                                                           "com.velk.userDefaultConfig")) {}

    // Members are built in the order of declaration and destroyed in reverse. The home must
    // therefore stay first, so that it is in place before defaults_ is opened and outlives it, and
    // source_ must follow defaults_, which it is given.
    PrivateXdgHome home_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<VelkUserDefaultsConfig> source_;
};

TEST_F(UserDefaultsConfigTest, ReadsEverythingButListsOnlyApplicationKeys) {
    ASSERT_TRUE(source_->setStringWithKey("Quarnel.Settings.Appearance", "DARK"));
    // An application key that the system suite also shows counts as a system key.
    ASSERT_TRUE(source_->setStringWithKey(kSystemSuiteKey, "mine"));

    EXPECT_EQ(source_->stringWithKey("Quarnel.Settings.Appearance"), "DARK");
    EXPECT_EQ(source_->valueWithKey(kGlobalKey), Value("global"));
    EXPECT_EQ(source_->valueWithKey(kSystemSuiteKey), Value("mine"));
    // Neither System name appears, although both were just read through the same source: listing
    // filters by name, reading does not.
    EXPECT_EQ(source_->allKeys(), (std::vector<std::string>{"Quarnel.Settings.Appearance"}));
    EXPECT_EQ(source_->valueWithKey("missing"), std::nullopt);
}

TEST_F(UserDefaultsConfigTest, TypedReadsConvertOnlyExactNumbers) {
    struct Row {
        const char* key;
        Value stored;
        std::optional<bool> asBool;
        std::optional<std::int64_t> asInt;
        std::optional<std::string> asString;
    };
    // A number is a Boolean only as 0 or 1, and an integer only when it is whole and fits 64 bits.
    // So 2 gives an integer but no Boolean, 1.0 gives both and 2.5 neither; 1e19 is whole but
    // above the largest signed value, about 9.22e18. A stored true also reads as 1. Text is not
    // parsed, so "5" is no integer, and numbers are not turned into text.
    const Row rows[] = {
        {"bool", Value(true), true, 1, std::nullopt},
        {"zero", Value(0), false, 0, std::nullopt},
        {"one", Value(1), true, 1, std::nullopt},
        {"two", Value(2), std::nullopt, 2, std::nullopt},
        {"wholeReal", Value(1.0), true, 1, std::nullopt},
        {"fraction", Value(2.5), std::nullopt, std::nullopt, std::nullopt},
        {"hugeReal", Value(1e19), std::nullopt, std::nullopt, std::nullopt},
        {"textTrue", Value("true"), std::nullopt, std::nullopt, "true"},
        {"textNumber", Value("5"), std::nullopt, std::nullopt, "5"},
        {"data", Value(platform::Bytes{1}), std::nullopt, std::nullopt, std::nullopt},
    };
    // Collects the same values under the same keys, so one set of expected results serves both the
    // direct and the parent-key reads.
    ValueDictionary parent;
    for (const auto& row : rows) {
        ASSERT_TRUE(defaults_->setObject(row.stored, row.key));
        parent[row.key] = row.stored;
    }
    ASSERT_TRUE(defaults_->setObject(Value(parent), "parent"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        auto asBool = source_->boolValueWithKey(row.key);
        auto asInt = source_->intValueWithKey(row.key);
        // Unwrapped to a plain optional so that a stored false and a missing Boolean stay two
        // different results.
        EXPECT_EQ(asBool ? std::optional<bool>(asBool->val) : std::nullopt, row.asBool);
        EXPECT_EQ(asInt ? std::optional<std::int64_t>(asInt->val) : std::nullopt, row.asInt);
        EXPECT_EQ(source_->stringWithKey(row.key), row.asString);
        // The parent-key reads apply the same conversions inside the parent's dictionary.
        auto parentBool = source_->boolValueWithKey(row.key, "parent");
        EXPECT_EQ(parentBool ? std::optional<bool>(parentBool->val) : std::nullopt, row.asBool);
        EXPECT_EQ(source_->stringWithKey(row.key, "parent"), row.asString);
    }
    ASSERT_TRUE(source_->setStringArrayWithKey("texts", {"a", "b"}));
    ASSERT_TRUE(defaults_->setObject(Value(ValueArray{"a", 1}), "mixed"));
    EXPECT_EQ(source_->stringArrayWithKey("texts"), (std::vector<std::string>{"a", "b"}));
    // One element that is not text voids the whole read; the result is not shortened to ["a"].
    EXPECT_EQ(source_->stringArrayWithKey("mixed"), std::nullopt);
    // A single text is not wrapped into a list of one.
    EXPECT_EQ(source_->stringArrayWithKey("textTrue"), std::nullopt);
    // A parent that holds no dictionary has no keys under it, however it looks.
    ASSERT_TRUE(source_->setStringWithKey("fakeParent", "{\"a\": 1}"));
    EXPECT_EQ(source_->valueWithKey("a", "fakeParent"), std::nullopt);
}

TEST_F(UserDefaultsConfigTest, ParentKeyWritesReplaceOrExtendTheParentDictionary) {
    // An empty parentBefore means that "p" does not exist when the write starts. The write is a
    // function, so each row can pick its own typed setter.
    struct Row {
        const char* name;
        std::optional<Value> parentBefore;
        std::function<bool(VelkUserDefaultsConfig&)> write;
        Value parentAfter;
    };
    // Every row writes "a" under "p". A parent that is missing or holds something else becomes a
    // new dictionary with that one entry, and its old content is lost. A dictionary is extended
    // instead: {b: 1} with a = "x" gives {a: "x", b: 1}, and an existing "a" is overwritten.
    const Row rows[] = {
        {"absent parent", std::nullopt, [](auto& s) { return s.setIntWithKey("a", "p", 5); },
         Value(ValueDictionary{{"a", 5}})},
        {"parent holds text", Value("text"), [](auto& s) { return s.setIntWithKey("a", "p", 5); },
         Value(ValueDictionary{{"a", 5}})},
        {"parent holds a list", Value(ValueArray{1}), [](auto& s) { return s.setBoolWithKey("a", "p", false); },
         Value(ValueDictionary{{"a", false}})},
        {"parent keeps other keys", Value(ValueDictionary{{"b", 1}}),
         [](auto& s) { return s.setStringWithKey("a", "p", "x"); }, Value(ValueDictionary{{"a", "x"}, {"b", 1}})},
        {"parent entry replaced", Value(ValueDictionary{{"a", "old"}}),
         [](auto& s) {
             return s.setStringArrayWithKey("a", "p", {"n", "m"});
         },
         Value(ValueDictionary{{"a", ValueArray{"n", "m"}}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing a key that is not there also answers true, which the first row needs.
        ASSERT_TRUE(defaults_->removeObjectForKey("p"));
        if (row.parentBefore) {
            ASSERT_TRUE(defaults_->setObject(*row.parentBefore, "p"));
        }
        EXPECT_TRUE(row.write(*source_));
        // Compares the complete stored parent, so a sibling entry lost on the way would show.
        EXPECT_EQ(defaults_->objectForKey("p"), row.parentAfter);
    }
}

TEST_F(UserDefaultsConfigTest, DeleteReportsTheKeysInsideADeletedDictionary) {
    struct Row {
        const char* key;
        std::optional<Value> stored;
        std::optional<std::vector<std::string>> reportedKeys;
        bool success;
    };
    // No list and an empty list mean different things: a deleted plain value reports no list at
    // all, a deleted empty dictionary reports a list without keys. A stored false is still a
    // stored value, so deleting it succeeds, while deleting a missing key does not.
    const Row rows[] = {
        {"missing", std::nullopt, std::nullopt, false},
        {"text", Value("value"), std::nullopt, true},
        {"falseValue", Value(false), std::nullopt, true},
        {"emptyDictionary", Value(ValueDictionary{}), std::vector<std::string>{}, true},
        {"dictionary", Value(ValueDictionary{{"x", 1}, {"y", 2}}), std::vector<std::string>{"x", "y"}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        if (row.stored) {
            ASSERT_TRUE(defaults_->setObject(*row.stored, row.key));
        }
        int calls = 0;
        std::optional<std::vector<std::string>> keys;
        bool success = false;
        // The callback writes to locals that are checked right below, so it has to run before
        // deleteWithKey returns, and exactly once, for the missing key too.
        source_->deleteWithKey(row.key, [&](std::optional<std::vector<std::string>> k, bool s) {
            ++calls;
            keys = std::move(k);
            success = s;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(keys, row.reportedKeys);
        EXPECT_EQ(success, row.success);
        EXPECT_FALSE(defaults_->hasValue(row.key));
    }
}

TEST_F(UserDefaultsConfigTest, DeleteUnderAParentKey) {
    struct Row {
        const char* name;
        std::optional<Value> parentBefore;
        const char* key;
        bool answer;
        std::optional<Value> parentAfter;
    };
    // A parent is not left behind empty: removing "a" from {a: 1} removes "p" itself, while {a: 1,
    // b: 2} becomes {b: 2}. Where nothing can be removed the answer is false and the parent keeps
    // its exact value, even when that value is text.
    const Row rows[] = {
        {"last entry removes the parent", Value(ValueDictionary{{"a", 1}}), "a", true, std::nullopt},
        {"other entries stay", Value(ValueDictionary{{"a", 1}, {"b", 2}}), "a", true, Value(ValueDictionary{{"b", 2}})},
        {"missing key leaves it untouched", Value(ValueDictionary{{"b", 2}}), "a", false,
         Value(ValueDictionary{{"b", 2}})},
        {"parent is no dictionary", Value("text"), "a", false, Value("text")},
        {"no parent", std::nullopt, "a", false, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(defaults_->removeObjectForKey("p"));
        if (row.parentBefore) {
            ASSERT_TRUE(defaults_->setObject(*row.parentBefore, "p"));
        }
        // This overload answers directly and takes no callback.
        EXPECT_EQ(source_->deleteWithKey(row.key, "p"), row.answer);
        EXPECT_EQ(defaults_->objectForKey("p"), row.parentAfter);
    }
}

TEST_F(UserDefaultsConfigTest, ClearRemovesOnlyTheNamedPersistentDomain) {
    // Goes to the standard domain, while "stale" below goes to the domain that the source is told
    // to clear.
    ASSERT_TRUE(source_->setStringWithKey("Quarnel.Settings.Appearance", "LIGHT"));
    auto named = platform::UserDefaults::suite("com.velk.userDefaultConfig");
    ASSERT_TRUE(named);
    ASSERT_TRUE(named->setObject(Value(true), "stale"));

    source_->clearConfig();
    EXPECT_FALSE(named->hasValue("stale"));
    EXPECT_EQ(source_->stringWithKey("Quarnel.Settings.Appearance"), "LIGHT");

    // Over the domain it writes to, clearing removes the source's own values.
    VelkUserDefaultsConfig own("own", defaults_, platform::UserDefaults::standardDomainName());
    own.clearConfig();
    // Read through source_, although "own" did the clearing: both work on the same defaults
    // object.
    EXPECT_EQ(source_->stringWithKey("Quarnel.Settings.Appearance"), std::nullopt);
}

TEST_F(UserDefaultsConfigTest, SourcesOverOneDefaultsObjectShareWrites) {
    VelkUserDefaultsReadOnlyConfig reader("reader", defaults_, "com.velk.userDefaultConfig");
    ASSERT_TRUE(source_->setBoolWithKey("Quarnel.Settings.ReportingEnabled", false));
    auto flag = reader.boolValueWithKey("Quarnel.Settings.ReportingEnabled");
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(flag);
    EXPECT_FALSE(flag->val);
    // A separate object over the same domain sees the write too.
    auto other = std::make_shared<VelkUserDefaultsConfig>("other", platform::UserDefaults::standard(), "x");
    EXPECT_EQ(other->boolValueWithKey("Quarnel.Settings.ReportingEnabled"), VelkConfigBoolVal(false));
}

TEST_F(UserDefaultsConfigTest, WritesThatCannotBeStoredAnswerFalse) {
    fs::create_directories(home_.configHome());
    // A plain file now has the name of the folder the defaults are kept in, so the folder cannot
    // be created. Unlike a permission change, this also stops a process that runs as root. The
    // temporary stream is closed at the end of the statement, so the file is in place before the
    // first write.
    std::ofstream(home_.configHome() / "quarnel") << "a file where the folder should be";
    EXPECT_FALSE(source_->setStringWithKey("k", "v"));
    EXPECT_FALSE(source_->setIntWithKey("k", "p", 1));
    // A write that failed must not linger in memory as if it had been stored.
    EXPECT_EQ(source_->valueWithKey("k"), std::nullopt);
}

TEST_F(UserDefaultsConfigTest, SourcesOfferTheirProtocolsOnly) {
    std::shared_ptr<VelkConfigProtocol> writable = source_;
    std::shared_ptr<VelkConfigProtocol> readOnly =
        std::make_shared<VelkUserDefaultsReadOnlyConfig>("ro", defaults_, "com.velk.userDefaultConfig");
    // No file exists at this path, which is enough here: the source is made without keys, and only
    // its type matters.
    std::shared_ptr<VelkConfigProtocol> plist = VelkPlistConfig::createWithConfigName("plist", home_.path() / "no");
    EXPECT_TRUE(std::dynamic_pointer_cast<VelkMutableConfigProtocol>(writable));
    EXPECT_TRUE(std::dynamic_pointer_cast<VelkMutableConfigWithDeleteProtocol>(writable));
    EXPECT_FALSE(std::dynamic_pointer_cast<VelkMutableConfigProtocol>(readOnly));
    // Read-only covers setting values; deleting is still offered.
    EXPECT_TRUE(std::dynamic_pointer_cast<VelkMutableConfigWithDeleteProtocol>(readOnly));
    EXPECT_FALSE(std::dynamic_pointer_cast<VelkMutableConfigWithDeleteProtocol>(plist));
}

}  // namespace
}  // namespace velk::config
