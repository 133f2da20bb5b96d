#pragma once

// Test support: a step run in a process of its own, this test binary started again with the step named in its
// environment, rather than in a fork of the test process (whose threads a forked child does not have, and which
// ThreadSanitizer does not follow into one). Header-only; used by test binaries only.

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace quarnel::testsupport {

inline std::string selfExecutablePath() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// Runs this binary as a worker when the environment names one: with <prefix> (the mode) and <prefix>_DB (the
// database or folder it works on) set, the worker runs before any test and the process ends with its status (2 when
// it throws). The process ends with _Exit, which flushes no stream: a worker that prints its answer flushes it
// before it returns.
// Call it once per test binary, from a namespace-scope initialiser.
inline int runAsWorkerWhenAsked(const std::string& prefix,
                                const std::function<int(const std::string& mode, const std::string& database)>& worker) {
    const char* mode = std::getenv(prefix.c_str());
    const char* database = std::getenv((prefix + "_DB").c_str());
    if (!mode || !database) return 0;
    int status = 1;
    try {
        status = worker(mode, database);
    } catch (...) {
        status = 2;
    }
    std::_Exit(status);
}

}  // namespace quarnel::testsupport
