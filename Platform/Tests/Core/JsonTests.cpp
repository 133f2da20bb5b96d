/*
 * Checks the typed JSON readers, the parser, the two writers and the conversion between Json and
 * Value. The reader tests share one constant document with a member of each kind, and run each
 * reader against members it must accept, refuse or treat as absent. The writer tests compare exact
 * text, since member order and escaping are part of the result. The slash-escaping writer is also
 * compared with the plain writer's output escaped afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Platform/Encoding.h"
#include "Platform/Json.h"

using platform::Bytes;
using platform::Date;
using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;
using namespace platform::json;

namespace {

// One document holding a member of every kind, so each reader can be tried against each kind.
const Json kDocument = parse(R"({
    "text": "a/b", "yes": true, "no": false, "zero": 0, "one": 1, "negative": -7, "real": 1.5,
    "realTwo": 2.0, "exponent": 1e2, "max": 9223372036854775807, "min": -9223372036854775808,
    "overMax": 9223372036854775808, "null": null, "object": {"k": 1}, "array": [1, 2],
    "numericText": "12", "boolText": "true"
})");

// The three ways an optional reader can end: a value was there, the member was missing or null, or
// it had the wrong kind and the reader threw.
enum class Outcome { value, absent, error };

}  // namespace

TEST(Json, RequiredReadersAcceptOnlyTheirOwnKind) {
    struct Case {
        const char* key;
        std::function<void(const Json&, const char*)> read;
        bool accepted;
    };
    // Each wrapper drops the reader's result, so that readers with different return types fit the
    // one function type in the table. Only whether they throw matters there.
    auto str = [](const Json& j, const char* k) { requireString(j, k); };
    auto boolean = [](const Json& j, const char* k) { requireBool(j, k); };
    auto integer = [](const Json& j, const char* k) { requireInt64(j, k); };
    auto real = [](const Json& j, const char* k) { requireDouble(j, k); };
    auto object = [](const Json& j, const char* k) { requireObject(j, k); };
    auto array = [](const Json& j, const char* k) { requireArray(j, k); };
    // An integer must be written as one: 2.0 and 1e2 are refused though their values are whole.
    // 9223372036854775808 is refused as one more than the largest Int64. The double reader is
    // wider and takes the integer 1, but no reader converts text such as "12" or "true", or a
    // boolean to a number.
    const Case cases[] = {
        {"text", str, true},          {"numericText", str, true},
        {"one", str, false},          {"yes", str, false},
        {"null", str, false},         {"missing", str, false},
        {"yes", boolean, true},       {"no", boolean, true},
        {"one", boolean, false},      {"zero", boolean, false},
        {"boolText", boolean, false}, {"null", boolean, false},
        {"one", integer, true},       {"negative", integer, true},
        {"max", integer, true},       {"min", integer, true},
        {"real", integer, false},     {"realTwo", integer, false},
        {"exponent", integer, false}, {"overMax", integer, false},
        {"yes", integer, false},      {"numericText", integer, false},
        {"null", integer, false},     {"missing", integer, false},
        {"real", real, true},         {"one", real, true},
        {"yes", real, false},         {"numericText", real, false},
        {"null", real, false},        {"object", object, true},
        {"array", object, false},     {"null", object, false},
        {"array", array, true},       {"object", array, false},
        {"missing", array, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        if (c.accepted) {
            EXPECT_NO_THROW(c.read(kDocument, c.key));
        } else {
            EXPECT_THROW(c.read(kDocument, c.key), DecodingError);
        }
    }
    // The table shows only that reading succeeds; these lines check the values, with both ends of
    // the Int64 range.
    EXPECT_EQ(requireString(kDocument, "text"), "a/b");
    EXPECT_EQ(requireInt64(kDocument, "max"), INT64_MAX);
    EXPECT_EQ(requireInt64(kDocument, "min"), INT64_MIN);
    EXPECT_EQ(requireDouble(kDocument, "one"), 1.0);
    EXPECT_FALSE(requireBool(kDocument, "no"));
}

TEST(Json, OptionalReadersTreatMissingAndNullAsAbsent) {
    // Takes a callable that says whether a value was found and maps its answer, or a
    // DecodingError, to an Outcome. Other exceptions pass through and fail the test.
    auto outcome = [](auto read) {
        try {
            return read() ? Outcome::value : Outcome::absent;
        } catch (const DecodingError&) {
            return Outcome::error;
        }
    };
    for (const char* key : {"missing", "null"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(outcome([&] { return optionalString(kDocument, key).has_value(); }), Outcome::absent);
        EXPECT_EQ(outcome([&] { return optionalBool(kDocument, key).has_value(); }), Outcome::absent);
        EXPECT_EQ(outcome([&] { return optionalInt64(kDocument, key).has_value(); }), Outcome::absent);
        EXPECT_EQ(outcome([&] { return optionalDouble(kDocument, key).has_value(); }), Outcome::absent);
        // The object and array readers answer a pointer into the document, null when absent, where
        // the scalar readers answer an optional.
        EXPECT_EQ(outcome([&] { return optionalObject(kDocument, key) != nullptr; }), Outcome::absent);
        EXPECT_EQ(outcome([&] { return optionalArray(kDocument, key) != nullptr; }), Outcome::absent);
    }
    // A present member of the wrong kind is an error, not an absence.
    EXPECT_EQ(outcome([&] { return optionalString(kDocument, "one").has_value(); }), Outcome::error);
    EXPECT_EQ(outcome([&] { return optionalBool(kDocument, "one").has_value(); }), Outcome::error);
    EXPECT_EQ(outcome([&] { return optionalInt64(kDocument, "yes").has_value(); }), Outcome::error);
    EXPECT_EQ(outcome([&] { return optionalInt64(kDocument, "real").has_value(); }), Outcome::error);
    EXPECT_EQ(outcome([&] { return optionalDouble(kDocument, "text").has_value(); }), Outcome::error);
    EXPECT_EQ(outcome([&] { return optionalObject(kDocument, "array") != nullptr; }), Outcome::error);
    EXPECT_EQ(outcome([&] { return optionalArray(kDocument, "text") != nullptr; }), Outcome::error);

    EXPECT_EQ(optionalInt64(kDocument, "negative"), -7);
    // An empty optional does not equal false, so this also shows that a stored false is told apart
    // from an absent member.
    EXPECT_EQ(optionalBool(kDocument, "no"), false);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(optionalObject(kDocument, "object"), nullptr);
    EXPECT_EQ(requireInt64(*optionalObject(kDocument, "object"), "k"), 1);
}

TEST(Json, ReadersOnANonObjectAndElementReadersFailWithThePath) {
    EXPECT_THROW(requireString(Json::array(), "text"), DecodingError);
    // Even the optional reader throws here: a member can be absent only from an object, and a text
    // is not one.
    EXPECT_THROW(optionalString(Json("text"), "text"), DecodingError);
    try {
        requireInt64(kDocument, "real");
        // Reached only if the read did not throw.
        FAIL();
    } catch (const DecodingError& error) {
        // The message has to name the member in quotes, so that a reader of the log can find it in
        // the document.
        EXPECT_NE(std::string(error.what()).find("\"real\""), std::string::npos) << error.what();
    }
    const Json& array = requireArray(kDocument, "array");
    // The element readers get the value itself and a label for the message; the label plays no
    // part in finding the element.
    EXPECT_EQ(asInt64(array[0], "array[0]"), 1);
    EXPECT_THROW(asString(array[0], "array[0]"), DecodingError);
    EXPECT_THROW(asBool(Json(1), "flag"), DecodingError);
    EXPECT_THROW(asInt64(Json(true), "count"), DecodingError);
}

TEST(Json, ParseRefusesMalformedText) {
    // Among these are bytes that are not UTF-8, a number with a leading zero, and 1e400, which is
    // well formed but too large for a double.
    for (const char* text : {"", "{", "{\"a\":1,}", "[1 2]", "{'a':1}", "{\"a\":1} x", "// c\n{}", "NaN", "\"\xff\"",
                             "{\"a\":01}", "1e400"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse(text), DecodingError);
        EXPECT_EQ(tryParse(text), std::nullopt);
    }
    // Blanks around the document are allowed, unlike the stray "x" above, and an escaped character
    // equals the same one written out.
    EXPECT_EQ(tryParse(" {\"a\": [1, \"\\u00e9\"]} "), Json::parse(R"({"a":[1,"é"]})"));
}

TEST(Json, WritingKeepsOrderAndEscapesSlashesOnlyWhenAsked) {
    // OrderedJson keeps the order of insertion, so "z" comes before "a" in the output. The third
    // key holds a slash to show that keys are escaped like values.
    OrderedJson object;
    object["z"] = "https://example.com/a";
    object["a"] = 1;
    object["m/n"] = Json::array({true, nullptr, 1.5, "é\n\""});
    EXPECT_EQ(write(object), R"({"z":"https://example.com/a","a":1,"m/n":[true,null,1.5,"é\n\""]})");
    EXPECT_EQ(writeEscapingSlashes(object), R"({"z":"https:\/\/example.com\/a","a":1,"m\/n":[true,null,1.5,"é\n\""]})");
    // The escaped text reads back to the same document.
    EXPECT_EQ(OrderedJson::parse(writeEscapingSlashes(object)), object);
    // Plain json sorts its members.
    EXPECT_EQ(write(Json{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})");
}

// The escaping writer escapes as it writes: long strings reach it in pieces, and a "/" at either end of a piece, or
// in text that is not UTF-8, must come out the same as escaping the plain text afterwards would make it.
TEST(Json, EscapingSlashesMatchesThePlainTextWithEverySlashEscaped) {
    // The plain way to the same result, used as the reference. Replacing each slash in the whole
    // document is right because JSON has slashes only inside its strings.
    const auto escapedAfterwards = [](const std::string& text) {
        std::string escaped;
        for (char c : text) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
        return escaped;
    };
    std::string everyFifth;
    // Gives "/bcde/ghij/" and so on, 3000 characters with 600 slashes, so the slashes fall at many
    // different offsets.
    for (int i = 0; i < 3000; ++i) everyFifth += i % 5 == 0 ? '/' : static_cast<char>('a' + i % 26);
    // In the fourth text the slashes are at index 511 and at the very end, index 1112. The next
    // one is slashes throughout, so wherever a piece is cut, a slash lies on both sides.
    const std::string cases[] = {
        "",
        "/",
        "//",
        std::string(511, 'x') + "/" + std::string(600, 'y') + "/",
        std::string(1024, '/'),
        everyFifth,
        "bad \xff/\xc3\x28/ text",
        "quote \" and /slash/ and \u2028",
    };
    for (const auto& text : cases) {
        OrderedJson object;
        // The text is tried as a key, as a value and inside an array, since each is written as a
        // string.
        object[text] = text;
        object["list"] = Json::array({text, 1});
        const std::string written = writeEscapingSlashes(object);
        EXPECT_EQ(written, escapedAfterwards(write(object))) << text.size();
        // Holds for the sample with bad bytes too, because the writer replaces them.
        EXPECT_TRUE(platform::encoding::isValidUtf8(platform::bytesFromString(written)));
    }
}

TEST(Json, WritingTextThatIsNotUtf8DoesNotThrow) {
    // Split in two because "b" is a hex digit and would otherwise be read as part of the \xff
    // escape.
    Json value = std::string(
        "a\xff"
        "b");
    // The bad byte comes out as EF BF BD, the UTF-8 form of the replacement character U+FFFD, and
    // the letters around it are kept.
    EXPECT_EQ(write(value),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(Json, ConvertsToAndFromValue) {
    Json json = parse(R"({"a":[1,-2,2.5,true,null,"x"],"b":{"c":18446744073709551615}})");
    Value value = toValue(json);
    // 18446744073709551615 does not fit a signed 64-bit integer, so it is expected as a double,
    // which rounds it to 2^64.
    Value expected(
        ValueDictionary{{"a", Value(ValueArray{Value(1), Value(-2), Value(2.5), Value(true), Value(), Value("x")})},
                        {"b", Value(ValueDictionary{{"c", Value(18446744073709551615.0)}})}});
    EXPECT_EQ(value, expected);
    // The kinds are checked as well, so that 1 stays an integer and true a boolean.
    EXPECT_EQ(toValue(json["a"][0]).kind(), Value::Kind::integer);
    EXPECT_EQ(toValue(json["a"][3]).kind(), Value::Kind::boolean);

    // JSON has no kind for bytes or dates: bytes become padded standard base64, and the date, in
    // seconds since 1970, becomes UTC text with milliseconds.
    Value withBytesAndDate(ValueDictionary{
        {"bytes", Value(Bytes{0xfb, 0xff})}, {"date", Value(Date(1714566896.789))}, {"integer", Value(7)}});
    EXPECT_EQ(write(fromValue(withBytesAndDate)), R"({"bytes":"+/8=","date":"2024-05-01T12:34:56.789Z","integer":7})");
    // The member "c" has been through a double by now, and the two documents must still compare
    // equal.
    EXPECT_EQ(fromValue(toValue(json)), json);
}
