#pragma once

namespace platform {

// Loads the HTTP engine (libcurl and what it brings) on a worker and returns at once: a process that is about to
// send its first request, after other set-up, has the engine loaded meanwhile. The first transfer waits only for
// what is left of the load; a failure to load is reported by it as always.
void loadHttpEngineAhead();

}  // namespace platform
