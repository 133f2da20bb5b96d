#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quarnel {

// The application's constants, each worked out once per process.
struct AppMetadata {
    static const std::string& bundleIdentifier();
    // "<short version> (<build number>)", e.g. "1.0.0 (1)".
    static const std::string& version();
    // The same text for any short version and build number.
    static std::string versionText(const std::string& shortVersion, const std::string& buildNumber);
    // The usage-report service's identifier of the application.
    static const std::string& usageReportAppId();
    // "Logs" in the application group's container; none when the process has no container.
    static const std::optional<std::filesystem::path>& logFolderURL();
};

}  // namespace quarnel
