#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// How many times a file shared between processes has been written: a 64-bit count in the first bytes of a file
// that every writer raises once its write is in place. Readers map it, so that telling whether another process
// wrote costs a load from memory instead of a look at the disk. A write by anything that does not raise it (a
// hand edit, another program) is not seen here: readers bound how long they trust the count.
class SharedWriteCount {
public:
    // The count of the open file (a regular file), which it grows to hold one; none when it cannot be mapped.
    static std::unique_ptr<SharedWriteCount> map(int file);
    ~SharedWriteCount();
    SharedWriteCount(const SharedWriteCount&) = delete;
    SharedWriteCount& operator=(const SharedWriteCount&) = delete;

    std::uint64_t load() const { return __atomic_load_n(word_, __ATOMIC_ACQUIRE); }
    void raise() { __atomic_fetch_add(word_, 1, __ATOMIC_RELEASE); }

private:
    explicit SharedWriteCount(std::uint64_t* word) : word_(word) {}
    std::uint64_t* word_;
};

}  // namespace platform
