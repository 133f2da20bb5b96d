/*
 * Fans log entries out to the registered outputs through one writer queue. List changes, writes
 * and disk syncs all run as work on that queue, so the list needs no lock of its own. Logging
 * callers look only at an atomic count, which the queued step updates together with the list.
 */
#include "VelkLogger/FileLoggers/Backend/LogDispatcher.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace velk::logger {

LogDispatcher& LogDispatcher::shared() {
    // Never destroyed: entries may still be logged while the process exits.
    static LogDispatcher* dispatcher = [] {
        auto* made = new LogDispatcher;
        // Entries still queued at exit are written before this work runs, so they are part of what
        // gets synced.
        std::atexit([] { LogDispatcher::shared().synchronize(); });
        return made;
    }();
    return *dispatcher;
}

LogDispatcher::LogDispatcher()
    : writerQueue_(LogWriterQueue::create("velklogger.writer",
                                          [this](const LogMessage& message) { writeToOutputs(message); })) {}

void LogDispatcher::writeToOutputs(const LogMessage& message) {
    for (const auto& output : outputs_) output->logMessage(message);
}

void LogDispatcher::addOutput(const std::shared_ptr<LogOutput>& output) {
    if (!output) return;
    writerQueue_->sync([&] {
        // A second registration of the same output would make it receive each entry twice.
        if (std::find(outputs_.begin(), outputs_.end(), output) != outputs_.end()) return;
        outputs_.push_back(output);
        outputCount_.store(outputs_.size(), std::memory_order_relaxed);
    });
}

void LogDispatcher::removeOutput(const std::shared_ptr<LogOutput>& output) {
    writerQueue_->sync([&] {
        outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
        outputCount_.store(outputs_.size(), std::memory_order_relaxed);
    });
}

void LogDispatcher::log(std::string_view text, LogSeverity severity, platform::Date timestamp, bool asynchronous) {
    // Relaxed order is enough: the count only decides whether to queue, and the list itself is
    // read on the writer queue.
    if (outputCount_.load(std::memory_order_relaxed) == 0) return;
    const BorrowedLogMessage message{text, severity, timestamp, !asynchronous};
    if (asynchronous) {
        writerQueue_->async(message);
    } else {
        writerQueue_->sync(message);
    }
}

void LogDispatcher::flush() {
    writerQueue_->flush();
}

void LogDispatcher::synchronize() {
    writerQueue_->sync([this] {
        for (const auto& output : outputs_) output->synchronize();
    });
}

}  // namespace velk::logger
