#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "VelkLogger/FileLoggers/Backend/LogMessage.h"
#include "VelkLogger/FileLoggers/Backend/LogWriterQueue.h"

namespace velk::logger {

// The process-wide hand-over point of the logging back end: every entry goes to every registered output,
// on the one writer queue, in the order the entries arrive.
class LogDispatcher {
public:
    static LogDispatcher& shared();

    void addOutput(const std::shared_ptr<LogOutput>& output);
    void removeOutput(const std::shared_ptr<LogOutput>& output);

    // Asynchronous: returns at once. Synchronous: returns once every registered output has written the
    // entry to its file; the outputs force it to disk within a short delay (a burst of such entries shares
    // one sync), so a crash of the process loses none and a power failure at most that delay's worth.
    void log(LogMessage message, bool asynchronous);
    // Returns once everything handed over before has been written.
    void flush();
    // Returns once everything handed over before has been written and forced to disk. Runs by itself when the
    // process exits in order (exit, or a return from main).
    void synchronize();

    const std::shared_ptr<LogWriterQueue>& writerQueue() const { return writerQueue_; }

private:
    LogDispatcher();

    using Outputs = std::vector<std::shared_ptr<LogOutput>>;
    std::shared_ptr<const Outputs> outputs() const;

    mutable std::mutex outputsMutex_;
    std::shared_ptr<const Outputs> outputs_;
    std::shared_ptr<LogWriterQueue> writerQueue_;
};

}  // namespace velk::logger
