/*
 * Converts an org's configuration document to the release list and back. Downloaded bytes and
 * cached copies both pass through fromJson, so they meet the same requirements, and toJson writes
 * the member names that fromJson reads.
 */
#include "Authenticator/Manager/Health/QNConfigurations.h"

#include "Authenticator/Utils/OutsideJSON.h"

namespace quarnel {

namespace json = platform::json;

QNConfigurations QNConfigurations::fromJson(const json::Json& document) {
    if (!document.is_object()) throw json::DecodingError("the configuration document is not an object");
    const auto& info = json::requireObject(document, "platformVersionsInfo");
    const auto& versions = json::requireArray(info, "MACOS");
    QNConfigurations configurations;
    for (const auto& entry : versions) {
        if (!entry.is_object()) throw json::DecodingError("platformVersionsInfo.MACOS: an entry is not an object");
        // Releases keep the document's order. One entry that does not fit throws out of the loop
        // and the releases gathered before it are dropped, so a partial list is not returned.
        configurations.platformVersionsInfo.macOSVersions.push_back(
            {json::requireString(entry, "osVersion"), json::requireString(entry, "displayName"),
             json::optionalBool(entry, "isPreset"), json::optionalBool(entry, "isLatest")});
    }
    return configurations;
}

QNConfigurations QNConfigurations::decode(const platform::Bytes& body) {
    return fromJson(parseOutsideJSON(body));
}

json::OrderedJson QNConfigurations::toJson() const {
    json::OrderedJson versions = json::OrderedJson::array();
    for (const auto& version : platformVersionsInfo.macOSVersions) {
        json::OrderedJson entry{{"osVersion", version.osVersion}, {"displayName", version.displayName}};
        // Leaving an absent flag out keeps it distinct from false, so a value read back from the
        // cache equals the one written.
        if (version.isPreset) entry["isPreset"] = *version.isPreset;
        if (version.isLatest) entry["isLatest"] = *version.isLatest;
        versions.push_back(std::move(entry));
    }
    return {{"platformVersionsInfo", {{"MACOS", std::move(versions)}}}};
}

}  // namespace quarnel
