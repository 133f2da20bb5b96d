#pragma once

// Test support: what the libraries wrote to the system log during a test. Header-only; used by test binaries
// only.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/SystemLog.h"

namespace quarnel::testsupport {

// Takes the system log's messages for as long as it lives (one at a time per process). Safe to write from
// any thread.
class SystemLogRecorder {
public:
    struct Entry {
        platform::SystemLog::Priority priority;
        std::string category;
        std::string message;
    };

    SystemLogRecorder() {
        platform::SystemLog::installSink([this](platform::SystemLog::Priority priority, std::string_view,
                                                std::string_view category, std::string_view message) {
            std::lock_guard<std::mutex> hold(mutex_);
            entries_.push_back({priority, std::string(category), std::string(message)});
        });
    }
    ~SystemLogRecorder() { platform::SystemLog::installSink(nullptr); }
    SystemLogRecorder(const SystemLogRecorder&) = delete;
    SystemLogRecorder& operator=(const SystemLogRecorder&) = delete;

    std::vector<Entry> entries() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return entries_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& entry : entries()) texts.push_back(entry.message);
        return texts;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace quarnel::testsupport
