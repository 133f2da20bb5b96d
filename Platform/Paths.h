#pragma once

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Bytes.h"

namespace platform {

// XDG base directories; each falls back to its standard place under $HOME.
namespace xdg {
std::filesystem::path configHome();
std::filesystem::path dataHome();
std::filesystem::path runtimeDir();
}  // namespace xdg

// Folders under our own XDG places: "$XDG_CONFIG_HOME/quarnel", "$XDG_DATA_HOME/quarnel".
std::filesystem::path quarnelConfigDirectory();
std::filesystem::path quarnelDataDirectory();
// Managed preferences: "/etc/quarnel/managed", or $QUARNEL_MANAGED_PREFERENCES_DIR when set (tests).
std::filesystem::path managedPreferencesDirectory();

// The shared container of an application group: "$XDG_DATA_HOME/quarnel/<group id>/", made with mode 0700.
// A group this build is not entitled to (see AppMetadata) has no container.
struct AppGroup {
    static std::optional<std::filesystem::path> containerUrl(std::string_view groupId);
};

// Makes a folder and its missing parents with the given mode; true when it exists afterwards.
bool createDirectories(const std::filesystem::path& path,
                       std::filesystem::perms mode = std::filesystem::perms::owner_all);

// When a replaced file reaches the disk.
enum class FileFlush {
    // Before the write returns: the new file is flushed before the rename, and the folder after it.
    beforeReturning,
    // For a new file, on a background queue after the rename, so that the caller does not wait for the disk (the
    // first flush on a new home commits every folder made before it, tens of milliseconds on a busy disk). The
    // process may end at any time: the file is the kernel's once renamed. Only the machine's crash before the flush
    // can lose it, and with it nothing older. A file that replaces another is flushed as with beforeReturning.
    inBackground,
};

// Replaces path with contents atomically: a temporary file in the same folder, written, given mode and renamed
// over path, flushed to disk with its folder as flush says. Readers see the old file or the new, never a mix.
bool writeFileAtomically(const std::filesystem::path& path, const Bytes& contents,
                         std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write,
                         FileFlush flush = FileFlush::beforeReturning);
std::optional<Bytes> readFile(const std::filesystem::path& path);

// An open file descriptor (or -1), closed when the object goes away.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; false when close(2) reports an error (a write that did not reach the file).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Writes all size bytes to the open descriptor, going on after partial and interrupted writes; false on the
// first error (a write that makes no progress counts as one).
bool writeAll(int fd, const void* data, std::size_t size);

}  // namespace platform
