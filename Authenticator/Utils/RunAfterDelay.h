#pragma once

#include <functional>

namespace quarnel {

// Runs the block once on the main thread when `seconds` have passed on the dispatch clock, whichever thread
// calls it. The call cannot be cancelled. A negative or not-a-number delay runs the block at the next turn of the
// main queue.
void runAfterDelay(double seconds, std::function<void()> block);

}  // namespace quarnel
