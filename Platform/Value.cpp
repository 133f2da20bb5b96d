/*
 * Reads, renders and compares a variant-backed dynamic value. The active alternative decides
 * everything: kind() names it, and the "if" accessors hand out a pointer to it or null, which the
 * converting reads try one after another until one fits. Text goes through whole-text parsers and
 * reals through a range-checked truncation before they become integers. A conversion that does not
 * apply comes back as an empty optional, not an exception. Rendering and equality recurse through
 * nested arrays and dictionaries.
 */
#include "Platform/Value.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "Platform/Encoding.h"

namespace platform {

namespace {

std::string lowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The whole text as one number: an optional "+" or "-", then what from_chars reads, nothing after it.
template <class Number, class... Format>
std::optional<Number> parseWhole(std::string_view text, Format... format) {
    // from_chars accepts a leading "-" but not a "+", so the plus is dropped here. The check after
    // it refuses "+-5", which would otherwise read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    Number result{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result, format...);
    // from_chars stops at the first character it cannot use, so "12abc" leaves end at the "a" and
    // is refused. An integer past the range, such as "9223372036854775808", comes back as an
    // error.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return result;
}

// A whole decimal integer, optionally signed, nothing else.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    return parseWhole<std::int64_t>(text);
}

// A finite decimal number (integer, fraction or exponent form), nothing else.
std::optional<double> parseNumber(std::string_view text) {
    const auto number = parseWhole<double>(text, std::chars_format::general);
    // from_chars also understands "inf" and "nan", so a successful parse can still be no finite
    // number.
    if (number && !std::isfinite(*number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::int64_t> truncatedInteger(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    double truncated = std::trunc(value);
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // The lower bound is strict because -2^63 itself fits: -2.9 gives -2 and -2^63 is kept, while
    // 1e19 gives nothing. Casting a double outside the range would be undefined behaviour.
    if (truncated >= kLimit || truncated < -kLimit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(truncated);
}

std::string describeReal(double value) {
    // NaN and the infinities are handled first; further down, "inf" has neither "." nor "e" and
    // would become "inf.0".
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    // The shortest round-trip form of a double takes at most 24 characters, so the buffer suffices
    // and the error can be ignored.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;
    std::string text(buffer, end);
    // Keep reals recognisable as reals: 2.0 renders "2.0", not "2".
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string inQuotes(std::string_view text) {
    std::string result = "\"";
    // Unsigned, so the bytes of multi-byte UTF-8 characters stay above 0x7f and are copied
    // unchanged; as negative chars they would pass the test for control characters and be escaped.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                result += "\\\"";
                break;
            case '\\':
                result += "\\\\";
                break;
            case '\n':
                result += "\\n";
                break;
            case '\r':
                result += "\\r";
                break;
            case '\t':
                result += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    result += escaped;
                } else {
                    result += static_cast<char>(c);
                }
        }
    }
    result += '"';
    return result;
}

// The renderings of the elements, ", " between them.
template <class Elements, class Render>
std::string joined(const Elements& elements, Render render) {
    std::string result;
    bool first = true;
    for (const auto& element : elements) {
        if (!first) {
            result += ", ";
        }
        first = false;
        result += render(element);
    }
    return result;
}

}  // namespace

Value::Value(ValueArray value) : storage_(std::make_shared<const ValueArray>(std::move(value))) {}
Value::Value(ValueDictionary value) : storage_(std::make_shared<const ValueDictionary>(std::move(value))) {}

// Maps the position of the active alternative in Storage to a Kind, so the cases must follow the
// order of the alternatives there. Adding or moving one means changing this switch too.
Value::Kind Value::kind() const {
    switch (storage_.index()) {
        case 0:
            return Kind::null;
        case 1:
            return Kind::boolean;
        case 2:
            return Kind::integer;
        case 3:
            return Kind::real;
        case 4:
            return Kind::text;
        case 5:
            return Kind::bytes;
        case 6:
            return Kind::date;
        case 7:
            return Kind::array;
        default:
            return Kind::dictionary;
    }
}

const ValueArray* Value::ifArray() const {
    auto box = std::get_if<std::shared_ptr<const ValueArray>>(&storage_);
    return box ? box->get() : nullptr;
}

const ValueDictionary* Value::ifDictionary() const {
    auto box = std::get_if<std::shared_ptr<const ValueDictionary>>(&storage_);
    return box ? box->get() : nullptr;
}

std::optional<bool> Value::toBool() const {
    if (auto value = ifBool()) {
        return *value;
    }
    if (auto value = ifInteger()) {
        return *value != 0;
    }
    if (auto value = ifReal()) {
        // NaN compares unequal to 0 and would read as true without this check.
        if (std::isnan(*value)) {
            return std::nullopt;
        }
        return *value != 0;
    }
    if (auto value = ifString()) {
        std::string text = lowercased(*value);
        if (text == "true" || text == "yes" || text == "1") {
            return true;
        }
        if (text == "false" || text == "no" || text == "0") {
            return false;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> Value::toInteger() const {
    if (auto value = ifInteger()) {
        return *value;
    }
    if (auto value = ifBool()) {
        return *value ? 1 : 0;
    }
    if (auto value = ifReal()) {
        return truncatedInteger(*value);
    }
    if (auto value = ifString()) {
        // Stricter than the real branch: the real 3.7 gives 3, but the text "3.7" gives nothing
        // because parsing stops at the point.
        return parseInteger(*value);
    }
    return std::nullopt;
}

std::optional<double> Value::toDouble() const {
    if (auto value = ifReal()) {
        return *value;
    }
    if (auto value = ifInteger()) {
        // Above 2^53 not every integer has a double of its own: 9007199254740993 becomes
        // 9007199254740992 here, where exactDouble() gives nothing.
        return static_cast<double>(*value);
    }
    if (auto value = ifBool()) {
        return *value ? 1.0 : 0.0;
    }
    if (auto value = ifString()) {
        return parseNumber(*value);
    }
    return std::nullopt;
}

std::optional<std::string> Value::toString() const {
    if (auto value = ifString()) {
        return *value;
    }
    return std::nullopt;
}

std::optional<bool> Value::exactBool() const {
    if (auto value = ifBool()) {
        return *value;
    }
    if (auto value = ifInteger()) {
        if (*value == 0 || *value == 1) {
            return *value == 1;
        }
    }
    if (auto value = ifReal()) {
        // NaN equals neither and falls through to no value; -0.0 equals 0.0 and reads as false.
        if (*value == 0.0 || *value == 1.0) {
            return *value == 1.0;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> Value::exactInteger() const {
    if (auto value = ifInteger()) {
        return *value;
    }
    if (auto value = ifBool()) {
        return *value ? 1 : 0;
    }
    if (auto value = ifReal()) {
        // An infinity equals its own truncation, hence the finite test. 2.5 fails the comparison;
        // 1e300 passes it and is turned away by the range check in truncatedInteger().
        if (std::isfinite(*value) && std::trunc(*value) == *value) {
            return truncatedInteger(*value);
        }
    }
    return std::nullopt;
}

std::optional<double> Value::exactDouble() const {
    if (auto value = ifReal()) {
        return *value;
    }
    if (auto value = ifBool()) {
        return *value ? 1.0 : 0.0;
    }
    if (auto value = ifInteger()) {
        // Exact when the round trip through double gives the integer back. 2^63 itself (what
        // INT64_MAX rounds to) does not fit back, so it is checked before converting.
        double converted = static_cast<double>(*value);
        // For 2^53 + 1 the conversion gives 2^53, which differs from the integer on the way back,
        // so there is no result.
        if (converted < 9223372036854775808.0 && static_cast<std::int64_t>(converted) == *value) {
            return converted;
        }
    }
    return std::nullopt;
}

// The accessors are dereferenced without a null test because kind() has just named the alternative
// they look for. A new Kind needs a case here, or it renders as an empty string.
std::string Value::debugDescription() const {
    switch (kind()) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return *ifBool() ? "true" : "false";
        case Kind::integer:
            return std::to_string(*ifInteger());
        case Kind::real:
            return describeReal(*ifReal());
        case Kind::text:
            return inQuotes(*ifString());
        case Kind::bytes:
            return "<" + encoding::hexLower(*ifBytes()) + ">";
        case Kind::date:
            return iso8601::formatWithMilliseconds(*ifDate());
        case Kind::array:
            return "[" + joined(*ifArray(), [](const Value& element) { return element.debugDescription(); }) + "]";
        case Kind::dictionary:
            return "{" +
                   joined(*ifDictionary(),
                          [](const auto& entry) {
                              return inQuotes(entry.first) + ": " + entry.second.debugDescription();
                          }) +
                   "}";
    }
    return {};
}

// Values of different kinds are never equal, so integer 1 differs from real 1.0. Arrays and
// dictionaries are compared by content, since comparing the variants would compare the shared
// pointers and tell apart two equal arrays built separately. A NaN equals nothing, itself
// included, even inside an array.
bool Value::operator==(const Value& other) const {
    if (storage_.index() != other.storage_.index()) {
        return false;
    }
    if (auto array = ifArray()) {
        return *array == *other.ifArray();
    }
    if (auto dictionary = ifDictionary()) {
        return *dictionary == *other.ifDictionary();
    }
    return storage_ == other.storage_;
}

}  // namespace platform
