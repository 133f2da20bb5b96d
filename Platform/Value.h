#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Date.h"

namespace platform {

class Value;
using ValueArray = std::vector<Value>;
using ValueDictionary = std::map<std::string, Value>;

// One dynamically typed value: what property lists, user defaults, configuration, log properties and
// "any JSON" values hold.
//
// Two families of converting reads exist; none of them ever converts bytes, dates, arrays or
// dictionaries, and null converts to nothing.
//
// Lenient reads, the rules of the user-defaults typed getters:
//   toBool:    bool as is; integer and (non-NaN) real: non-zero is true; text "true"/"yes"/"1" (any
//              case) is true, "false"/"no"/"0" is false; anything else has no Boolean.
//   toInteger: integer as is; bool reads as 0 or 1; a finite real truncates toward zero when the
//              result fits in 64 bits; text holding only a decimal integer (optional sign, digits,
//              in range) reads as it; anything else has no integer.
//   toDouble:  real as is; integer (rounded to the nearest double); bool as 0 or 1; text holding only a
//              finite decimal number reads as it; anything else has none.
//   toString:  text as is; nothing else (use debugDescription for a rendering).
//
// Exact reads, the rules of property-list numbers: numbers and Booleans convert into each other only
// where no information is lost, and text never converts.
//   exactBool:    bool as is; integer 0 or 1, real 0.0 or 1.0; anything else has no Boolean.
//   exactInteger: integer as is; bool as 0 or 1; a real with no fraction that fits in 64 bits.
//   exactDouble:  real as is; bool as 0 or 1; an integer that a double represents exactly.
class Value {
public:
    enum class Kind { null, boolean, integer, real, text, bytes, date, array, dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : storage_(value) {}
    Value(int value) : storage_(static_cast<std::int64_t>(value)) {}
    Value(long value) : storage_(static_cast<std::int64_t>(value)) {}
    Value(long long value) : storage_(static_cast<std::int64_t>(value)) {}
    Value(unsigned value) : storage_(static_cast<std::int64_t>(value)) {}
    Value(double value) : storage_(value) {}
    Value(const char* value) : storage_(std::string(value)) {}
    Value(std::string value) : storage_(std::move(value)) {}
    Value(Bytes value) : storage_(std::move(value)) {}
    Value(Date value) : storage_(value) {}
    Value(ValueArray value);
    Value(ValueDictionary value);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }

    // Exact-kind accessors: a pointer to the stored value when it has that kind, else null.
    const bool* ifBool() const { return std::get_if<bool>(&storage_); }
    const std::int64_t* ifInteger() const { return std::get_if<std::int64_t>(&storage_); }
    const double* ifReal() const { return std::get_if<double>(&storage_); }
    const std::string* ifString() const { return std::get_if<std::string>(&storage_); }
    const Bytes* ifBytes() const { return std::get_if<Bytes>(&storage_); }
    const Date* ifDate() const { return std::get_if<Date>(&storage_); }
    const ValueArray* ifArray() const;
    const ValueDictionary* ifDictionary() const;

    // Converting reads (see the class comment).
    std::optional<bool> toBool() const;
    std::optional<std::int64_t> toInteger() const;
    std::optional<double> toDouble() const;
    std::optional<std::string> toString() const;

    // Exact reads (see the class comment).
    std::optional<bool> exactBool() const;
    std::optional<std::int64_t> exactInteger() const;
    std::optional<double> exactDouble() const;

    // A deterministic rendering for logs and tests: null, true/false, decimal integers, reals in their
    // shortest round-trip form (always with "." or an exponent, so 2.0 is "2.0"), text in double quotes
    // with JSON escapes, bytes as <lower-case hex>, dates as ISO 8601 UTC with milliseconds,
    // "[a, b]" and {"key": value} with keys in order.
    std::string debugDescription() const;

    bool operator==(const Value& other) const;

private:
    // Arrays and dictionaries are held by pointer so Value can contain itself. The contents are
    // immutable once made, so copies that share them behave as deep copies.
    struct ArrayBox;
    struct DictionaryBox;
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, Date,
                                 std::shared_ptr<const ValueArray>, std::shared_ptr<const ValueDictionary>>;
    Storage storage_;
};

}  // namespace platform
