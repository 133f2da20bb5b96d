#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Dispatch.h"
#include "VelkLogger/AdaptiveMutex.h"
#include "VelkLogger/FileLoggers/Backend/LogMessage.h"

namespace velk::logger {

// The logging back end's one serial writer: every file operation runs here, one at a time, in the order
// in which it was handed over.
//
// async() queues work and returns at once; a serial platform queue with a thread of its own drains it, kGatherTime
// after the first item that found the writer asleep, so that one wake-up serves a burst. While items keep coming
// the writer does not sleep: it drains again every kGatherTime by itself, so a steady stream wakes no thread at
// all, and it goes to sleep only after kIdleRoundsBeforeSleeping rounds found nothing. sync() queues work and
// then drains on the calling thread, so it returns only after that work and everything queued before it
// has run; it needs no other thread (a crashing or forked process can still get an entry to disk).
// Work that runs here may register end-of-batch work (writing out buffered bytes), which runs before the
// batch's sync() returns. Work queued from inside the writer runs in place.
//
// Slow steps that no caller may wait for (forcing files to disk) go to the background instead: they run on the
// writer's own thread, one at a time, but outside the batches and without the lock sync() takes, so a caller's
// batch never waits for them and they never run on a caller's thread.
//
// Log entries are queued as they are, beside the work and in the same order, and handed to the queue's entry
// writer: an entry costs no closure of its own. The slots of a batch are kept for the batches after it (up to
// kKeptSlots), and an entry's text is copied into the text a slot kept, so that a steady stream of entries
// allocates nothing and the writer frees nothing the logging threads allocated.
class LogWriterQueue : public std::enable_shared_from_this<LogWriterQueue> {
public:
    using Work = std::function<void()>;
    // Writes one entry; runs on the writer like any work.
    using EntryWriter = std::function<void(const LogMessage&)>;
    // How long asynchronous work waits for more to gather before the writer runs it.
    static constexpr std::chrono::milliseconds kGatherTime{1};
    // How many gathering times in a row the writer finds nothing before it sleeps until an item wakes it.
    static constexpr int kIdleRoundsBeforeSleeping = 16;

    static std::shared_ptr<LogWriterQueue> create(std::string label, EntryWriter writeEntry = nullptr);
    ~LogWriterQueue();

    void async(Work work);
    // Queues work as async() does, but a writer it wakes runs it at once instead of first gathering what comes
    // next: for work that the next entries would otherwise wait for (opening the log file ahead).
    void asyncPromptly(Work work);
    void async(LogMessage entry);
    void async(const BorrowedLogMessage& entry);
    // Queues work as async() does, once the delay has passed; dropped when the queue is gone by then, and in a
    // forked child (no timer fires there). The process's first timer starts the timers' thread: called from inside
    // a batch, that one is set outside it, on the writer's own thread, for the same moment, so that no synchronous
    // caller (an error entry on its way to the file) waits for a thread's start.
    void asyncAfter(std::chrono::nanoseconds delay, Work work);
    void sync(Work work);
    void sync(LogMessage entry);
    void sync(const BorrowedLogMessage& entry);
    // A barrier: returns when everything queued before it has run.
    void flush() {
        sync([] {});
    }
    // Runs `work` on the writer's own thread, outside any batch: it may not touch what the batches own, only what
    // it holds. Never runs on the calling thread, from inside the writer neither, except in a forked child, which
    // has no writer thread.
    void inBackground(Work work);
    // True when called from work this queue is running.
    bool isCurrent() const;
    // From inside the writer only: run `work` once the current batch of items has run.
    void atEndOfBatch(Work work);
    // How many times an item handed over asynchronously found the writer asleep and woke it.
    std::size_t wakeUps() const { return wakeUps_.load(std::memory_order_relaxed); }

private:
    using Item = std::variant<Work, LogMessage>;
    static constexpr std::size_t kKeptSlots = 4096;
    // A longer entry text is not kept once written.
    static constexpr std::size_t kKeptTextCapacity = 1024;

    LogWriterQueue(std::string label, EntryWriter writeEntry);
    // `queue` puts the item into pending_ (the caller holds pendingMutex_); `runHere` runs it in place when called
    // from inside the writer.
    template <class Queue, class RunHere>
    void enqueueAsync(const Queue& queue, const RunHere& runHere, bool gather = true);
    template <class Queue, class RunHere>
    void enqueueSync(const Queue& queue, const RunHere& runHere);
    // The caller holds pendingMutex_.
    void queuePending(Item item);
    void queuePending(const BorrowedLogMessage& entry);
    // After a batch: its work is destroyed, its entries' slots are kept for reuse.
    void keepSlotsForReuse();
    // Runs one batch: everything queued now, then the end-of-batch work. The caller holds runMutex_. Answers how
    // many items the batch held.
    std::size_t runBatch();
    void scheduleDrain(bool gather);
    // On the platform queue: gathers (unless woken for work that runs promptly), drains, and comes back after the
    // next gathering time until idle.
    void drainFromQueue(bool gather);
    // Sets the timer on the platform queue's clock.
    void startTimer(std::chrono::nanoseconds delay, Work work);
    // Runs the work or writes the entry; a failure is reported, never thrown.
    void run(const Item& item) const;

    const EntryWriter writeEntry_;

    AdaptiveMutex pendingMutex_;
    // The first pendingCount_ items are queued; the rest are slots kept for reuse.
    std::vector<Item> pending_;
    std::size_t pendingCount_ = 0;
    // Set while the writer drains or comes back by itself: an item queued then wakes nobody.
    bool drainScheduled_ = false;
    // Drain rounds in a row that found nothing; the writer's own.
    int idleRounds_ = 0;
    std::atomic<std::size_t> wakeUps_{0};

    // Held while a batch runs, so batches never overlap.
    AdaptiveMutex runMutex_;
    // The first batchCount_ items are the batch that runs.
    std::vector<Item> batch_;
    std::size_t batchCount_ = 0;
    std::vector<Work> endOfBatch_;

    std::shared_ptr<platform::DispatchQueue> queue_;
    // Set in a forked child, which has none of the threads: what is queued for later is dropped.
    bool withoutThread_ = false;
};

}  // namespace velk::logger
