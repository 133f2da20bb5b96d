#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Json.h"

namespace quarnel {

// One operating-system version an org publishes.
struct OSVersionInfo {
    std::string osVersion;
    std::string displayName;
    std::optional<bool> isPreset;
    std::optional<bool> isLatest;

    bool operator==(const OSVersionInfo&) const = default;
};

struct PlatformVersionsInfo {
    std::vector<OSVersionInfo> macOSVersions;  // "MACOS"

    bool operator==(const PlatformVersionsInfo&) const = default;
};

// An org's application-configuration document ("/.well-known/qn-configurations"): the platform versions it
// considers current.
struct QNConfigurations {
    PlatformVersionsInfo platformVersionsInfo;

    // Strict: "platformVersionsInfo" and its "MACOS" list are required, each entry needs its "osVersion" and
    // "displayName" texts; unknown members are ignored. Throws platform::json::DecodingError.
    static QNConfigurations decode(const platform::Bytes& body);

    bool operator==(const QNConfigurations&) const = default;
};

}  // namespace quarnel
