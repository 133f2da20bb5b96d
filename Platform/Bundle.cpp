/*
 * Finds resource files by trying a list of folders in order. main() gathers the folders without
 * checking that they exist; pathForResource checks the parts of the name, joins them and leaves
 * the search to firstRegularFile.
 */
#include "Platform/Bundle.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "Platform/AppMetadataValues.h"

namespace platform {

namespace {

// Keeps a lookup inside its folder: "a/b" and ".." are refused, while a dot within a part, as in
// "tar.gz", is fine.
bool isPlainName(std::string_view part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string_view::npos &&
           part.find('\0') == std::string_view::npos;
}

}  // namespace

Bundle Bundle::main() {
    std::vector<std::filesystem::path> folders;
    // A variable that is set but empty counts as unset.
    if (const char* override = std::getenv(kResourcesDirectoryVariable); override && *override) {
        folders.emplace_back(override);
    }
    std::error_code error;
    if (const auto executable = std::filesystem::read_symlink("/proc/self/exe", error); !error) {
        // For /opt/q/bin/app this gives /opt/q/share/quarnel. When the link cannot be read, the
        // folder is left out.
        folders.push_back(executable.parent_path().parent_path() / "share" / "quarnel");
    }
    folders.emplace_back(generated::kInstallDataDir);
    folders.emplace_back(std::filesystem::path(generated::kSourceDir) / "Authenticator" / "Resources");
    return Bundle(std::move(folders));
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type) const {
    if (!isPlainName(name) || !isPlainName(type)) return std::nullopt;
    return firstRegularFile(std::filesystem::path(std::string(name) + "." + std::string(type)));
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                             std::string_view directory) const {
    if (!isPlainName(name) || !isPlainName(type) || !isPlainName(directory)) return std::nullopt;
    return firstRegularFile(std::filesystem::path(directory) / (std::string(name) + "." + std::string(type)));
}

std::optional<std::filesystem::path> Bundle::firstRegularFile(const std::filesystem::path& relativePath) const {
    for (const auto& folder : folders_) {
        const auto candidate = folder / relativePath;
        std::error_code error;
        // With an error code given, a missing or unreadable candidate is no match instead of an
        // exception.
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

}  // namespace platform
