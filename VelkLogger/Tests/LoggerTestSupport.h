#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.h"
#include "VelkLogger/VelkLoggerDestinationBase.h"

namespace velk::logger::testsupport {

// A clock the test moves by hand.
class ManualClock : public platform::Clock {
public:
    explicit ManualClock(platform::Date start) : now_(start) {}
    platform::Date now() const override {
        std::lock_guard<std::mutex> hold(mutex_);
        return now_;
    }
    std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
    void advance(double seconds) {
        std::lock_guard<std::mutex> hold(mutex_);
        now_ = now_.addingTimeInterval(seconds);
    }

private:
    mutable std::mutex mutex_;
    platform::Date now_;
};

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
        auto formatted = formatMessage(level, eventName, message, file, line, funcName);
        std::lock_guard<std::mutex> hold(mutex_);
        events_.push_back(Event{level, eventName, message, properties, file, line, funcName, std::move(formatted)});
    }

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// A fresh folder under the test's temporary directory, removed afterwards.
class TemporaryFolder {
public:
    TemporaryFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/velklogger-XXXXXX";
        path_ = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) previous_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (previous_) {
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace velk::logger::testsupport
