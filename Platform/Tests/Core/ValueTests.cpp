/*
 * Exercises Value, the tagged holder for null, Booleans, numbers, text, bytes, dates, arrays and
 * dictionaries. Two tables drive the same loop over two families of conversions: the lenient one
 * reads numbers and yes/no words out of text and drops the fraction of a real, while the exact one
 * answers only where the result stands for the same number. An empty optional in a table means
 * that the conversion must refuse. Other tests cover equality, copying and debugDescription, whose
 * text also labels a failing table row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "Platform/Value.h"

using platform::Bytes;
using platform::Date;
using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;

namespace {

// Typed empty optionals let a table cell show which of the three conversions must refuse.
const std::optional<bool> kNoBool;
const std::optional<std::int64_t> kNoInteger;
const std::optional<double> kNoDouble;

}  // namespace

TEST(Value, KindsAndExactAccessors) {
    EXPECT_EQ(Value().kind(), Value::Kind::null);
    EXPECT_EQ(Value(nullptr).kind(), Value::Kind::null);
    EXPECT_EQ(Value(true).kind(), Value::Kind::boolean);
    EXPECT_EQ(Value(3).kind(), Value::Kind::integer);
    EXPECT_EQ(Value(3u).kind(), Value::Kind::integer);
    EXPECT_EQ(Value(3.0).kind(), Value::Kind::real);
    // A string literal is a pointer, and pointers convert to bool without a cast, so this guards
    // against the literal ending up as a Boolean.
    EXPECT_EQ(Value("x").kind(), Value::Kind::text);
    EXPECT_EQ(Value(Bytes{1}).kind(), Value::Kind::bytes);
    EXPECT_EQ(Value(Date(1)).kind(), Value::Kind::date);
    EXPECT_EQ(Value(ValueArray{}).kind(), Value::Kind::array);
    EXPECT_EQ(Value(ValueDictionary{}).kind(), Value::Kind::dictionary);

    // A Boolean is not an integer, and 1 is not 1.0: equality compares kinds first.
    EXPECT_EQ(Value(true).ifInteger(), nullptr);
    EXPECT_NE(Value(1), Value(true));
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value("1"), Value(1));
    // Arrays compare by content: two built separately are equal, and a single differing element
    // makes them unequal.
    EXPECT_EQ(Value(ValueArray{Value(1), Value("a")}), Value(ValueArray{Value(1), Value("a")}));
    EXPECT_NE(Value(ValueArray{Value(1)}), Value(ValueArray{Value(2)}));
}

TEST(Value, NestedValuesAreIndependentCopies) {
    ValueDictionary inner{{"k", Value(1)}};
    Value outer(ValueDictionary{{"inner", Value(inner)}, {"list", Value(ValueArray{Value("a")})}});
    Value copy = outer;
    inner["k"] = Value(2);  // changing the source afterwards does not reach the value
    EXPECT_EQ(outer, copy);
    // The lookup walks both dictionary levels down to the integer. It must still read 1, although
    // inner["k"] has been 2 since the line that changed it.
    EXPECT_EQ(*outer.ifDictionary()->at("inner").ifDictionary()->at("k").ifInteger(), 1);
    EXPECT_EQ(outer.ifDictionary()->at("list").ifArray()->at(0), Value("a"));
}

TEST(Value, LenientConversions) {
    struct Case {
        Value value;
        std::optional<bool> asBool;
        std::optional<std::int64_t> asInteger;
        std::optional<double> asDouble;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Reals truncate toward zero, so 2.9 gives 2 and -2.9 gives -2, and any nonzero one is true.
    // Text is stricter: "2.5" gives no integer, and only "1", "0" and the yes/no words give a
    // Boolean, so Value(2) is true while "42" is neither. The whole text has to be a number, which
    // rules out " 4" and "4x". 1e19 lies above the 64-bit limit of about 9.22e18, so it stays a
    // double only.
    const Case cases[] = {
        {Value(true), true, 1, 1.0},
        {Value(false), false, 0, 0.0},
        {Value(0), false, 0, 0.0},
        {Value(2), true, 2, 2.0},
        {Value(-1), true, -1, -1.0},
        {Value(2.9), true, 2, 2.9},
        {Value(-2.9), true, -2, -2.9},
        {Value(0.0), false, 0, 0.0},
        {Value(1e19), true, kNoInteger, 1e19},  // beyond 64 bits
        {Value(-9223372036854775808.0), true, INT64_MIN, -9223372036854775808.0},
        {Value(nan), kNoBool, kNoInteger, nan},
        {Value(infinity), true, kNoInteger, infinity},
        {Value("YES"), true, kNoInteger, kNoDouble},
        {Value("True"), true, kNoInteger, kNoDouble},
        {Value("no"), false, kNoInteger, kNoDouble},
        {Value("FALSE"), false, kNoInteger, kNoDouble},
        {Value("1"), true, 1, 1.0},
        {Value("0"), false, 0, 0.0},
        {Value("42"), kNoBool, 42, 42.0},
        {Value("-42"), kNoBool, -42, -42.0},
        {Value("+7"), kNoBool, 7, 7.0},
        {Value("2.5"), kNoBool, kNoInteger, 2.5},
        {Value("1e3"), kNoBool, kNoInteger, 1000.0},
        {Value("9223372036854775808"), kNoBool, kNoInteger, 9223372036854775808.0},
        {Value(" 4"), kNoBool, kNoInteger, kNoDouble},
        {Value("4x"), kNoBool, kNoInteger, kNoDouble},
        {Value("+-4"), kNoBool, kNoInteger, kNoDouble},
        {Value("nan"), kNoBool, kNoInteger, kNoDouble},
        {Value(""), kNoBool, kNoInteger, kNoDouble},
        {Value(), kNoBool, kNoInteger, kNoDouble},
        {Value(Bytes{1}), kNoBool, kNoInteger, kNoDouble},
        {Value(Date(5)), kNoBool, kNoInteger, kNoDouble},
        {Value(ValueArray{Value(1)}), kNoBool, kNoInteger, kNoDouble},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.debugDescription());
        EXPECT_EQ(c.value.toBool(), c.asBool);
        EXPECT_EQ(c.value.toInteger(), c.asInteger);
        auto asDouble = c.value.toDouble();
        // Fatal on purpose: the comparison below dereferences both optionals, so they must agree
        // on having a value first.
        ASSERT_EQ(asDouble.has_value(), c.asDouble.has_value());
        // NaN is unequal even to itself, so for the NaN row it is enough that a double came back.
        if (asDouble && !std::isnan(*c.asDouble)) {
            EXPECT_EQ(*asDouble, *c.asDouble);
        }
    }
    EXPECT_EQ(Value("text").toString(), "text");
    // toString hands out text that is already text; it does not format numbers or Booleans.
    EXPECT_EQ(Value(1).toString(), std::nullopt);
    EXPECT_EQ(Value(true).toString(), std::nullopt);
}

TEST(Value, ExactConversions) {
    struct Case {
        Value value;
        std::optional<bool> asBool;
        std::optional<std::int64_t> asInteger;
        std::optional<double> asDouble;
    };
    // Only 0 and 1 have an exact Boolean, whether integer or real, and text converts to nothing.
    // Doubles hold whole numbers without gaps up to 2^53, so 9007199254740992 passes and
    // 9007199254740993 does not. INT64_MAX is 2^63 - 1 and would round up to 2^63, whereas
    // INT64_MIN is a power of two and fits.
    const Case cases[] = {
        {Value(true), true, 1, 1.0},
        {Value(false), false, 0, 0.0},
        {Value(1), true, 1, 1.0},
        {Value(0), false, 0, 0.0},
        {Value(2), kNoBool, 2, 2.0},
        {Value(-1), kNoBool, -1, -1.0},
        {Value(1.0), true, 1, 1.0},
        {Value(0.0), false, 0, 0.0},
        {Value(-0.0), false, 0, -0.0},
        {Value(1.5), kNoBool, kNoInteger, 1.5},
        {Value(3.0), kNoBool, 3, 3.0},
        {Value(9223372036854775808.0), kNoBool, kNoInteger, 9223372036854775808.0},
        {Value(static_cast<long long>(INT64_MAX)), kNoBool, INT64_MAX, kNoDouble},  // no double holds it
        {Value(static_cast<long long>(INT64_MIN)), kNoBool, INT64_MIN, -9223372036854775808.0},
        {Value(9007199254740993LL), kNoBool, 9007199254740993LL, kNoDouble},  // 2^53 + 1
        {Value(9007199254740992LL), kNoBool, 9007199254740992LL, 9007199254740992.0},
        {Value(std::numeric_limits<double>::infinity()), kNoBool, kNoInteger, std::numeric_limits<double>::infinity()},
        {Value("true"), kNoBool, kNoInteger, kNoDouble},
        {Value("1"), kNoBool, kNoInteger, kNoDouble},
        {Value(), kNoBool, kNoInteger, kNoDouble},
        {Value(Date(1)), kNoBool, kNoInteger, kNoDouble},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.debugDescription());
        EXPECT_EQ(c.value.exactBool(), c.asBool);
        EXPECT_EQ(c.value.exactInteger(), c.asInteger);
        // Whole optionals can be compared here because the table has no NaN. Since -0.0 equals
        // 0.0, this does not check the sign of zero.
        EXPECT_EQ(c.value.exactDouble(), c.asDouble);
    }
}

TEST(Value, DebugDescriptionIsDeterministic) {
    // "b" is listed before "a" here, yet the expected text starts with "a": keys come out sorted,
    // which keeps the text the same from run to run.
    Value value(ValueDictionary{
        {"b", Value(ValueArray{Value(1), Value(2.0), Value(0.1), Value(true), Value()})},
        {"a", Value("say \"hi\"\n")},
        {"bytes", Value(Bytes{0x00, 0xff})},
        {"date", Value(Date(1714566896.789))},
    });
    // In the raw string the backslashes are literal, so the quote and the line break must come out
    // escaped. The real 2.0 keeps its ".0" to stay distinct from the integer 1.
    EXPECT_EQ(value.debugDescription(), R"({"a": "say \"hi\"\n", "b": [1, 2.0, 0.1, true, null], "bytes": <00ff>, )"
                                        R"("date": 2024-05-01T12:34:56.789Z})");
    EXPECT_EQ(Value(std::string("\x01")).debugDescription(), R"("\u0001")");
}
