/*
 * Serves the platform's application constants as values that live in this process, and derives the
 * version text and the log folder from them. Each is built on the first call, in a static local
 * that C++ initialises once even when threads race, and later calls return the same reference.
 */
#include "Authenticator/Utils/AppMetadata.h"

#include "Platform/AppMetadata.h"
#include "Platform/Paths.h"
#include "Platform/NeverDestroyed.h"

namespace quarnel {

const std::string& AppMetadata::bundleIdentifier() {
    static const auto& identifier = platform::neverDestroyed(std::string(platform::AppMetadata::bundleIdentifier()));
    return identifier;
}

const std::string& AppMetadata::version() {
    static const auto& version = platform::neverDestroyed(std::string(versionText(platform::AppMetadata::shortVersion(), platform::AppMetadata::buildNumber())));
    return version;
}

std::string AppMetadata::versionText(const std::string& shortVersion, const std::string& buildNumber) {
    return shortVersion + " (" + buildNumber + ")";
}

const std::string& AppMetadata::usageReportAppId() {
    static const auto& identifier = platform::neverDestroyed(std::string(platform::AppMetadata::usageReportAppId()));
    return identifier;
}

const std::optional<std::filesystem::path>& AppMetadata::logFolderURL() {
    // The lambda runs on the first call only, and an empty result is kept too: a container that
    // turns up later is not noticed.
    static const auto& folder = platform::neverDestroyed([]() -> std::optional<std::filesystem::path> {
        if (auto container = platform::AppGroup::containerUrl(platform::AppMetadata::applicationGroup())) {
            return *container / "Logs";
        }
        return std::nullopt;
    }());
    return folder;
}

}  // namespace quarnel
