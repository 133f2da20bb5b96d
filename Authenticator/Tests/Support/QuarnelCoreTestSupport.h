#pragma once
// Test support shared by the application-services suites: managed preferences written by Python's plistlib,
// and a recording logger that a test can wait on.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "Platform/UserDefaults.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel::testing {

// Writes the administrator's managed preferences of the standard domain (a JSON object, see write_plist.py)
// into the managed folder with Python's plistlib. Managed files count only in a folder and as a file that no one
// else may write.
inline void writeManagedPreferences(const std::filesystem::path& folder, const std::string& json,
                                    const std::string& form = "xml") {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const auto file = folder / (platform::UserDefaults::standardDomainName() + ".plist");
    const auto result = quarnel::testsupport::runCommand(
        {VELK_PYTHON, std::string(VELK_SOURCE_DIR) + "/Authenticator/Tests/Support/write_plist.py", file.string(), json,
         form},
        quarnel::testsupport::ErrorOutput::merge);
    ASSERT_TRUE(result.succeeded()) << result.output;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

// Waits, ten seconds at most, until the standard defaults hold value under key: for a write made off the calling
// thread. False when it never came.
inline bool standardDefaultsCome(const std::string& key, const platform::Value& value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (platform::UserDefaults::standard()->objectForKey(key) != value) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A loopback port nothing listens on at this moment (the system's choice for a socket bound to port 0).
inline std::uint16_t freeLoopbackPort() {
    return static_cast<std::uint16_t>(testsupport::unusedLoopbackPort());
}

// Records like RecordingLogger and lets a test wait, bounded, for an entry that completions log later.
class WaitingLogger : public velk::logger::testing::RecordingLogger {
public:
    void log(const velk::logger::VelkLoggerLogLevel& level, const std::string& eventName,
             const std::optional<std::string>& message, const std::optional<velk::logger::LogProperties>& properties,
             const std::string& file, std::int64_t line, const std::string& funcName) override {
        RecordingLogger::log(level, eventName, message, properties, file, line, funcName);
        std::lock_guard guard(mutex_);
        changed_.notify_all();
    }

    // True once an entry with this event name and a message containing text has arrived.
    bool waitFor(const std::string& eventName, const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return containsAtAnyLevel(eventName, text); });
    }

private:
    bool containsAtAnyLevel(const std::string& eventName, const std::string& text) const {
        for (const auto& entry : entries()) {
            if (entry.eventName == eventName && entry.message && entry.message->find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
};

// Keeps the events it is given.
class RecordingMetrics : public MetricsCollectorProtocol {
public:
    struct Event {
        std::string name;
        std::string type;
        EventProperties properties;
        EventProperties contextProperties;
    };

    EventProperties defaultProperties() const override { return {}; }
    void setDefaultProperties(EventProperties) override {}
    bool metricsReportingEnabled() const override { return reporting_; }
    void setMetricsReportingEnabled(bool enabled) override { reporting_ = enabled; }
    std::string traceID() const override { return {}; }
    void setTraceID(std::string) override {}
    void trackEvent(const std::string& eventName, const std::string& type, const EventProperties& properties,
                    const Context* context) override {
        std::lock_guard guard(mutex_);
        events_.push_back({eventName, type, properties, context ? context->eventProperties() : EventProperties{}});
    }
    std::vector<Event> events() const {
        std::lock_guard guard(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::atomic<bool> reporting_{true};
};

}  // namespace quarnel::testing
