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
        const int error = errno;
        ::close(fd_);
        throw lockError("The lock file cannot be locked", error);
    }
}

FileLock::~FileLock() {
    ::close(fd_);
}

}  // namespace platform
