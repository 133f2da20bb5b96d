/*
 * Converts raw parameter values into URLs and dates before a mapping stores them, and turns a
 * refused value back into JSON. A conversion that passes a value through unchanged leaves the
 * decision to VLKFieldMapping::set, which refuses raw JSON for a date or URL field, so the
 * parameter lands among the remaining ones.
 */
#include "OidcClient/Core/VLKFieldMapping.h"

namespace velk::oidc {

namespace {

// A JSON number (never a Boolean) as its integer part.
std::optional<double> wholeSeconds(const VLKFieldValue& value) {
    const Json* json = std::get_if<Json>(&value);
    if (!json || !json->is_number()) return std::nullopt;
    // Truncates towards zero: 3599.9 gives 3599 and -1.5 gives -1.
    return std::trunc(json->get<double>());
}

}  // namespace

namespace field_mapping_detail {

Json jsonOf(const VLKFieldValue& value) {
    if (const Json* json = std::get_if<Json>(&value)) return *json;
    if (const auto* date = std::get_if<platform::Date>(&value)) return date->timeIntervalSince1970();
    return std::get<platform::Url>(value).string();
}

}  // namespace field_mapping_detail

std::optional<VLKFieldValue> VLKFieldMappings::URLConversion(VLKFieldValue value, const platform::Clock&) {
    const Json* json = std::get_if<Json>(&value);
    if (!json || !json->is_string()) return value;
    auto url = platform::Url::parse(json->get_ref<const std::string&>());
    // Unlike a value of another kind, unparsable text vanishes: it is neither stored nor kept
    // among the remaining parameters.
    if (!url) return std::nullopt;
    return VLKFieldValue(std::move(*url));
}

std::optional<VLKFieldValue> VLKFieldMappings::dateSinceNowConversion(VLKFieldValue value,
                                                                      const platform::Clock& clock) {
    const auto seconds = wholeSeconds(value);
    if (!seconds) return value;
    // The clock is read during conversion, so 3600 means an hour after this call.
    return VLKFieldValue(clock.now().addingTimeInterval(*seconds));
}

std::optional<VLKFieldValue> VLKFieldMappings::dateEpochConversion(VLKFieldValue value, const platform::Clock&) {
    const auto seconds = wholeSeconds(value);
    if (!seconds) return value;
    return VLKFieldValue(platform::Date(*seconds));
}

}  // namespace velk::oidc
