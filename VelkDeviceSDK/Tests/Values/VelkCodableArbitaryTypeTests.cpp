/*
 * Checks a type that holds any JSON value built from strings, Booleans, signed 64-bit integers,
 * arrays and objects. Text goes through the JSON parser and then fromJson, which picks the case or
 * throws DecodingError for null, fractions and numbers out of range, at any depth. toJson must
 * give back the same JSON value, and equality compares case and content.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkCodableArbitaryType.h"

namespace velk::sdk {
namespace {

using AnyJson = _VelkCodableArbitaryType;

// The parser itself accepts null and 1.5, so it is fromJson that has to refuse them.
AnyJson decodeAnyJson(const char* text) {
    return AnyJson::fromJson(nlohmann::json::parse(text));
}

TEST(VelkCodableArbitaryTypeTest, DecodesEachJsonKindToItsCase) {
    struct Row {
        const char* json;
        AnyJson expected;
    };
    const Row rows[] = {
        {"1", AnyJson(1)},
        {"\"1\"", AnyJson("1")},
        {"true", AnyJson(true)},
        {"false", AnyJson(false)},
        {"[1,\"a\"]", AnyJson(AnyJson::Array{1, "a"})},
        {"{}", AnyJson(AnyJson::Dictionary{})},
        {"-9223372036854775808", AnyJson(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775807", AnyJson(std::numeric_limits<std::int64_t>::max())},
        {R"({"kty":"EC","n":[1,[true,{"x":"y"}]]})",
         AnyJson(AnyJson::Dictionary{{"kty", "EC"},
                                     {"n", AnyJson::Array{1, AnyJson::Array{true, AnyJson::Dictionary{{"x", "y"}}}}}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const auto decoded = decodeAnyJson(row.json);
        EXPECT_EQ(decoded, row.expected);
        // Writing it gives back the same JSON value.
        EXPECT_EQ(decoded.toJson(), nlohmann::json::parse(row.json));
    }
    // A Boolean is never an integer, and a digit in a string is never a number.
    EXPECT_EQ(decodeAnyJson("true").kind(), AnyJson::Kind::bool_);
    EXPECT_NE(AnyJson(1), AnyJson(true));
    EXPECT_NE(AnyJson(1), AnyJson("1"));
}

TEST(VelkCodableArbitaryTypeTest, NullFractionsAndOutOfRangeNumbersFailAnywhere) {
    // 9223372036854775808 is one more than the largest signed 64-bit integer. 1.0 and 1e3 are
    // whole numbers in value, but the parser stores them as floating point, so they are refused
    // too.
    for (const char* text : {"null", "1.5", "1.0", "9223372036854775808", "1e3", "[1, null]", R"({"a": {"b": 2.5}})",
                             "[[18446744073709551615]]"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeAnyJson(text), platform::json::DecodingError);
    }
    // EXPECT_THROW cannot look at the message, hence the explicit try. The message must hold the
    // path to the bad value: key a, index 1, key b gives a[1].b.
    try {
        decodeAnyJson(R"({"a": [1, {"b": null}]})");
        FAIL() << "expected a decoding error";
    } catch (const platform::json::DecodingError& error) {
        EXPECT_NE(std::string(error.what()).find("a[1].b"), std::string::npos) << error.what();
    }
}

TEST(VelkCodableArbitaryTypeTest, EqualityComparesPayloadsDeeply) {
    // The order of keys in a dictionary does not matter, while the order of array elements does.
    EXPECT_EQ(AnyJson(AnyJson::Dictionary{{"a", 1}, {"b", "x"}}), AnyJson(AnyJson::Dictionary{{"b", "x"}, {"a", 1}}));
    EXPECT_NE(AnyJson(AnyJson::Array{1, 2}), AnyJson(AnyJson::Array{2, 1}));
    EXPECT_NE(AnyJson(AnyJson::Dictionary{{"a", 1}}), AnyJson(AnyJson::Dictionary{{"a", 1}, {"b", 1}}));
    // Both are empty, but the case is part of the value, so they differ.
    EXPECT_NE(AnyJson(AnyJson::Array{}), AnyJson(AnyJson::Dictionary{}));
}

}  // namespace
}  // namespace velk::sdk
