#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "VelkLogger/FileLoggers/Backend/LogMessage.h"
#include "VelkLogger/FileLoggers/Backend/LogWriterQueue.h"

namespace velk::logger {

// The process-wide hand-over point of the logging back end: every entry goes to every registered output,
// on the one writer queue, in the order the entries arrive.
//
// The list of outputs lives on the writer queue, and adding or removing one is queued there like an entry: an
// entry goes to the outputs registered when it was handed over, and handing one over takes no lock of the list.
class LogDispatcher {
public:
    static LogDispatcher& shared();

    // Each returns once the change is made; entries handed over before it are written first.
    void addOutput(const std::shared_ptr<LogOutput>& output);
    void removeOutput(const std::shared_ptr<LogOutput>& output);

    // Asynchronous: returns at once. Synchronous: returns once every registered output has written the
    // entry to its file; the outputs force it to disk within a short delay (a burst of such entries shares
    // one sync), so a crash of the process loses none and a power failure at most that delay's worth.
    // The text is copied before the call returns.
    void log(std::string_view text, LogSeverity severity, platform::Date timestamp, bool asynchronous);
    // Returns once everything handed over before has been written.
    void flush();
    // Returns once everything handed over before has been written and forced to disk. Runs by itself when the
    // process exits in order (exit, or a return from main).
    void synchronize();

    const std::shared_ptr<LogWriterQueue>& writerQueue() const { return writerQueue_; }

private:
    LogDispatcher();
    // Writer queue only.
    void writeToOutputs(const LogMessage& message);

    // Writer queue only.
    std::vector<std::shared_ptr<LogOutput>> outputs_;
    // How many outputs are registered, read by the callers so that an entry nobody takes is not queued.
    std::atomic<std::size_t> outputCount_{0};
    std::shared_ptr<LogWriterQueue> writerQueue_;
};

}  // namespace velk::logger
