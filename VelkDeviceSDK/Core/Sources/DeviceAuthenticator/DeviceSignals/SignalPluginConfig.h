#pragma once

#include <map>
#include <string>

#include "Platform/Json.h"

namespace velk::sdk {

// An administrator's manifest of one signal integration: {"name", "description", "type", "location", "format"},
// all required texts. A "type" of "FILE" in any letter case names the file plug-in; the format is passed on to
// the org and never interpreted here.
struct IntegrationsConfig {
    std::string name;
    std::string description;
    std::string type;
    std::string location;
    std::string format;

    // Members other than the five are ignored. Throws platform::json::DecodingError when the value is not an
    // object or a member is missing, null or not a text.
    static IntegrationsConfig fromJson(const platform::json::Json& json);
    platform::json::OrderedJson toJson() const;
    bool operator==(const IntegrationsConfig&) const = default;
};

// The plug-in configuration kept for one integration: its name, description, type as given (letter case kept)
// and the type's own settings (for a file plug-in "location" and "format").
struct _SignalPluginConfig {
    std::string name;
    std::string description;
    std::string type;
    std::map<std::string, std::string> typeData;

    // {"location", "format"} of the manifest as typeData.
    static _SignalPluginConfig fromManifest(const IntegrationsConfig& manifest);

    // {"name", "description", "type", "typeData"}, all required; typeData an object of texts.
    static _SignalPluginConfig fromJson(const platform::json::Json& json);
    platform::json::OrderedJson toJson() const;
    bool operator==(const _SignalPluginConfig&) const = default;
};

}  // namespace velk::sdk
