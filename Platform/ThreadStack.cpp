#include "Platform/ThreadStack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace platform::thread_stack {

namespace {

// Kept below the caller's frame: the frames of the calls made from here on (and the red zone below them).
constexpr std::uintptr_t kKeptBelowCaller = 16 * 1024;

// Where the stack is in use now: an address in this function's own frame, which lies below the caller's.
[[gnu::noinline]] std::uintptr_t stackPosition() {
    volatile char marker = 0;
    return reinterpret_cast<std::uintptr_t>(&marker);
}

}  // namespace

void releaseUnusedPages() {
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return;
    void* lowest = nullptr;
    std::size_t size = 0;
    const bool known = ::pthread_attr_getstack(&attributes, &lowest, &size) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!known || lowest == nullptr) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto low = (reinterpret_cast<std::uintptr_t>(lowest) + page - 1) & ~(page - 1);
    const std::uintptr_t position = stackPosition();
    if (position < low + kKeptBelowCaller) return;
    const std::uintptr_t end = (position - kKeptBelowCaller) & ~(page - 1);
    if (end <= low) return;
    // The main thread's bounds reach down to its size limit, below the pages mapped so far: the kernel releases
    // the mapped part and answers ENOMEM for the rest, which changes nothing here.
    ::madvise(reinterpret_cast<void*>(low), end - low, MADV_DONTNEED);
}

}  // namespace platform::thread_stack
