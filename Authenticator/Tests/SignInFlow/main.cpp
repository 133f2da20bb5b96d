// The sign-in flow's tests: the test thread is the main thread, its queue a run loop that each test pumps, so
// every hop of the flow back to the main queue is visible to the test. Validation and the fakes' answers come
// from real worker threads; the binary also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include "Platform/Dispatch.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    platform::MainQueue::setExecutor(std::make_shared<platform::RunLoopExecutor>());
    return RUN_ALL_TESTS();
}
