#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/Value.h"

// Strict JSON reading on nlohmann-json. Outside input is decoded member by member with these readers;
// they never coerce a Boolean into a number or a number into text.
namespace platform::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Thrown by the strict readers; the message names the member path and what was wrong.
class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the brackets of the text (outside its strings) nest at most `limit` deep. Copying, comparing and
// printing a JSON value recurse once per level, so outside text is checked before it is parsed.
bool nestingWithin(std::string_view text, std::size_t limit);

// Parses text; malformed JSON throws DecodingError.
Json parse(std::string_view text);
std::optional<Json> tryParse(std::string_view text);

// Required members: missing, null or of another kind throws DecodingError.
std::string requireString(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
// Integral numbers only (a real such as 1.5 fails, 2.0 as written "2.0" fails too), within int64 range.
std::int64_t requireInt64(const Json& object, std::string_view key);
double requireDouble(const Json& object, std::string_view key);
const Json& requireObject(const Json& object, std::string_view key);
const Json& requireArray(const Json& object, std::string_view key);

// Optional members: missing and null both read as no value; any other wrong kind throws DecodingError.
std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInt64(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
const Json* optionalObject(const Json& object, std::string_view key);
const Json* optionalArray(const Json& object, std::string_view key);

// The same checks on a value itself (for array elements).
std::string asString(const Json& value, std::string_view what);
std::int64_t asInt64(const Json& value, std::string_view what);
bool asBool(const Json& value, std::string_view what);

// Conversions between JSON and Value. Bytes become base64 text and dates ISO 8601 text on the way out.
Value toValue(const Json& json);
Json fromValue(const Value& value);

// Compact text; "/" is not escaped. Use writeEscapingSlashes where a peer expects "\/". What is written is
// always UTF-8: a string that is not is written with U+FFFD in place of each bad sequence.
std::string write(const OrderedJson& json);
std::string write(const Json& json);
// Compact text with every "/" written as "\/", as the platform's JSON writer does.
std::string writeEscapingSlashes(const OrderedJson& json);

}  // namespace platform::json
