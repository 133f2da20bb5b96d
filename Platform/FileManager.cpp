/*
 * Answers file questions by forwarding to the path helpers and std::filesystem, keeping no state
 * of its own.
 */
#include "Platform/FileManager.h"

#include <system_error>

#include "Platform/Paths.h"
#include "Platform/NeverDestroyed.h"

namespace platform {

std::shared_ptr<FileManager> FileManager::defaultManager() {
    // Made on the first call and shared by all later callers.
    static const auto& manager = platform::neverDestroyed(std::make_shared<FileManager>());
    return manager;
}

std::optional<std::filesystem::path> FileManager::containerUrl(std::string_view groupId) const {
    return AppGroup::containerUrl(groupId);
}

bool FileManager::fileExists(const std::filesystem::path& path) const {
    std::error_code error;
    // With the error_code overload, a failed lookup gives false instead of throwing.
    return std::filesystem::exists(path, error);
}

bool FileManager::createDirectory(const std::filesystem::path& path) const {
    return createDirectories(path, std::filesystem::perms::owner_all);
}

}  // namespace platform
