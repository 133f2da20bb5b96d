#pragma once

#include <string>
#include <string_view>

#include "Platform/Date.h"

namespace velk::logger {

enum class LogSeverity { error, warning, info, debug };

// One entry as the logging back end carries it to its outputs.
struct LogMessage {
    std::string text;
    LogSeverity severity = LogSeverity::info;
    platform::Date timestamp;
    // Set for an entry handed over synchronously: it is written to its file before the hand-over returns,
    // and forced to disk soon after (see LogDispatcher).
    bool durable = false;
};

// An entry whose text is borrowed for the length of the call that hands it over: the writer queue copies the text into
// one it keeps, so that handing an entry over allocates nothing on the logging thread.
struct BorrowedLogMessage {
    std::string_view text;
    LogSeverity severity = LogSeverity::info;
    platform::Date timestamp;
    bool durable = false;
};

// Turns an entry into the text an output writes.
class LogMessageFormatter {
public:
    virtual ~LogMessageFormatter() = default;
    virtual std::string format(const LogMessage& message) const = 0;
    // Appends what format() answers to `line`, so an output can reuse one buffer for every entry.
    virtual void appendFormatted(const LogMessage& message, std::string& line) const { line.append(format(message)); }
};

// Somewhere entries go. Every call comes from the back end's writer queue, one at a time.
class LogOutput {
public:
    virtual ~LogOutput() = default;
    virtual void logMessage(const LogMessage& message) = 0;
    // Forces everything written so far to disk.
    virtual void synchronize() {}
};

}  // namespace velk::logger
