/*
 * Reads an org's published macOS versions out of JSON bytes in one pass, keeping the list's order
 * and any duplicates. One malformed entry throws, so a partial list never comes back.
 */
#include "Authenticator/Manager/QNConfigurations.h"

#include "Authenticator/Utils/OutsideJSON.h"

namespace quarnel {

QNConfigurations QNConfigurations::decode(const platform::Bytes& body) {
    using namespace platform::json;
    const Json document = parseOutsideJSON(body);
    if (!document.is_object()) throw DecodingError("the configuration document is not a JSON object");
    const Json& versions = requireArray(requireObject(document, "platformVersionsInfo"), "MACOS");
    QNConfigurations configurations;
    for (const Json& entry : versions) {
        // Tested before the field readers, which look members up by name; the message also tells a
        // bad entry from a missing field.
        if (!entry.is_object()) throw DecodingError("platformVersionsInfo.MACOS holds an entry that is not an object");
        configurations.platformVersionsInfo.macOSVersions.push_back(
            OSVersionInfo{requireString(entry, "osVersion"), requireString(entry, "displayName"),
                          optionalBool(entry, "isPreset"), optionalBool(entry, "isLatest")});
    }
    return configurations;
}

}  // namespace quarnel
