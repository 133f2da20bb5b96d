#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/UsageEventName.h"
#include "Platform/UsageReporter.h"
#include "Platform/UserDefaults.h"

namespace quarnel {

// Answers the machine's model name, or none when it cannot be read.
using ModelProvider = std::function<std::optional<std::string>()>;

// What every usage event says about the machine; "n/a" where a fact cannot be read.
struct MachineDescription {
    std::string osVersion;
    std::string language;
    std::string model;

    // The distribution's release ("12.8.0"), the language of the locale environment, the model from the
    // provider (by default the DMI product name of platform::DeviceInfo).
    static MachineDescription current(const ModelProvider& model);
    static MachineDescription current();
};

// The language code of the messages locale: the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty, up to its "_", "." or "@" ("de_CH.UTF-8" gives "de"). "C", "POSIX" or none give "n/a".
std::string localeLanguageCode();

// The usage-event sender as the services hold it.
class MetricsCollectorProtocol {
public:
    virtual ~MetricsCollectorProtocol() = default;

    virtual EventProperties defaultProperties() const = 0;
    virtual void setDefaultProperties(EventProperties properties) = 0;
    virtual bool metricsReportingEnabled() const = 0;
    virtual void setMetricsReportingEnabled(bool enabled) = 0;
    virtual std::string traceID() const = 0;
    virtual void setTraceID(std::string traceID) = 0;

    // eventName is a raw text of UsageEventName; context may be null.
    virtual void trackEvent(const std::string& eventName, const std::string& type, const EventProperties& properties,
                            const Context* context) = 0;

    void trackEvent(UsageEventName eventName, const std::string& type, const EventProperties& properties,
                    const Context* context) {
        trackEvent(rawValue(eventName), type, properties, context);
    }
};

// Sends usage events to the usage-report service when reporting is allowed: the managed preference
// "Quarnel.ReportDiagnostics" decides when the user defaults hold it, otherwise the user's setting
// (metricsReportingEnabled) does. Every event carries the default properties, then the caller's, then the
// context's, later ones replacing earlier ones.
//
// Safe from any thread: the launch sets the fields while events are tracked elsewhere.
class MetricsCollector : public MetricsCollectorProtocol {
public:
    static constexpr const char* kReportDiagnosticsKey = "Quarnel.ReportDiagnostics";

    // The process's collector, made once on first use over the shared usage reporter and the standard defaults.
    static const std::shared_ptr<MetricsCollector>& shared();

    // Over the shared usage reporter, the standard user defaults and this machine.
    MetricsCollector();
    MetricsCollector(std::shared_ptr<platform::UsageReporter> usageReporter,
                     std::shared_ptr<platform::UserDefaults> userDefaults, const MachineDescription& machine);

    EventProperties defaultProperties() const override;
    void setDefaultProperties(EventProperties properties) override;
    bool metricsReportingEnabled() const override;
    void setMetricsReportingEnabled(bool enabled) override;
    std::string traceID() const override;
    void setTraceID(std::string traceID) override;

    using MetricsCollectorProtocol::trackEvent;
    void trackEvent(const std::string& eventName, const std::string& type, const EventProperties& properties,
                    const Context* context) override;

private:
    bool reportingAllowed() const;

    const std::shared_ptr<platform::UsageReporter> usageReporter_;
    const std::shared_ptr<platform::UserDefaults> userDefaults_;
    mutable std::mutex mutex_;  // guards the three fields below
    EventProperties defaultProperties_;
    bool metricsReportingEnabled_ = false;
    std::string traceID_;
};

}  // namespace quarnel
