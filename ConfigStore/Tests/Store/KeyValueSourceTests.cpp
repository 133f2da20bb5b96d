/*
 * Checks how the in-memory key-value sources read, write and delete values, at the top level and
 * under a parent key. The read tests build a source from a fixed map and check which stored kinds
 * each typed read accepts; a refused read gives none. The write and delete tests then change a
 * volatile source and read it back, and the last one does so from several threads at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ConfigStore/VelkKeyValueCacheBaseConfig.h"
#include "ConfigStore/VelkVolatileConfig.h"

namespace velk::config {
namespace {

using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;

// The texts match only as exactly "true" or "false": other case, a leading space, "1" and numbers
// are refused, not read as truthy or falsy.
TEST(KeyValueCacheSourceTest, BooleanReadsAcceptOnlyBooleansAndExactTexts) {
    // An empty pair of braces as the expected value means none: the read must be refused, which is
    // different from reading false.
    const std::vector<std::pair<Value, std::optional<bool>>> cases = {
        {Value(true), true}, {Value(false), false}, {Value("true"), true},     {Value("false"), false},
        {Value("TRUE"), {}}, {Value("True"), {}},   {Value(" true"), {}},      {Value("1"), {}},
        {Value(1), {}},      {Value(0.0), {}},      {Value(ValueArray{}), {}},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.debugDescription());
        // The same value is stored at the top level and under "p", so both overloads must agree on
        // it.
        VelkKeyValueCacheBaseConfig source("kv", {{"k", stored}, {"p", Value(ValueDictionary{{"k", stored}})}});
        auto plain = source.boolValueWithKey("k");
        auto nested = source.boolValueWithKey("k", "p");
        // Unwraps the returned holder into a plain optional, so that none and a value can be
        // compared in one step.
        EXPECT_EQ(plain ? std::optional<bool>(plain->val) : std::nullopt, expected);
        EXPECT_EQ(nested ? std::optional<bool>(nested->val) : std::nullopt, expected);
    }
}

// Texts are read as base ten with an optional single sign, so "0042" gives 42 and not the octal
// 34. The limits of 64 bits are tested from both sides: 9223372036854775807 is accepted, while one
// more is refused instead of being clamped or wrapped. The floating-point 4.0 is refused although
// it is a whole number.
TEST(KeyValueCacheSourceTest, IntegerReadsAcceptIntegersAndStrictDecimalTexts) {
    const std::vector<std::pair<Value, std::optional<std::int64_t>>> cases = {
        {Value(42), 42},
        {Value(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
        {Value("42"), 42},
        {Value("+42"), 42},
        {Value("-42"), -42},
        {Value("0042"), 42},
        {Value("9223372036854775807"), std::numeric_limits<std::int64_t>::max()},
        {Value("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
        {Value(" 42"), {}},
        {Value("42 "), {}},
        {Value("4.2"), {}},
        {Value("0x2A"), {}},
        {Value("+"), {}},
        {Value("-"), {}},
        {Value(""), {}},
        {Value("+-1"), {}},
        {Value("9223372036854775808"), {}},
        {Value("-9223372036854775809"), {}},
        {Value(true), {}},
        {Value(4.0), {}},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.debugDescription());
        // Builds a fresh source for each row, with the value both at the top level and under a
        // parent.
        VelkKeyValueCacheBaseConfig source("kv", {{"k", stored}, {"p", Value(ValueDictionary{{"k", stored}})}});
        auto plain = source.intValueWithKey("k");
        auto nested = source.intValueWithKey("k", "p");
        EXPECT_EQ(plain ? std::optional<std::int64_t>(plain->val) : std::nullopt, expected);
        EXPECT_EQ(nested ? std::optional<std::int64_t>(nested->val) : std::nullopt, expected);
    }
}

// A list read is all or nothing: "mixed" holds "a" and 1 and gives none, not a shortened list with
// just "a".
TEST(KeyValueCacheSourceTest, TextAndListReadsDoNotConvert) {
    const ValueDictionary inner{{"child", Value("c")}};
    VelkKeyValueCacheBaseConfig source(
        "kv", {{"int", Value(7)},
               {"text", Value("x")},
               {"list", Value(ValueArray{Value("a"), Value("b")})},
               {"mixed", Value(ValueArray{Value("a"), Value(1)})},
               {"parent", Value(ValueDictionary{{"inner", Value(inner)}, {"list", Value(ValueArray{Value("z")})}})},
               {"fakeParent", Value("{\"child\":\"c\"}")}});

    EXPECT_EQ(source.stringWithKey("int"), std::nullopt);
    EXPECT_EQ(source.stringWithKey("text"), "x");
    EXPECT_EQ(source.stringArrayWithKey("text"), std::nullopt);
    EXPECT_EQ(source.stringArrayWithKey("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(source.stringArrayWithKey("mixed"), std::nullopt);
    // "list" also exists at the top level with a and b. Getting z shows that the parent-key read
    // looks inside the parent and not at the top-level entry.
    EXPECT_EQ(source.stringArrayWithKey("list", "parent"), std::vector<std::string>{"z"});
    // The raw entry under a parent may itself be a dictionary.
    EXPECT_EQ(source.valueWithKey("inner", "parent"), Value(inner));
    // A parent whose value is text is not looked into, even when the text looks like a dictionary.
    EXPECT_EQ(source.valueWithKey("child", "fakeParent"), std::nullopt);
    EXPECT_EQ(source.stringWithKey("child", "fakeParent"), std::nullopt);
    // A missing entry and a missing parent give the same answer, so a caller cannot tell them
    // apart from the result.
    EXPECT_EQ(source.valueWithKey("missing", "parent"), std::nullopt);
    EXPECT_EQ(source.valueWithKey("inner", "missing"), std::nullopt);

    // With no values at all, reads give none instead of failing.
    VelkKeyValueCacheBaseConfig empty("empty", {});
    EXPECT_TRUE(empty.allKeys().empty());
    EXPECT_EQ(empty.valueWithKey("k"), std::nullopt);
    EXPECT_EQ(empty.boolValueWithKey("k"), std::nullopt);
}

// The source starts with texts under both "k" and "p", so the first write to each one has to
// change the kind of the stored value.
TEST(VolatileSourceTest, WritesReplaceValuesOfAnyKind) {
    VelkVolatileConfig source("volatile", {{"k", Value("text")}, {"p", Value("not a dictionary")}});
    EXPECT_TRUE(source.setIntWithKey("k", 5));
    EXPECT_EQ(source.intValueWithKey("k"), VelkConfigIntVal(5));
    // The integer has taken the place of the text, and a string read does not convert it, so
    // nothing comes back.
    EXPECT_EQ(source.stringWithKey("k"), std::nullopt);

    EXPECT_TRUE(source.setStringWithKey("s", "hello"));
    EXPECT_EQ(source.stringWithKey("s"), "hello");
    EXPECT_TRUE(source.setStringArrayWithKey("l", {"a", "b"}));
    EXPECT_EQ(source.stringArrayWithKey("l"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(source.setBoolWithKey("b", false));
    // A stored false comes back as a present value, distinct from the none that a missing key
    // gives.
    EXPECT_EQ(source.boolValueWithKey("b"), VelkConfigBoolVal(false));

    // A parent-key write over a text replaces it with a one-entry dictionary, then adds to it.
    EXPECT_TRUE(source.setIntWithKey("a", "p", 5));
    EXPECT_EQ(source.valueWithKey("p"), Value(ValueDictionary{{"a", Value(5)}}));
    EXPECT_TRUE(source.setBoolWithKey("b", "p", true));
    EXPECT_TRUE(source.setStringWithKey("c", "p", "x"));
    EXPECT_TRUE(source.setStringArrayWithKey("d", "p", {"y"}));
    // Compares the whole dictionary, which shows that each later write kept the entries written
    // before it.
    EXPECT_EQ(source.valueWithKey("p"),
              Value(ValueDictionary{
                  {"a", Value(5)}, {"b", Value(true)}, {"c", Value("x")}, {"d", Value(ValueArray{Value("y")})}}));
}

// The completion gets the inner keys only when the deleted value was a dictionary. For a text and
// for a missing key the list is none in both cases, so the flag is what separates them.
TEST(VolatileSourceTest, DeleteReportsInnerKeysAndWhetherAnythingWasRemoved) {
    struct Case {
        const char* key;
        std::optional<std::vector<std::string>> keys;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, false},
        {"text", std::nullopt, true},
        {"dict", std::vector<std::string>{"x", "y"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Each case needs its own source, because the delete changes it.
        VelkVolatileConfig source(
            "volatile", {{"text", Value("t")}, {"dict", Value(ValueDictionary{{"x", Value(1)}, {"y", Value(2)}})}});
        int calls = 0;
        source.deleteWithKey(c.key, [&](std::optional<std::vector<std::string>> keys, bool removed) {
            ++calls;
            EXPECT_EQ(keys, c.keys);
            EXPECT_EQ(removed, c.removed);
        });
        // Checked straight after the call, so the completion must have run exactly once before
        // deleteWithKey() returned. The lambda relies on this too, as it captures locals by
        // reference.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(source.valueWithKey(c.key), std::nullopt);
    }
}

// Starting from {a: 1, b: 2}, deleting a leaves {b: 2}, and deleting b removes "p" itself, so no
// empty dictionary stays behind.
TEST(VolatileSourceTest, DeleteUnderParentRemovesTheParentWithItsLastEntry) {
    VelkVolatileConfig source("volatile",
                              {{"p", Value(ValueDictionary{{"a", Value(1)}, {"b", Value(2)}})}, {"text", Value("t")}});
    // The three refusals are an unknown entry, a parent that holds a text and a parent that does
    // not exist. None of them may change the source, as the later checks on "p" and "text"
    // confirm.
    EXPECT_FALSE(source.deleteWithKey("zz", "p"));
    EXPECT_FALSE(source.deleteWithKey("a", "text"));
    EXPECT_FALSE(source.deleteWithKey("a", "missing"));
    EXPECT_TRUE(source.deleteWithKey("a", "p"));
    EXPECT_EQ(source.valueWithKey("p"), Value(ValueDictionary{{"b", Value(2)}}));
    EXPECT_TRUE(source.deleteWithKey("b", "p"));
    EXPECT_EQ(source.allKeys(), std::vector<std::string>{"text"});

    source.clearConfig();
    EXPECT_TRUE(source.allKeys().empty());
    // Clearing drops the values but not the identity of the source.
    EXPECT_EQ(source.name(), "volatile");
}

// Writers and readers on several threads at once: every parent-key write must survive (no lost update),
// and readers must never see a torn map. Run under ThreadSanitizer as well.
TEST(VolatileSourceTest, ConcurrentWritesAndReadsLoseNothing) {
    VelkVolatileConfig source("volatile", {});
    constexpr int writers = 4;
    constexpr int perWriter = 200;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        // The writer number is captured by value because the loop goes on changing w. The source
        // is captured by reference, so the threads must be joined before it goes out of scope.
        threads.emplace_back([&source, w] {
            for (int i = 0; i < perWriter; ++i) {
                // Each key is unique, such as "k2-17", so 4 writers with 200 writes each must
                // leave 800 entries. If two writers changed the same old copy of the parent, one
                // entry would vanish and the final size would be lower.
                source.setIntWithKey("k" + std::to_string(w) + "-" + std::to_string(i), "parent", i);
                source.setIntWithKey("top" + std::to_string(w), i);
            }
        });
    }
    threads.emplace_back([&source] {
        for (int i = 0; i < writers * perWriter; ++i) {
            auto parent = source.valueWithKey("parent");
            // The reader may run before the first write, so a missing parent is fine. Once
            // present, it must be a dictionary.
            if (parent) {
                EXPECT_NE(parent->ifDictionary(), nullptr);
            }
            (void)source.allKeys();
        }
    });
    // The final checks need every write finished, and destroying a std::thread that is still
    // joinable ends the program.
    for (auto& thread : threads) {
        thread.join();
    }
    auto parent = source.valueWithKey("parent");
    // Stops the test here on failure, since the next line dereferences both results.
    ASSERT_TRUE(parent && parent->ifDictionary());
    EXPECT_EQ(parent->ifDictionary()->size(), static_cast<std::size_t>(writers * perWriter));
    for (int w = 0; w < writers; ++w) {
        // Each top-level key has a single writer, whose last write is 199, so the order between
        // threads does not matter.
        EXPECT_EQ(source.intValueWithKey("top" + std::to_string(w)), VelkConfigIntVal(perWriter - 1));
    }
}

}  // namespace
}  // namespace velk::config
