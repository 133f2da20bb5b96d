#pragma once

#include <filesystem>

namespace platform {

// An exclusive advisory lock (flock) on a lock file, held for the life of the object; it orders work on a
// shared file between processes (and between objects of one process, each of which opens its own
// descriptor). The lock file is made with mode 0600 and never followed through a link.
class FileLock {
public:
    // Blocks until the lock is held. Throws platform::Error (domain "FileLock", the errno) when the file cannot
    // be opened or locked.
    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace platform
