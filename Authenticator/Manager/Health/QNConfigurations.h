#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Json.h"

namespace quarnel {

// One operating-system release an org publishes.
struct OSVersionInfo {
    std::string osVersion;  // dotted decimal numbers, "14.4.1"
    std::string displayName;
    std::optional<bool> isPreset;
    std::optional<bool> isLatest;  // only true makes the entry a candidate for the latest release

    bool operator==(const OSVersionInfo&) const = default;
};

struct PlatformVersionsInfo {
    std::vector<OSVersionInfo> macOSVersions;  // "MACOS"; may be empty

    bool operator==(const PlatformVersionsInfo&) const = default;
};

// The org's application-configuration document ("/.well-known/qn-configurations"). Members the model does not name
// are ignored; "platformVersionsInfo", "MACOS" and each entry's "osVersion" and "displayName" are required.
struct QNConfigurations {
    PlatformVersionsInfo platformVersionsInfo;

    bool operator==(const QNConfigurations&) const = default;

    // Throws platform::json::DecodingError naming the member when the document does not fit.
    static QNConfigurations fromJson(const platform::json::Json& json);
    // The document as an org serves it: strict JSON text, then fromJson.
    static QNConfigurations decode(const platform::Bytes& body);
    // In member order; absent optional values are left out.
    platform::json::OrderedJson toJson() const;
};

}  // namespace quarnel
