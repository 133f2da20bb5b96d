/*
 * Holds an flock on an open descriptor: both ways in open the file and lock it, one waiting and
 * one giving up at once, and closing the descriptor ends the hold. The lock file itself stays on
 * disk.
 */
#include "Platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Platform/Error.h"

namespace platform {

namespace {
Error lockError(const std::string& what, int error) {
    return Error("FileLock", error, what + ": " + std::strerror(error));
}
}  // namespace

FileLock::FileLock(const std::filesystem::path& lockFile) {
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw lockError("The lock file cannot be opened", errno);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // The destructor does not run when a constructor throws, so the descriptor is closed here,
        // with errno saved first because close may change it.
        const int error = errno;
        ::close(fd_);
        throw lockError("The lock file cannot be locked", error);
    }
}

std::unique_ptr<FileLock> FileLock::tryLock(const std::filesystem::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw lockError("The lock file cannot be opened", errno);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        ::close(fd);
        // Another holder is an expected outcome, told apart from real failures by a null result.
        if (error == EWOULDBLOCK) return nullptr;
        throw lockError("The lock file cannot be locked", error);
    }
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() {
    ::close(fd_);
}

}  // namespace platform
