#include "Platform/Bundle.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "Platform/AppMetadataValues.h"

namespace platform {

namespace {

bool isPlainName(std::string_view part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string_view::npos &&
           part.find('\0') == std::string_view::npos;
}

}  // namespace

Bundle Bundle::main() {
    std::vector<std::filesystem::path> folders;
    if (const char* override = std::getenv(kResourcesDirectoryVariable); override && *override) {
        folders.emplace_back(override);
    }
    folders.emplace_back(generated::kInstallDataDir);
    folders.emplace_back(std::filesystem::path(generated::kSourceDir) / "Authenticator" / "Resources");
    return Bundle(std::move(folders));
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type) const {
    if (!isPlainName(name) || !isPlainName(type)) return std::nullopt;
    const std::string fileName = std::string(name) + "." + std::string(type);
    for (const auto& folder : folders_) {
        const auto candidate = folder / fileName;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

}  // namespace platform
