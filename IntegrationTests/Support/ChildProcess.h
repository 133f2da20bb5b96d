#pragma once

// Test support: a piece of a test run in a forked copy of the test process, for what only another process can
// show (two writers on one file, a process that ends at a chosen step), and a bounded wait for its end.
// Header-only; used by test binaries only.
//
// The child is a copy of a process that may have threads: it should do only what the test needs and then end.
// It dies with the test process, and one that outlives its wait is killed.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "IntegrationTests/Support/Subprocess.h"

namespace quarnel::testsupport {

class ChildProcess {
public:
    // The exit status of a child whose body threw.
    static constexpr int kThrewExitStatus = 125;

    // Forks; the child runs body and ends with _exit(0), or with kThrewExitStatus when body throws. The body may
    // end the child itself with _exit(status).
    explicit ChildProcess(const std::function<void()>& body) {
        std::fflush(nullptr);  // nothing buffered is written twice
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ != 0) return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(kThrewExitStatus);
        try {
            body();
        } catch (...) {
            ::_exit(kThrewExitStatus);
        }
        ::_exit(0);
    }
    ~ChildProcess() {
        if (pid_ > 0) detail::stopChild(pid_, false);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Waits for the child until the deadline: its exit status, or -1 when it could not start, a signal ended it
    // or it did not end in time (it is then killed).
    int waitUntil(std::chrono::steady_clock::time_point deadline) {
        if (pid_ <= 0) return -1;
        int status = 0;
        const pid_t pid = std::exchange(pid_, -1);
        if (!detail::waitForExit(pid, deadline, &status)) {
            detail::stopChild(pid, false);
            return -1;
        }
        return detail::exitStatusOf(status);
    }
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return waitUntil(std::chrono::steady_clock::now() + timeout);
    }

private:
    pid_t pid_ = -1;
};

// Runs body in a child process and waits (bounded) for its end; answers as ChildProcess::wait does.
inline int runInChildProcess(const std::function<void()>& body,
                             std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return ChildProcess(body).wait(timeout);
}

// Runs this binary's test `testName` (a disabled one, which runs only when asked for) in a fresh process of the
// binary, for what a forked copy cannot show: a value the process makes once, which this process may have made in
// an earlier suite. The child sees the test's environment with the options' entries on top; its standard error is
// merged into the output.
inline CommandResult runTestInFreshProcess(const std::string& testName,
                                           CommandOptions options = CommandOptions(ErrorOutput::merge)) {
    return runCommand({"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=" + testName}, options);
}

// Whether the fresh process ran the one test it was asked for and it passed.
inline bool ranAndPassed(const CommandResult& result) {
    return result.succeeded() && result.output.find("[  PASSED  ] 1 test.") != std::string::npos;
}

}  // namespace quarnel::testsupport
