#pragma once

// The calling thread's stack. A thread's deepest moment (a launch laying out its first window, a worker's first
// key step) leaves its stack's pages resident for the life of the thread, although what lies below the stack
// pointer is dead once those calls have returned.
namespace platform::thread_stack {

// Hands the kernel back the pages of the calling thread's stack below the part in use (a margin below the
// caller's frame is kept); a later deeper call gets fresh zeroed pages. Meant for a thread that has gone quiet
// after a burst of work. Does nothing when the stack's bounds cannot be read.
void releaseUnusedPages();

}  // namespace platform::thread_stack
