#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::logger::testing {

// A logger for tests: keeps every event it receives, in order, and writes nothing.
//
// Every shorthand (debug, info, warning, uiEvent, error) and every VELK_LOG_* macro arrives as one
// entry. An error object logged with logError() arrives as one entry too, at level error, converted
// the way destinations convert it, with the original object kept in `error`. Safe to use from any
// thread.
class RecordingLogger : public VelkLoggerProtocol {
public:
    struct Entry {
        VelkLoggerLogLevel level;
        std::string eventName;
        std::optional<std::string> message;
        std::optional<LogProperties> properties;
        std::string file;
        std::int64_t line = 0;
        std::string funcName;
        // Set when the entry came from logError().
        std::optional<platform::Error> error;
    };

    void log(const VelkLoggerLogLevel& level, const std::string& eventName, const std::optional<std::string>& message,
             const std::optional<LogProperties>& properties, const std::string& file, std::int64_t line,
             const std::string& funcName) override {
        append(Entry{level, eventName, message, properties, file, line, funcName, std::nullopt});
    }

    void logError(const platform::Error& error, const std::string& file, std::int64_t line,
                  const std::string& funcName) override {
        append(Entry{VelkLoggerLogLevel::error, errorEventName(error), error.description(),
                     LogProperties(error.userInfo()), file, line, funcName, error});
    }

    std::vector<Entry> entries() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return entries_;
    }

    // The entries at exactly `level`.
    std::vector<Entry> entries(const VelkLoggerLogLevel& level) const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Entry> matching;
        for (const auto& entry : entries_) {
            if (entry.level == level) matching.push_back(entry);
        }
        return matching;
    }

    // True when some entry has this level and event name (and, when given, a message containing `text`).
    bool contains(const VelkLoggerLogLevel& level, const std::string& eventName,
                  const std::optional<std::string>& text = std::nullopt) const {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& entry : entries_) {
            if (entry.level != level || entry.eventName != eventName) continue;
            if (!text || (entry.message && entry.message->find(*text) != std::string::npos)) return true;
        }
        return false;
    }

    std::size_t count() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return entries_.size();
    }

    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.clear();
    }

private:
    void append(Entry entry) {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.push_back(std::move(entry));
    }

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace velk::logger::testing
