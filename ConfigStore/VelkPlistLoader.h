#pragma once

#include <filesystem>
#include <string>

#include "ConfigStore/VelkConfigError.h"
#include "Platform/Result.h"
#include "Platform/Value.h"

namespace velk::config {

// Reads a property-list file (XML or binary) for the property-list source. Stateless.
class VelkPlistLoader {
public:
    using LoadResult = platform::Result<platform::ValueDictionary, VelkConfigError>;

    // The resource "<name>.plist" of a bundle, given as the folder that holds the bundle's resources. Fails
    // with configSourceInitilizationFailed "Could not formulate Plist path with name: <name>" when there is
    // no such resource (a name holding a path separator names no resource).
    static LoadResult loadPlist(const std::string& name, const std::filesystem::path& bundle);

    // The file's top-level dictionary; a property list whose root is not a dictionary gives an empty map.
    // Fails with configSourceInitilizationFailed "Plist parsing failed with error: <description>" when the
    // file cannot be read or parsed.
    static LoadResult loadPlist(const std::filesystem::path& url);

    // A platform error as its full description shows it: domain, code, text and user info.
    static std::string fullDescription(const platform::Error& error);
};

}  // namespace velk::config
