/*
 * Reads JSON strictly, converts between JSON trees and Value, and writes compact text. The require
 * and optional readers work in two steps: a lookup checks that the container is an object and
 * finds the member, then an as-function checks the member's kind. The lookups differ on null:
 * requiredMember passes it on for the kind check to reject, while member reports it as absent.
 * Readers that return a reference or pointer lend part of the caller's document, which must
 * outlive the result. All the writers share one setting for bad UTF-8.
 */
#include "Platform/Json.h"

#include <cstring>
#include <limits>
#include <memory>

#include "Platform/Encoding.h"

namespace platform::json {

namespace {

// The article is part of each name so that it reads on after "found". Signed and unsigned integers
// share a name, because the parser chooses between them by sign alone: 5 is stored as unsigned, -5
// as signed.
const char* kindName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a Boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "an integer";
        case Json::value_t::number_float:
            return "a real number";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::binary:
            return "binary data";
        case Json::value_t::discarded:
            break;
    }
    return "an invalid value";
}

// For {"id": 5}, requireString on "id" ends here with: member "id": expected a string, found an
// integer. Being noreturn, it lets asInt64 end on this call without a return statement.
[[noreturn]] void fail(std::string_view what, std::string_view expected, const Json& found) {
    throw DecodingError(std::string(what) + ": expected " + std::string(expected) + ", found " + kindName(found));
}

std::string memberPath(std::string_view key) {
    return "member \"" + std::string(key) + "\"";
}

// The library's find() gives end() on a value that is not an object, so without this check an
// array or a number would look like an object that lacks the member, and the optional readers
// would quietly report no value.
const Json& requireObjectItself(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        fail("reading " + memberPath(key), "an object to hold it", object);
    }
    return object;
}

// The member, or null when it is missing or null.
const Json* member(const Json& object, std::string_view key) {
    const Json& container = requireObjectItself(object, key);
    auto found = container.find(key);
    if (found == container.end() || found->is_null()) {
        return nullptr;
    }
    // Points into the caller's document, so it is valid only while that document lives and the
    // member stays in place.
    return &*found;
}

const Json& requiredMember(const Json& object, std::string_view key) {
    const Json& container = requireObjectItself(object, key);
    auto found = container.find(key);
    if (found == container.end()) {
        throw DecodingError(memberPath(key) + ": missing");
    }
    // A null member is returned as it is; the kind check then reports "found null", which keeps it
    // distinct from "missing".
    return *found;
}

// Integers are accepted as well as reals, so 2 reads as 2.0. Integers beyond 2^53 may be rounded
// to the nearest double.
double asDouble(const Json& value, std::string_view what) {
    if (!value.is_number()) {
        fail(what, "a number", value);
    }
    return value.get<double>();
}

const Json& asObject(const Json& value, std::string_view what) {
    if (!value.is_object()) {
        fail(what, "an object", value);
    }
    return value;
}

const Json& asArray(const Json& value, std::string_view what) {
    if (!value.is_array()) {
        fail(what, "an array", value);
    }
    return value;
}

// Strings that are not valid UTF-8 are written with U+FFFD in place of the bad bytes instead of
// failing the whole document.
// Text that is not UTF-8 is written as U+FFFD, so what is written is always UTF-8.
constexpr auto kDumpErrors = nlohmann::detail::error_handler_t::replace;

template <class J>
std::string dump(const J& json) {
    return json.dump(-1, ' ', false, kDumpErrors);
}

// The serializer's output with every "/" written as "\/", in the same pass. Outside strings a JSON text holds no
// "/", so escaping every one is exact.
class SlashEscapingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    // Holds only a reference, so the string must outlive this adapter.
    explicit SlashEscapingOutput(std::string& text) : text_(text) {}

    // The serializer may deliver text through either write method, so both have to escape.
    void write_character(char c) override {
        if (c == '/') {
            text_ += "\\/";
        } else {
            text_.push_back(c);
        }
    }

    void write_characters(const char* characters, std::size_t length) override {
        const char* const end = characters + length;
        while (characters < end) {
            // Copies whole runs between slashes instead of single characters: "a/b" is appended as
            // "a", then "\/", then "b". A slash at the very end leaves characters equal to end,
            // which stops the loop.
            const auto* slash = static_cast<const char*>(std::memchr(characters, '/', static_cast<std::size_t>(end - characters)));
            if (!slash) {
                text_.append(characters, end);
                return;
            }
            text_.append(characters, slash);
            text_ += "\\/";
            characters = slash + 1;
        }
    }

private:
    std::string& text_;
};

}  // namespace

// One pass with a counter and no recursion, so the check itself uses no stack for deep input.
// Arrays and objects count alike: with a limit of 2, [[1],[2]] passes and [[[ fails at its third
// bracket. It does not validate the text; whether brackets match is left to the parser.
bool nestingWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is. In "a\\" the second
            // backslash is thus used up and the next quote closes the string; otherwise the
            // brackets that follow would be taken for string content.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

Json parse(std::string_view text) {
    try {
        // The library's exceptions are turned into DecodingError, so callers handle one type for
        // both malformed text and members of the wrong kind.
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {  // syntax errors, and numbers beyond a double's range
        throw DecodingError(std::string("malformed JSON: ") + error.what());
    }
}

std::optional<Json> tryParse(std::string_view text) {
    // The null is the unused parser callback; the false turns exceptions off, so a failure comes
    // back as a discarded value. The document "null" is valid and yields a Json holding null, not
    // nullopt.
    Json result = Json::parse(text.begin(), text.end(), nullptr, false);
    if (result.is_discarded()) {
        return std::nullopt;
    }
    return result;
}

std::string asString(const Json& value, std::string_view what) {
    if (!value.is_string()) {
        fail(what, "a string", value);
    }
    return value.get<std::string>();
}

std::int64_t asInt64(const Json& value, std::string_view what) {
    // Must come before the is_number_integer test, which is also true for unsigned numbers;
    // get<std::int64_t>() would then turn 9223372036854775808 into a negative number. The largest
    // value accepted is 9223372036854775807.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw DecodingError(std::string(what) + ": integer out of range");
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // A real, or an integer too large for 64 bits (which the parser keeps as a real).
        throw DecodingError(std::string(what) +
                            ": expected an integer, found a real number or an integer out of range");
    }
    fail(what, "an integer", value);
}

bool asBool(const Json& value, std::string_view what) {
    if (!value.is_boolean()) {
        fail(what, "a Boolean", value);
    }
    return value.get<bool>();
}

std::string requireString(const Json& object, std::string_view key) {
    // The text from memberPath is a temporary that lasts until this full expression ends, which is
    // long enough because asString uses the view only to build an error message. The other readers
    // rely on the same.
    return asString(requiredMember(object, key), memberPath(key));
}

bool requireBool(const Json& object, std::string_view key) {
    return asBool(requiredMember(object, key), memberPath(key));
}

std::int64_t requireInt64(const Json& object, std::string_view key) {
    return asInt64(requiredMember(object, key), memberPath(key));
}

double requireDouble(const Json& object, std::string_view key) {
    return asDouble(requiredMember(object, key), memberPath(key));
}

// Returns a reference into the object, so do not pass a temporary document and keep the result.
const Json& requireObject(const Json& object, std::string_view key) {
    return asObject(requiredMember(object, key), memberPath(key));
}

const Json& requireArray(const Json& object, std::string_view key) {
    return asArray(requiredMember(object, key), memberPath(key));
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    if (auto value = member(object, key)) {
        return asString(*value, memberPath(key));
    }
    return std::nullopt;
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
    // Tests the pointer, not the Boolean, so a member that is false gives an optional holding
    // false, not nullopt.
    if (auto value = member(object, key)) {
        return asBool(*value, memberPath(key));
    }
    return std::nullopt;
}

std::optional<std::int64_t> optionalInt64(const Json& object, std::string_view key) {
    if (auto value = member(object, key)) {
        return asInt64(*value, memberPath(key));
    }
    return std::nullopt;
}

std::optional<double> optionalDouble(const Json& object, std::string_view key) {
    if (auto value = member(object, key)) {
        return asDouble(*value, memberPath(key));
    }
    return std::nullopt;
}

// An empty object gives a non-null pointer; a null pointer means that the member is missing or
// null.
const Json* optionalObject(const Json& object, std::string_view key) {
    if (auto value = member(object, key)) {
        return &asObject(*value, memberPath(key));
    }
    return nullptr;
}

const Json* optionalArray(const Json& object, std::string_view key) {
    if (auto value = member(object, key)) {
        return &asArray(*value, memberPath(key));
    }
    return nullptr;
}

// Recurses once per level of nesting, so outside text should have passed nestingWithin before its
// tree gets here.
Value toValue(const Json& json) {
    switch (json.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return Value();
        case Json::value_t::boolean:
            return Value(json.get<bool>());
        case Json::value_t::number_integer:
            return Value(static_cast<long long>(json.get<std::int64_t>()));
        case Json::value_t::number_unsigned: {
            auto number = json.get<std::uint64_t>();
            // Unsigned numbers that fit a signed 64-bit integer stay integers. Larger ones become
            // reals and may lose digits, where asInt64 would throw: 18446744073709551615 turns
            // into 18446744073709551616.0.
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return Value(static_cast<long long>(number));
            }
            return Value(static_cast<double>(number));
        }
        case Json::value_t::number_float:
            return Value(json.get<double>());
        case Json::value_t::string:
            return Value(json.get<std::string>());
        case Json::value_t::binary:
            return Value(Bytes(json.get_binary().begin(), json.get_binary().end()));
        case Json::value_t::array: {
            ValueArray array;
            array.reserve(json.size());
            for (const auto& element : json) {
                array.push_back(toValue(element));
            }
            return Value(std::move(array));
        }
        case Json::value_t::object: {
            ValueDictionary dictionary;
            for (const auto& [key, element] : json.items()) {
                dictionary.emplace(key, toValue(element));
            }
            return Value(std::move(dictionary));
        }
    }
    return Value();
}

// Each accessor is dereferenced without a test because kind() has already picked the matching
// case. Bytes and dates do not survive a round trip, since toValue reads them back as plain text.
Json fromValue(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::null:
            return nullptr;
        case Value::Kind::boolean:
            return *value.ifBool();
        case Value::Kind::integer:
            return *value.ifInteger();
        case Value::Kind::real:
            return *value.ifReal();
        case Value::Kind::text:
            return *value.ifString();
        case Value::Kind::bytes:
            return encoding::base64Encode(*value.ifBytes());
        case Value::Kind::date:
            return iso8601::formatWithMilliseconds(*value.ifDate());
        case Value::Kind::array: {
            // Starts from an explicit array because a default Json is null: an empty array would
            // otherwise be written as null instead of []. The dictionary case does the same for
            // {}.
            Json array = Json::array();
            for (const auto& element : *value.ifArray()) {
                array.push_back(fromValue(element));
            }
            return array;
        }
        case Value::Kind::dictionary: {
            Json object = Json::object();
            for (const auto& [key, element] : *value.ifDictionary()) {
                object[key] = fromValue(element);
            }
            return object;
        }
    }
    return nullptr;
}

std::string write(const OrderedJson& json) {
    return dump(json);
}

// Json keeps members sorted by key, so its text follows that order; the OrderedJson overload keeps
// the order of insertion.
std::string write(const Json& json) {
    return dump(json);
}

std::string writeEscapingSlashes(const OrderedJson& json) {
    std::string text;
    text.reserve(1024);  // a signed token's payload fits, without growing step by step
    nlohmann::detail::serializer<OrderedJson>(std::make_shared<SlashEscapingOutput>(text), ' ', kDumpErrors)
        .dump(json, false, false, 0);
    return text;
}

}  // namespace platform::json
