#pragma once

#include <filesystem>
#include <memory>

namespace platform {

// An exclusive advisory lock (flock) on a lock file, held for the life of the object; it orders work on a
// shared file between processes (and between objects of one process, each of which opens its own
// descriptor). The lock file is made with mode 0600 and never followed through a link.
class FileLock {
public:
    // Blocks until the lock is held. Throws platform::Error (domain "FileLock", the errno) when the file cannot
    // be opened or locked.
    explicit FileLock(const std::filesystem::path& lockFile);
    // Takes the lock only when nobody holds it: null while another descriptor holds it. Throws like the
    // constructor when the file cannot be opened or locked for another reason.
    static std::unique_ptr<FileLock> tryLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform
