#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Date.h"

namespace platform {

// The usage-report service: each event is kept as one JSON line in a file of the application group's
// container, {"time": ISO 8601 UTC with milliseconds, "event": name, "properties": {text: text}}, and nothing
// is sent anywhere. The file keeps the newest events: once it grows past the size limit, the oldest lines
// are dropped until it holds at most half the limit.
//
// Whether an event may be recorded is the caller's decision. Safe from any thread and from several processes
// (the application and the extension): each write holds an flock on a sibling ".lock" file.
class UsageReporter {
public:
    static constexpr std::uint64_t kDefaultMaximumFileSize = 4 * 1024 * 1024;

    // "Reports/usage-events.jsonl" in the container of the application group (folder 0700, file 0600); a
    // process without the container gets a reporter that drops every event.
    static std::shared_ptr<UsageReporter> shared();

    // A reporter writing to file (its folder is made 0700 when missing); none drops every event.
    explicit UsageReporter(std::optional<std::filesystem::path> file,
                           std::uint64_t maximumFileSize = kDefaultMaximumFileSize,
                           const Clock& clock = Clock::system());

    const std::optional<std::filesystem::path>& file() const { return file_; }

    // Records one event; a failure to write is reported to the system log and the event dropped.
    void trackEvent(const std::string& eventName, const std::map<std::string, std::string>& properties);

    // A fact about the installation that every later event of this process carries under "userProperties"
    // (the member is left out while there is none). Setting a name again replaces its value.
    void setUserProperty(const std::string& name, const std::string& value);
    std::map<std::string, std::string> userProperties() const;

private:
    void append(const std::string& line);
    // Keeps the newest whole lines that fit in half the limit; the caller holds the file lock.
    void trim() const;

    const std::optional<std::filesystem::path> file_;
    const std::uint64_t maximumFileSize_;
    const Clock& clock_;
    std::mutex mutex_;  // one writer per process at a time; the flock orders the processes
    mutable std::mutex userPropertiesMutex_;
    std::map<std::string, std::string> userProperties_;  // guarded by userPropertiesMutex_
};

}  // namespace platform
