#include "VelkLogger/FileLoggers/Backend/LogDispatcher.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace velk::logger {

LogDispatcher& LogDispatcher::shared() {
    // Never destroyed: entries may still be logged while the process exits.
    static LogDispatcher* dispatcher = [] {
        auto* made = new LogDispatcher;
        std::atexit([] { LogDispatcher::shared().synchronize(); });
        return made;
    }();
    return *dispatcher;
}

LogDispatcher::LogDispatcher()
    : outputs_(std::make_shared<const Outputs>()), writerQueue_(LogWriterQueue::create("velklogger.writer")) {}

std::shared_ptr<const LogDispatcher::Outputs> LogDispatcher::outputs() const {
    std::lock_guard<std::mutex> hold(outputsMutex_);
    return outputs_;
}

void LogDispatcher::addOutput(const std::shared_ptr<LogOutput>& output) {
    if (!output) return;
    std::lock_guard<std::mutex> hold(outputsMutex_);
    if (std::find(outputs_->begin(), outputs_->end(), output) != outputs_->end()) return;
    auto updated = std::make_shared<Outputs>(*outputs_);
    updated->push_back(output);
    outputs_ = std::move(updated);
}

void LogDispatcher::removeOutput(const std::shared_ptr<LogOutput>& output) {
    std::shared_ptr<const Outputs> previous;
    std::lock_guard<std::mutex> hold(outputsMutex_);
    auto updated = std::make_shared<Outputs>(*outputs_);
    updated->erase(std::remove(updated->begin(), updated->end(), output), updated->end());
    previous = std::exchange(outputs_, std::move(updated));
}

void LogDispatcher::log(LogMessage message, bool asynchronous) {
    auto targets = outputs();
    if (targets->empty()) return;
    message.durable = !asynchronous;
    auto work = [targets = std::move(targets), message = std::move(message)] {
        for (const auto& output : *targets) output->logMessage(message);
    };
    if (asynchronous) {
        writerQueue_->async(std::move(work));
    } else {
        writerQueue_->sync(std::move(work));
    }
}

void LogDispatcher::flush() {
    writerQueue_->flush();
}

void LogDispatcher::synchronize() {
    writerQueue_->sync([targets = outputs()] {
        for (const auto& output : *targets) output->synchronize();
    });
}

}  // namespace velk::logger
