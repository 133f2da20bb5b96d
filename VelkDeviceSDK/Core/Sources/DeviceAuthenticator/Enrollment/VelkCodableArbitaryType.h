#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velk::sdk {

// Any JSON value that free-form wire members carry (application signals, key material): a signed
// 64-bit integer, a Boolean, a text, an array or an object of such values. There is no null and no
// fractional number.
class _VelkCodableArbitaryType {
public:
    using Array = std::vector<_VelkCodableArbitaryType>;
    using Dictionary = std::map<std::string, _VelkCodableArbitaryType>;

    enum class Kind { int_, bool_, string, array, dictionary };

    _VelkCodableArbitaryType(std::int64_t value) : storage_(value) {}
    _VelkCodableArbitaryType(int value) : storage_(static_cast<std::int64_t>(value)) {}
    _VelkCodableArbitaryType(bool value) : storage_(value) {}
    _VelkCodableArbitaryType(std::string value) : storage_(std::move(value)) {}
    _VelkCodableArbitaryType(const char* value) : storage_(std::string(value)) {}
    _VelkCodableArbitaryType(Array value) : storage_(std::move(value)) {}
    _VelkCodableArbitaryType(Dictionary value) : storage_(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    // The payload when the value has that case, else null.
    const std::int64_t* ifInt() const { return std::get_if<std::int64_t>(&storage_); }
    const bool* ifBool() const { return std::get_if<bool>(&storage_); }
    const std::string* ifString() const { return std::get_if<std::string>(&storage_); }
    const Array* ifArray() const { return std::get_if<Array>(&storage_); }
    const Dictionary* ifDictionary() const { return std::get_if<Dictionary>(&storage_); }

    // Reads one JSON value: an integer, a string, an array, an object or a Boolean, elements and members
    // read the same way. Throws platform::json::DecodingError, naming the path, for null, for a
    // fractional number or one outside the signed 64-bit range, anywhere in the value.
    static _VelkCodableArbitaryType fromJson(const nlohmann::json& json);
    // The plain JSON value of the payload.
    nlohmann::json toJson() const;
    nlohmann::ordered_json toOrderedJson() const;

    // Same case and equal payloads; arrays element by element in order, objects by key (texts compare
    // code point by code point).
    bool operator==(const _VelkCodableArbitaryType&) const = default;

private:
    // Alternatives in the order of Kind.
    std::variant<std::int64_t, bool, std::string, Array, Dictionary> storage_;
};

void to_json(nlohmann::json& json, const _VelkCodableArbitaryType& value);
void to_json(nlohmann::ordered_json& json, const _VelkCodableArbitaryType& value);

}  // namespace velk::sdk
