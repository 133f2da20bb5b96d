#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace platform {

// The file-system questions that stores ask about their files, behind one object so a test can answer them
// differently. The default manager answers from the real file system.
class FileManager {
public:
    virtual ~FileManager() = default;

    static std::shared_ptr<FileManager> defaultManager();

    // The application group's shared container (AppGroup::containerUrl); none for a group without one.
    virtual std::optional<std::filesystem::path> containerUrl(std::string_view groupId) const;
    // Whether something exists at the path (a link counts as what it points to).
    virtual bool fileExists(const std::filesystem::path& path) const;
    // Makes the folder and its missing parents with mode 0700; true when it exists afterwards.
    virtual bool createDirectory(const std::filesystem::path& path) const;
};

}  // namespace platform
