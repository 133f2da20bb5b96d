#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "OidcClient/Core/VLKKeyedArchive.h"
#include "Platform/Date.h"
#include "Platform/Json.h"
#include "Platform/Url.h"

namespace velk::oidc {

// A value on its way from a server's parameter map into a typed field: the JSON value itself, or what a
// conversion made of it.
using VLKFieldValue = std::variant<Json, platform::Date, platform::Url>;

// The kinds a mapped field can have. A list field holds JSON values.
enum class VLKFieldKind { text, date, URL, list };

// How one wire parameter ("expires_in") fills one field of a response (`_accessTokenExpirationDate`): the
// field's kind follows from the member it points at, and an optional conversion runs before the kind check.
template <class Instance>
class VLKFieldMapping {
public:
    using Field = std::variant<std::optional<std::string> Instance::*, std::optional<platform::Date> Instance::*,
                               std::optional<platform::Url> Instance::*, std::optional<std::vector<Json>> Instance::*>;
    // No value: the conversion leaves nothing, and the parameter is dropped.
    using Conversion = std::function<std::optional<VLKFieldValue>(VLKFieldValue, const platform::Clock&)>;

    VLKFieldMapping(std::string name, Field field, Conversion conversion = {})
        : name_(std::move(name)), field_(field), conversion_(std::move(conversion)) {}

    const std::string& name() const { return name_; }
    VLKFieldKind expectedType() const { return static_cast<VLKFieldKind>(field_.index()); }
    const Conversion& conversion() const { return conversion_; }

    // Sets the field when the value has its kind; false (and nothing set) otherwise.
    bool set(Instance& instance, const VLKFieldValue& value) const {
        return std::visit(
            [&](auto member) {
                using Target = typename std::remove_reference_t<decltype(instance.*member)>::value_type;
                if constexpr (std::is_same_v<Target, std::string>) {
                    const Json* json = std::get_if<Json>(&value);
                    if (!json || !json->is_string()) return false;
                    instance.*member = json->template get<std::string>();
                } else if constexpr (std::is_same_v<Target, std::vector<Json>>) {
                    const Json* json = std::get_if<Json>(&value);
                    if (!json || !json->is_array()) return false;
                    instance.*member = json->template get<std::vector<Json>>();
                } else {
                    const Target* typed = std::get_if<Target>(&value);
                    if (!typed) return false;
                    instance.*member = *typed;
                }
                return true;
            },
            field_);
    }

    void encode(VLKArchiveWriter& writer, const std::string& key, const Instance& instance) const {
        std::visit(
            [&](auto member) {
                using Target = typename std::remove_reference_t<decltype(instance.*member)>::value_type;
                const auto& value = instance.*member;
                if constexpr (std::is_same_v<Target, std::string>) {
                    writer.encodeString(key, value);
                } else if constexpr (std::is_same_v<Target, platform::Date>) {
                    writer.encodeDate(key, value);
                } else if constexpr (std::is_same_v<Target, platform::Url>) {
                    writer.encodeURL(key, value);
                } else {
                    writer.encodeJSON(key, value ? std::optional<Json>(Json(*value)) : std::nullopt);
                }
            },
            field_);
    }

    void decode(const VLKArchiveReader& reader, const std::string& key, Instance& instance) const {
        std::visit(
            [&](auto member) {
                using Target = typename std::remove_reference_t<decltype(instance.*member)>::value_type;
                if constexpr (std::is_same_v<Target, std::string>) {
                    instance.*member = reader.decodeString(key);
                } else if constexpr (std::is_same_v<Target, platform::Date>) {
                    instance.*member = reader.decodeDate(key);
                } else if constexpr (std::is_same_v<Target, platform::Url>) {
                    instance.*member = reader.decodeURL(key);
                } else {
                    const auto list = reader.decodeJSONArray(key);
                    instance.*member = list ? std::optional(list->template get<std::vector<Json>>()) : std::nullopt;
                }
            },
            field_);
    }

private:
    std::string name_;
    Field field_;
    Conversion conversion_;
};

// Wire name → mapping, in a fixed order.
template <class Instance>
using VLKFieldMap = std::vector<std::pair<std::string, VLKFieldMapping<Instance>>>;

namespace field_mapping_detail {
// A converted value as it goes back into a parameter map: URLs as their text, dates as seconds since 1970.
Json jsonOf(const VLKFieldValue& value);
}  // namespace field_mapping_detail

// The class operations of the field mapping.
struct VLKFieldMappings {
    VLKFieldMappings() = delete;

    // Fills the instance's mapped fields from the parameters (a JSON object) and answers the parameters that
    // no mapping took: those without an entry, and those whose (converted) value has the wrong kind.
    template <class Instance>
    static Json remainingParametersWithMap(const VLKFieldMap<Instance>& map, const Json& parameters, Instance& instance,
                                           const platform::Clock& clock = platform::Clock::system()) {
        Json remaining = Json::object();
        if (!parameters.is_object()) return remaining;
        for (const auto& [name, value] : parameters.items()) {
            const auto entry =
                std::find_if(map.begin(), map.end(), [&name = name](const auto& pair) { return pair.first == name; });
            if (entry == map.end()) {
                remaining[name] = value;
                continue;
            }
            const auto& mapping = entry->second;
            std::optional<VLKFieldValue> converted = VLKFieldValue(value);
            if (mapping.conversion()) converted = mapping.conversion()(std::move(*converted), clock);
            if (!converted) continue;
            if (!mapping.set(instance, *converted)) remaining[name] = field_mapping_detail::jsonOf(*converted);
        }
        return remaining;
    }

    template <class Instance>
    static void encodeWithCoder(VLKArchiveWriter& writer, const VLKFieldMap<Instance>& map, const Instance& instance) {
        for (const auto& [name, mapping] : map) mapping.encode(writer, name, instance);
    }

    template <class Instance>
    static void decodeWithCoder(const VLKArchiveReader& reader, const VLKFieldMap<Instance>& map, Instance& instance) {
        for (const auto& [name, mapping] : map) mapping.decode(reader, name, instance);
    }

    // The conversions. Each leaves a value of another kind unchanged.
    // Text → the URL it parses as (nothing when it does not parse).
    static std::optional<VLKFieldValue> URLConversion(VLKFieldValue value, const platform::Clock& clock);
    // A number N → now + N seconds (N's integer part, towards zero).
    static std::optional<VLKFieldValue> dateSinceNowConversion(VLKFieldValue value, const platform::Clock& clock);
    // A number N → N seconds after 1970-01-01T00:00:00Z (N's integer part).
    static std::optional<VLKFieldValue> dateEpochConversion(VLKFieldValue value, const platform::Clock& clock);
};

}  // namespace velk::oidc
