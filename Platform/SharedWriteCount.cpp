#include "Platform/SharedWriteCount.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace platform {

std::unique_ptr<SharedWriteCount> SharedWriteCount::map(int file) {
    struct stat info {};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    // The count's block is reserved, not left a hole: touching a mapped hole that a full file system cannot fill
    // ends the process with SIGBUS, where a full disk must only cost the shortcut.
    if (::posix_fallocate(file, 0, sizeof(std::uint64_t)) != 0) return nullptr;
    void* mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (mapped == MAP_FAILED) return nullptr;
    return std::unique_ptr<SharedWriteCount>(new SharedWriteCount(static_cast<std::uint64_t*>(mapped)));
}

SharedWriteCount::~SharedWriteCount() {
    ::munmap(word_, sizeof(std::uint64_t));
}

}  // namespace platform
