/*
 * Carries an integration's settings from an administrator's manifest to the configuration a
 * plug-in works with. A manifest is parsed from JSON, then fromManifest moves its location and
 * format into the generic typeData map. Each toJson writes the members that the matching fromJson
 * requires, so the two must change together.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginConfig.h"

namespace velk::sdk {

namespace json = platform::json;

IntegrationsConfig IntegrationsConfig::fromJson(const json::Json& value) {
    if (!value.is_object()) throw json::DecodingError("a manifest is a JSON object");
    // The values are matched to members by position. All five are strings, so a swapped pair would
    // still compile.
    return IntegrationsConfig{json::requireString(value, "name"), json::requireString(value, "description"),
                              json::requireString(value, "type"), json::requireString(value, "location"),
                              json::requireString(value, "format")};
}

json::OrderedJson IntegrationsConfig::toJson() const {
    json::OrderedJson value = json::OrderedJson::object();
    value["name"] = name;
    value["description"] = description;
    value["type"] = type;
    value["location"] = location;
    value["format"] = format;
    return value;
}

_SignalPluginConfig _SignalPluginConfig::fromManifest(const IntegrationsConfig& manifest) {
    // The file plug-in looks up these exact keys and treats an absent one as empty, so a renamed
    // key would go unreported.
    return _SignalPluginConfig{manifest.name,
                               manifest.description,
                               manifest.type,
                               {{"location", manifest.location}, {"format", manifest.format}}};
}

_SignalPluginConfig _SignalPluginConfig::fromJson(const json::Json& value) {
    if (!value.is_object()) throw json::DecodingError("a plug-in configuration is a JSON object");
    _SignalPluginConfig config{json::requireString(value, "name"),
                               json::requireString(value, "description"),
                               json::requireString(value, "type"),
                               {}};
    // An empty object is accepted, and no particular key is demanded. The label passed along names
    // the member, for example "typeData.format".
    for (const auto& [key, member] : json::requireObject(value, "typeData").items()) {
        config.typeData[key] = json::asString(member, "typeData." + key);
    }
    return config;
}

json::OrderedJson _SignalPluginConfig::toJson() const {
    json::OrderedJson value = json::OrderedJson::object();
    value["name"] = name;
    value["description"] = description;
    value["type"] = type;
    // The map iterates in key order, so "format" precedes "location" whatever order was read.
    value["typeData"] = typeData;
    return value;
}

}  // namespace velk::sdk
