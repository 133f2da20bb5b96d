/*
 * Converts between parsed JSON and the variant value by walking both recursively. Decoding carries
 * the path of the current element down the recursion, so an error deep inside names its place; the
 * first unsupported value throws and no partial result is returned. Encoding is one template
 * shared by the plain and ordered JSON types, and the to_json overloads lead into it.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkCodableArbitaryType.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "Platform/Json.h"

namespace velk::sdk {

namespace {

using platform::json::DecodingError;

// The path grows by ".key" or "[index]" and is empty at the top, where messages say "value"
// instead. For {"a":[1,null]} the path goes from empty to "a" to "a[1]", and the error reads
// "a[1]: value is null".
_VelkCodableArbitaryType decode(const nlohmann::json& json, const std::string& path) {
    const std::string where = path.empty() ? std::string("value") : path;
    switch (json.type()) {
        case nlohmann::json::value_t::number_integer:
            return json.get<std::int64_t>();
        case nlohmann::json::value_t::number_unsigned: {
            const auto value = json.get<std::uint64_t>();
            // The parser stores non-negative integers as unsigned, so ordinary positive numbers
            // come this way too. 9223372036854775807 is accepted; one more would turn negative in
            // the cast below and is refused.
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                throw DecodingError(where + ": number does not fit a signed 64-bit integer");
            }
            return static_cast<std::int64_t>(value);
        }
        case nlohmann::json::value_t::number_float:
            // Refused by stored type, not by value, so 1.0 fails as well as 1.5.
            throw DecodingError(where + ": number is not an integer");
        case nlohmann::json::value_t::string:
            return json.get<std::string>();
        case nlohmann::json::value_t::array: {
            _VelkCodableArbitaryType::Array array;
            array.reserve(json.size());
            for (std::size_t index = 0; index < json.size(); ++index) {
                array.push_back(decode(json[index], path + "[" + std::to_string(index) + "]"));
            }
            return array;
        }
        case nlohmann::json::value_t::object: {
            _VelkCodableArbitaryType::Dictionary dictionary;
            for (const auto& [key, member] : json.items()) {
                dictionary.emplace(key, decode(member, path.empty() ? key : path + "." + key));
            }
            return dictionary;
        }
        case nlohmann::json::value_t::boolean:
            return json.get<bool>();
        case nlohmann::json::value_t::null:
            throw DecodingError(where + ": value is null");
        default:
            throw DecodingError(where + ": not a JSON value");
    }
}

template <class Json>
Json encode(const _VelkCodableArbitaryType& value) {
    // These tests check the pointer, not the payload, so 0, false and an empty text are still
    // encoded as themselves.
    if (auto number = value.ifInt()) return Json(*number);
    if (auto flag = value.ifBool()) return Json(*flag);
    if (auto text = value.ifString()) return Json(*text);
    if (auto array = value.ifArray()) {
        Json json = Json::array();
        for (const auto& element : *array) json.push_back(encode<Json>(element));
        return json;
    }
    Json json = Json::object();
    // The four other alternatives have been ruled out above, so the dictionary pointer isn't null
    // here.
    for (const auto& [key, member] : *value.ifDictionary()) json[key] = encode<Json>(member);
    return json;
}

}  // namespace

_VelkCodableArbitaryType _VelkCodableArbitaryType::fromJson(const nlohmann::json& json) {
    return decode(json, "");
}

nlohmann::json _VelkCodableArbitaryType::toJson() const {
    return encode<nlohmann::json>(*this);
}
// Dictionary is a std::map, so members come out sorted by key; the order they had in the JSON they
// were read from isn't kept.
nlohmann::ordered_json _VelkCodableArbitaryType::toOrderedJson() const {
    return encode<nlohmann::ordered_json>(*this);
}

void to_json(nlohmann::json& json, const _VelkCodableArbitaryType& value) {
    json = value.toJson();
}
void to_json(nlohmann::ordered_json& json, const _VelkCodableArbitaryType& value) {
    json = value.toOrderedJson();
}

}  // namespace velk::sdk
