/*
 * Builds usage events and sends them when reporting is allowed. The machine's facts are read once,
 * when the collector is made, and become default properties; trackEvent() copies these, lays the
 * caller's and the context's properties over them and hands the result to the usage reporter. One
 * mutex guards the changeable fields, and each accessor takes it only for its own read or write.
 */
#include "Authenticator/Manager/Metrics/MetricsCollector.h"

#include <cstdlib>
#include <utility>

#include "Authenticator/Utils/AppMetadata.h"
#include "Platform/DeviceInfo.h"
#include "Platform/ProcessInfo.h"
#include "Platform/NeverDestroyed.h"

namespace quarnel {

namespace {

constexpr const char* kNotAvailable = "n/a";

// The machine's DMI product name.
std::optional<std::string> dmiProductName() {
    return platform::DeviceInfo().productName();
}

}  // namespace

// The first variable with a value decides, even when it names no language: LC_ALL "C" with LANG
// "de_CH.UTF-8" gives "n/a", not "de".
std::string localeLanguageCode() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        const std::string locale(value);
        // With no separator find_first_of gives npos and the whole text is kept, so "de" stays
        // "de". Cutting before the comparison also lets "C.UTF-8" count as "C".
        const std::string language = locale.substr(0, locale.find_first_of("_.@"));
        if (language.empty() || language == "C" || language == "POSIX") {
            return kNotAvailable;
        }
        return language;
    }
    return kNotAvailable;
}

MachineDescription MachineDescription::current(const ModelProvider& model) {
    const auto release = platform::ProcessInfo::operatingSystemVersion();
    // An empty provider, a provider without an answer and an empty name all end as "n/a".
    const auto modelName = model ? model() : std::nullopt;
    return {release ? release->string() : kNotAvailable, localeLanguageCode(),
            modelName && !modelName->empty() ? *modelName : kNotAvailable};
}

MachineDescription MachineDescription::current() {
    return current(dmiProductName);
}

const std::shared_ptr<MetricsCollector>& MetricsCollector::shared() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const auto& collector = platform::neverDestroyed(std::make_shared<MetricsCollector>());
    return collector;
}

MetricsCollector::MetricsCollector()
    : MetricsCollector(platform::UsageReporter::shared(), platform::UserDefaults::standard(),
                       MachineDescription::current()) {}

MetricsCollector::MetricsCollector(std::shared_ptr<platform::UsageReporter> usageReporter,
                                   std::shared_ptr<platform::UserDefaults> userDefaults,
                                   const MachineDescription& machine)
    : usageReporter_(std::move(usageReporter)),
      userDefaults_(std::move(userDefaults)),
      defaultProperties_{{"type", "event"},
                         {"version", AppMetadata::version()},
                         {"osVersion", machine.osVersion},
                         {"language", machine.language},
                         {"model", machine.model},
                         {"traceId", ""}} {}

// Returns a copy made under the lock, so trackEvent() can change its event without touching the
// shared defaults.
EventProperties MetricsCollector::defaultProperties() const {
    std::lock_guard guard(mutex_);
    return defaultProperties_;
}

// Replaces the whole map and merges nothing: a caller who wants to add one key must start from
// defaultProperties(), or "version", "osVersion" and the others are lost.
void MetricsCollector::setDefaultProperties(EventProperties properties) {
    std::lock_guard guard(mutex_);
    defaultProperties_ = std::move(properties);
}

bool MetricsCollector::metricsReportingEnabled() const {
    std::lock_guard guard(mutex_);
    return metricsReportingEnabled_;
}

void MetricsCollector::setMetricsReportingEnabled(bool enabled) {
    std::lock_guard guard(mutex_);
    metricsReportingEnabled_ = enabled;
}

std::string MetricsCollector::traceID() const {
    std::lock_guard guard(mutex_);
    return traceID_;
}

void MetricsCollector::setTraceID(std::string traceID) {
    std::lock_guard guard(mutex_);
    traceID_ = std::move(traceID);
}

void MetricsCollector::trackEvent(const std::string& eventName, const std::string& type,
                                  const EventProperties& properties, const Context* context) {
    auto event = defaultProperties();
    // Set before the caller's properties are applied, so a "type" key among those, or in the
    // context's, replaces this argument.
    event["type"] = type;
    for (const auto& [key, value] : properties) {
        event[key] = value;
    }
    if (context != nullptr) {
        // The context returns its properties by value, so their texts can be moved out without
        // changing the context.
        for (auto& [key, value] : context->eventProperties()) {
            event[key] = std::move(value);
        }
    }
    // An event that is not allowed is dropped without notice to the caller. No lock is held during
    // the send.
    if (reportingAllowed() && usageReporter_) {
        usageReporter_->trackEvent(eventName, event);
    }
}

bool MetricsCollector::reportingAllowed() const {
    // An administrator's choice wins over the user's.
    if (userDefaults_ && userDefaults_->hasValue(kReportDiagnosticsKey)) {
        return userDefaults_->boolForKey(kReportDiagnosticsKey);
    }
    // Goes through the locking accessor, so this method must not be called with mutex_ held:
    // std::mutex cannot be locked twice by one thread.
    return metricsReportingEnabled();
}

}  // namespace quarnel
