#include "Authenticator/Utils/AppMetadata.h"

#include "Platform/AppMetadata.h"
#include "Platform/Paths.h"

namespace quarnel {

const std::string& AppMetadata::bundleIdentifier() {
    static const std::string identifier = platform::AppMetadata::bundleIdentifier();
    return identifier;
}

const std::string& AppMetadata::version() {
    static const std::string version =
        platform::AppMetadata::shortVersion() + " (" + platform::AppMetadata::buildNumber() + ")";
    return version;
}

const std::string& AppMetadata::usageReportAppId() {
    static const std::string identifier = platform::AppMetadata::usageReportAppId();
    return identifier;
}

const std::optional<std::filesystem::path>& AppMetadata::logFolderURL() {
    static const auto folder = []() -> std::optional<std::filesystem::path> {
        if (auto container = platform::AppGroup::containerUrl(platform::AppMetadata::applicationGroup())) {
            return *container / "Logs";
        }
        return std::nullopt;
    }();
    return folder;
}

}  // namespace quarnel
