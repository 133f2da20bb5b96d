#include "Platform/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Platform/AppMetadata.h"
#include "Platform/Dispatch.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// An environment variable that names a usable base directory: set, not empty and absolute (the base
// directory rules say relative values are to be ignored).
std::optional<fs::path> absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

fs::path homeDirectory() {
    if (auto home = absoluteFromEnvironment("HOME")) return *home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir);
    }
    return fs::path("/");
}

mode_t modeBits(fs::perms mode) {
    return static_cast<mode_t>(mode & fs::perms::mask);
}

// The folder's mode bits when it is a folder of ours; none otherwise.
std::optional<mode_t> ownDirectoryMode(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
    return info.st_mode & 07777;
}

}  // namespace

namespace xdg {

fs::path configHome() {
    return absoluteFromEnvironment("XDG_CONFIG_HOME").value_or(homeDirectory() / ".config");
}

fs::path dataHome() {
    return absoluteFromEnvironment("XDG_DATA_HOME").value_or(homeDirectory() / ".local/share");
}

fs::path runtimeDir() {
    if (auto dir = absoluteFromEnvironment("XDG_RUNTIME_DIR")) return *dir;
    // What the login manager makes for the user; it is private to them, unlike a folder under /tmp.
    return fs::path("/run/user") / std::to_string(::getuid());
}

}  // namespace xdg

fs::path quarnelConfigDirectory() {
    return xdg::configHome() / "quarnel";
}

fs::path quarnelDataDirectory() {
    return xdg::dataHome() / "quarnel";
}

fs::path managedPreferencesDirectory() {
    if (auto dir = absoluteFromEnvironment("QUARNEL_MANAGED_PREFERENCES_DIR")) return *dir;
    return fs::path("/etc/quarnel/managed");
}

std::optional<fs::path> AppGroup::containerUrl(std::string_view groupId) {
    const auto entitled = AppMetadata::entitledApplicationGroups();
    if (groupId.empty() || std::find(entitled.begin(), entitled.end(), groupId) == entitled.end()) {
        return std::nullopt;
    }
    const fs::path container = quarnelDataDirectory() / std::string(groupId);
    // Nearly always there already as it must be: one look instead of making each folder of the path again.
    if (ownDirectoryMode(container) == mode_t{0700}) return container;
    if (!createDirectories(container, fs::perms::owner_all)) return std::nullopt;
    // The container holds the group's private files: it must be ours and closed to everyone else, also
    // when it was made earlier with a looser mode.
    if (!ownDirectoryMode(container)) return std::nullopt;
    if (::chmod(container.c_str(), 0700) != 0) return std::nullopt;
    return container;
}

bool createDirectories(const fs::path& path, fs::perms mode) {
    if (path.empty()) return false;
    const fs::path absolute = path.lexically_normal();
    fs::path current;
    for (const auto& part : absolute) {
        current /= part;
        if (part.empty() || part == "/" || part == ".") continue;
        if (::mkdir(current.c_str(), modeBits(mode)) == 0) {
            // The umask may have taken bits away; a folder made here gets exactly the mode asked for.
            ::chmod(current.c_str(), modeBits(mode));
        } else if (errno != EEXIST) {
            return false;
        }
    }
    std::error_code error;
    return fs::is_directory(path, error);
}

namespace {

// The rename itself is durable only once the folder is on disk.
void flushFolder(const fs::path& folder) {
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
}

}  // namespace

bool writeFileAtomically(const fs::path& path, const Bytes& contents, fs::perms mode, FileFlush flush) {
    if (path.empty() || !path.has_filename()) return false;
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string temporaryName = (folder / ("." + path.filename().string() + ".XXXXXX")).string();

    auto file = std::make_shared<FileDescriptor>(::mkostemp(temporaryName.data(), O_CLOEXEC));
    if (file->get() < 0) return false;
    const auto discard = [&] {
        ::unlink(temporaryName.c_str());
        return false;
    };
    if (::fchmod(file->get(), modeBits(mode)) != 0) return discard();
    if (!writeAll(file->get(), contents.data(), contents.size())) return discard();
    // A file that replaces another reaches the disk before its name does: a crash must leave the old file or the
    // new, never an empty one in place of what was there.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) flush = FileFlush::beforeReturning;
    if (flush == FileFlush::beforeReturning) {
        if (::fsync(file->get()) != 0) return discard();
        if (!file->close()) return discard();
    }
    if (::rename(temporaryName.c_str(), path.c_str()) != 0) return discard();

    if (flush == FileFlush::beforeReturning) {
        flushFolder(folder);
    } else {
        // The descriptor goes along: the file flushed is the one written here, whatever replaces it meanwhile.
        DispatchQueue::global(QualityOfService::utility)->async([file = std::move(file), folder] {
            ::fsync(file->get());
            flushFolder(folder);
        });
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* next = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::optional<Bytes> readFile(const fs::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    Bytes contents;
    contents.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        contents.insert(contents.end(), buffer, buffer + got);
    }
    return contents;
}

}  // namespace platform
