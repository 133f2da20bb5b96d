#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VelkLogger/FileLoggers/Backend/LogWriterQueue.h"

namespace velk::logger {
namespace {

using namespace std::chrono_literals;

// The texts a queue's entry writer was handed, in order.
struct WrittenTexts {
    std::mutex mutex;
    std::vector<std::string> texts;

    LogWriterQueue::EntryWriter writer() {
        return [this](const LogMessage& entry) {
            std::lock_guard<std::mutex> hold(mutex);
            texts.push_back(entry.text);
        };
    }
};

TEST(LogWriterQueue, ASteadyStreamOfEntriesWakesTheWriterOnlyWhenItSleepsAndLosesNone) {
    WrittenTexts written;
    const auto queue = LogWriterQueue::create("test.writer", written.writer());
    constexpr int kEntries = 2000;
    std::vector<std::string> expected;
    for (int i = 0; i < kEntries; ++i) {
        expected.push_back("entry " + std::to_string(i));
        // Borrowed and owned hand-overs alike, into slots kept from earlier batches.
        if (i % 2 == 0) {
            queue->async(BorrowedLogMessage{expected.back(), LogSeverity::info, platform::Date::now(), false});
        } else {
            queue->async(LogMessage{expected.back(), LogSeverity::info, platform::Date::now(), false});
        }
        std::this_thread::sleep_for(100us);
    }
    queue->flush();
    {
        std::lock_guard<std::mutex> hold(written.mutex);
        EXPECT_EQ(written.texts, expected);
    }
    // An entry every 100 µs for 0.2 s: a writer woken whenever it had drained what was there would be woken about
    // once per gathering time, well over a hundred times.
    EXPECT_LT(queue->wakeUps(), 20u);
}

TEST(LogWriterQueue, AnEntryAfterTheWriterWentToSleepWakesItAndIsWrittenWithoutAFlush) {
    WrittenTexts written;
    const auto queue = LogWriterQueue::create("test.writer", written.writer());
    queue->async(BorrowedLogMessage{"first", LogSeverity::info, platform::Date::now(), false});
    const auto writtenCount = [&] {
        std::lock_guard<std::mutex> hold(written.mutex);
        return written.texts.size();
    };
    const auto waitFor = [&](std::size_t count) {
        for (int i = 0; i < 5000 && writtenCount() < count; ++i) std::this_thread::sleep_for(1ms);
        return writtenCount();
    };
    ASSERT_EQ(waitFor(1), 1u);
    // Long past the writer's idle rounds: it sleeps, so the next entry must wake it.
    std::this_thread::sleep_for(LogWriterQueue::kGatherTime * LogWriterQueue::kIdleRoundsBeforeSleeping * 30);
    queue->async(BorrowedLogMessage{"second", LogSeverity::info, platform::Date::now(), false});
    EXPECT_EQ(waitFor(2), 2u);
    EXPECT_EQ(queue->wakeUps(), 2u);
}

TEST(LogWriterQueue, ASynchronousEntryIsWrittenAfterEverythingBeforeItWhenItsCallReturnsWhateverThreadWroteIt) {
    // Threads hand over entries at once, most asynchronously and every fourth synchronously: when a synchronous call
    // returns, its entry and every earlier one of its thread have been written, whether this call's batch wrote
    // them or one that another thread ran meanwhile.
    WrittenTexts written;
    const auto queue = LogWriterQueue::create("test.writer", written.writer());
    constexpr int kThreads = 4;
    constexpr int kEntries = 400;
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEntries; ++i) {
                const std::string text = std::to_string(t) + "." + std::to_string(i);
                const BorrowedLogMessage entry{text, LogSeverity::info, platform::Date::now(), i % 4 == 3};
                if (!entry.durable) {
                    queue->async(entry);
                    continue;
                }
                queue->sync(entry);
                std::lock_guard<std::mutex> hold(written.mutex);
                int found = 0;
                for (const auto& writtenText : written.texts) {
                    if (writtenText.starts_with(std::to_string(t) + ".")) ++found;
                }
                if (found != i + 1) ++missing;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    queue->flush();
    EXPECT_EQ(missing.load(), 0);
    std::lock_guard<std::mutex> hold(written.mutex);
    EXPECT_EQ(written.texts.size(), static_cast<std::size_t>(kThreads * kEntries));
}

}  // namespace
}  // namespace velk::logger
