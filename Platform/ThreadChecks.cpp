/*
 * Writes the report of a failed thread check and answers which queue the caller is on, by asking
 * DispatchQueue. A fatal check is the plain report followed by an abort.
 */
#include "Platform/ThreadChecks.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Platform/Dispatch.h"
#include "Platform/Paths.h"

namespace platform {

namespace detail {

void threadCheckReported(std::string_view what, const SourceLocation& where) {
    // Like a failed assert: straight to standard error.
    std::string line = "Thread check failed: ";
    // Reads like: Thread check failed: WHAT in FUNCTION (FILE:LINE) on "QUEUE"; the last part is
    // left out outside every queue.
    line.append(what).append(" in ").append(where.functionName()).append(" (");
    line.append(where.fileName()).append(":").append(std::to_string(where.line())).append(")");
    if (const auto queue = currentQueueLabel(); !queue.empty()) line.append(" on \"").append(queue).append("\"");
    line.append("\n");
    writeAll(STDERR_FILENO, line.data(), line.size());
}

void threadCheckFailed(std::string_view what, const SourceLocation& where) {
    threadCheckReported(what, where);
    std::abort();
}

bool onMainQueue() {
    return DispatchQueue::main()->isCurrent();
}

}  // namespace detail

// home must not be null: isCurrent dereferences it unchecked.
SequenceChecker::SequenceChecker(std::shared_ptr<DispatchQueue> home) : home_(std::move(home)) {}

bool SequenceChecker::isCurrent() const {
    return home_->isCurrent();
}

}  // namespace platform
