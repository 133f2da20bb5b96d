#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// The application's resources: files looked up by name and type in a list of folders, first match wins.
class Bundle {
public:
    // Names a folder that is searched before all others (tests point it at their fixtures).
    static constexpr const char* kResourcesDirectoryVariable = "QUARNEL_RESOURCES_DIR";

    // The folders of the running build, in this order: $QUARNEL_RESOURCES_DIR when set, the data folder beside the
    // running executable ("<executable's folder>/../share/quarnel", an installation wherever it was moved), the
    // installed data folder ("<prefix>/share/quarnel"), then the checkout's "Authenticator/Resources" (a build run
    // from its tree). Read afresh at every call.
    static Bundle main();

    explicit Bundle(std::vector<std::filesystem::path> resourceFolders) : folders_(std::move(resourceFolders)) {}

    // The first "<name>.<type>" that is a regular file in one of the folders, or in their sub-folder `directory`
    // when one is given. A name, type or directory that is empty or holds a path separator, "." or ".." names no
    // resource.
    [[nodiscard]] std::optional<std::filesystem::path> pathForResource(std::string_view name,
                                                                       std::string_view type) const;
    [[nodiscard]] std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                                       std::string_view directory) const;

    const std::vector<std::filesystem::path>& resourceFolders() const { return folders_; }

private:
    std::optional<std::filesystem::path> firstRegularFile(const std::filesystem::path& relativePath) const;

    std::vector<std::filesystem::path> folders_;
};

}  // namespace platform
