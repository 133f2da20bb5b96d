#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch.h"

namespace velk::logger {

// The logging back end's one serial writer: every file operation runs here, one at a time, in the order
// in which it was handed over.
//
// async() queues work and returns at once; a serial platform queue with a thread of its own drains it, kGatherTime
// after the first item that found the writer idle, so that one wake-up serves a burst. sync() queues work and
// then drains on the calling thread, so it returns only after that work and everything queued before it
// has run; it needs no other thread (a crashing or forked process can still get an entry to disk).
// Work that runs here may register end-of-batch work (writing out buffered bytes), which runs before the
// batch's sync() returns. Work queued from inside the writer runs in place.
class LogWriterQueue : public std::enable_shared_from_this<LogWriterQueue> {
public:
    using Work = std::function<void()>;
    // How long asynchronous work waits for more to gather before the writer runs it.
    static constexpr std::chrono::milliseconds kGatherTime{1};

    static std::shared_ptr<LogWriterQueue> create(std::string label);
    ~LogWriterQueue();

    void async(Work work);
    // Queues work as async() does, once the delay has passed; dropped when the queue is gone by then.
    void asyncAfter(std::chrono::nanoseconds delay, Work work);
    void sync(Work work);
    // A barrier: returns when everything queued before it has run.
    void flush() {
        sync([] {});
    }
    // True when called from work this queue is running.
    bool isCurrent() const;
    // From inside the writer only: run `work` once the current batch of items has run.
    void atEndOfBatch(Work work);

private:
    explicit LogWriterQueue(std::string label);
    // Runs one batch: everything queued now, then the end-of-batch work. The caller holds runMutex_.
    void runBatch();
    void drainFromQueue();
    static void runGuarded(const Work& work);

    std::mutex pendingMutex_;
    std::vector<Work> pending_;
    bool drainScheduled_ = false;

    // Held while a batch runs, so batches never overlap.
    std::mutex runMutex_;
    std::vector<Work> batch_;
    std::vector<Work> endOfBatch_;

    std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace velk::logger
