#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "Platform/ThreadStack.h"

namespace {

std::uintptr_t pageSize() {
    return static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
}

// Calls itself frames deep with a page-sized block in each frame, writing to every block; answers the lowest
// address it wrote.
[[gnu::noinline]] std::uintptr_t touchStack(int frames) {
    volatile char block[4096];
    for (std::size_t i = 0; i < sizeof block; i += 64) block[i] = static_cast<char>(i);
    const auto here = reinterpret_cast<std::uintptr_t>(&block[0]);
    const std::uintptr_t deeper = frames == 0 ? here : touchStack(frames - 1);
    block[0] = 1;  // used after the call: no tail call
    return std::min(here, deeper);
}

// The resident pages among the whole pages of [from, to).
std::size_t residentPages(std::uintptr_t from, std::uintptr_t to) {
    const auto page = pageSize();
    std::vector<unsigned char> states((to - from) / page);
    if (::mincore(reinterpret_cast<void*>(from), to - from, states.data()) != 0) {
        ADD_FAILURE() << "mincore failed";
        return 0;
    }
    return static_cast<std::size_t>(std::count_if(states.begin(), states.end(), [](unsigned char s) { return s & 1; }));
}

// Touches half a mebibyte of the calling thread's stack below its frame, then releases: the pages below the
// frame go back to the kernel, and the frame itself keeps what it holds.
void expectDeepPagesReleasedAndFrameKept() {
    volatile char kept[256];
    for (std::size_t i = 0; i < sizeof kept; ++i) kept[i] = static_cast<char>(i * 7);
    const auto page = pageSize();
    const std::uintptr_t lowest = touchStack(128);
    const auto frame = reinterpret_cast<std::uintptr_t>(&kept[0]);
    // What this frame's own calls (mincore, the release itself) may use stays out of the range looked at.
    const std::uintptr_t from = (lowest + page - 1) & ~(page - 1);
    const std::uintptr_t to = (frame - 64 * 1024) & ~(page - 1);
    ASSERT_LT(from, to);
    const std::size_t pages = (to - from) / page;
    EXPECT_GT(residentPages(from, to), pages / 2);

    platform::thread_stack::releaseUnusedPages();

    EXPECT_EQ(residentPages(from, to), 0u);
    for (std::size_t i = 0; i < sizeof kept; ++i) EXPECT_EQ(kept[i], static_cast<char>(i * 7)) << i;
    // The released pages serve the next deep call as fresh ones.
    EXPECT_LE(touchStack(128), lowest + page);
}

TEST(ThreadStackTests, aThreadsDeepPagesGoBackAndItsFrameStays) {
    std::thread thread(expectDeepPagesReleasedAndFrameKept);
    thread.join();
}

// The main thread's stack grows on demand below its mapped part; its bounds reach down to the size limit.
TEST(ThreadStackTests, theMainThreadsDeepPagesGoBackAndItsFrameStays) {
    expectDeepPagesReleasedAndFrameKept();
}

}  // namespace
