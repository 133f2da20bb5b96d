#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "VelkLogger/ReadWriteLock.h"

namespace velk::logger {
namespace {

using namespace std::chrono_literals;

// Long enough for a thread that is not blocked to get through; a blocked one never does.
constexpr auto kBlockedCheck = 50ms;
constexpr auto kBound = 10s;

TEST(ReadWriteLock, ReadersShareTheLock) {
    ReadWriteLock lock;
    lock.readLock();
    auto secondReader = std::async(std::launch::async, [&] {
        lock.readLock();
        lock.unlock();
    });
    // The second reader finishes while the first still holds the lock.
    EXPECT_EQ(secondReader.wait_for(kBound), std::future_status::ready);
    lock.unlock();
}

TEST(ReadWriteLock, WriterWaitsForReadersAndReadersWaitForWriter) {
    ReadWriteLock lock;
    std::atomic<bool> writerIn{false};

    lock.readLock();
    auto writer = std::async(std::launch::async, [&] {
        lock.writeLock();
        writerIn = true;
        std::this_thread::sleep_for(kBlockedCheck);
        writerIn = false;
        lock.unlock();
    });
    EXPECT_EQ(writer.wait_for(kBlockedCheck), std::future_status::timeout);
    EXPECT_FALSE(writerIn);
    lock.unlock();

    // Once the writer is in, a reader waits until it has left.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!writerIn && writer.wait_for(0ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    lock.readLock();
    EXPECT_FALSE(writerIn);
    lock.unlock();
    EXPECT_EQ(writer.wait_for(kBound), std::future_status::ready);
}

TEST(ReadWriteLock, ReadersSeeWholeValuesOfConcurrentWrites) {
    ReadWriteLock lock;
    // Two fields that a write always changes together.
    std::string text = "0";
    std::vector<int> numbers{0};
    std::atomic<bool> torn{false};

    auto reader = [&] {
        for (int i = 0; i < 2000; ++i) {
            lock.readLock();
            const auto textCopy = text;
            const auto numbersCopy = numbers;
            lock.unlock();
            if (textCopy != std::to_string(numbersCopy.size() - 1) ||
                numbersCopy.back() != int(numbersCopy.size()) - 1) {
                torn = true;
            }
        }
    };
    std::thread readerA(reader);
    std::thread readerB(reader);
    for (int i = 1; i <= 500; ++i) {
        lock.writeLock();
        numbers.push_back(i);
        text = std::to_string(i);
        lock.unlock();
    }
    readerA.join();
    readerB.join();
    EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace velk::logger
