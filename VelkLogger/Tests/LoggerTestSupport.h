/*
 * Gives logger tests the icons to expect and a destination to inspect. Each logged event is stored
 * with its raw arguments and the line the base class formats from them, so a test can check
 * either. Loggers may call from several threads while a test reads, as one mutex guards the list.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VelkLogger/VelkLoggerDestinationBase.h"

namespace velk::logger::testsupport {

// The icons that start a formatted line: info, debug and UI events, errors, warnings.
inline const std::string kCheck = "\xE2\x9C\x85";                // U+2705
inline const std::string kStop = "\xF0\x9F\x9B\x91";             // U+1F6D1
// Two code points of three bytes each, so size() is 6; a comparison without the second one fails.
inline const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F";  // U+26A0 U+FE0F

// A destination that keeps what reaches it.
class RecordingDestination : public VelkLoggerDestinationBase {
public:
    struct Event {
        VelkLoggerLogLevel level;
        std::string eventName;
        std::optional<std::string> message;
        std::optional<LogProperties> properties;
        std::string file;
        std::int64_t line = 0;
        std::string funcName;
        std::string formattedLine;
    };

    using VelkLoggerDestinationBase::VelkLoggerDestinationBase;

    void log(const VelkLoggerLogLevel& level, const std::string& eventName, const std::optional<std::string>& message,
             const std::optional<LogProperties>& properties, const std::string& file, std::int64_t line,
             const std::string& funcName) override {
        // Formatted before locking, so the mutex is held only for the store. With concurrent
        // callers, events stand in the order they got the lock.
        auto formatted = formatMessage(level, eventName, message, file, line, funcName);
        std::lock_guard<std::mutex> hold(mutex_);
        events_.push_back(Event{level, eventName, message, properties, file, line, funcName, std::move(formatted)});
    }

    std::vector<Event> events() const {
        // The copy is complete before the guard releases the mutex, so later events don't change
        // what the caller holds.
        std::lock_guard<std::mutex> hold(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace velk::logger::testsupport
