/*
 * Forwards log entries to a metrics collector as usage events. The base class takes the
 * identifier, the level and the default properties; log works from the entry's own level, name and
 * properties, filters the properties through textProperties, and hands the result to the collector
 * with no context.
 */
#include "Authenticator/Manager/Metrics/VelkMetricsLogger.h"

#include <utility>

namespace quarnel {

using velk::logger::LogProperties;
using velk::logger::VelkLoggerLogLevel;

namespace {

// The entry's properties when every value is text; otherwise none at all.
EventProperties textProperties(const std::optional<LogProperties>& properties) {
    EventProperties texts;
    if (!properties) {
        return texts;
    }
    for (const auto& [key, value] : *properties) {
        const auto* text = value.ifString();
        // One value that is not text drops the whole set, texts already copied included: {a: "x",
        // b: 3} gives an empty result, not {a: "x"}.
        if (text == nullptr) {
            return {};
        }
        texts[key] = *text;
    }
    return texts;
}

}  // namespace

VelkMetricsLogger::VelkMetricsLogger(std::string identifier, const VelkLoggerLogLevel& level,
                                     const std::optional<LogProperties>& defaultProperties)
    : VelkMetricsLogger(std::move(identifier), level, defaultProperties, std::make_unique<MetricsCollector>()) {}

// Takes over the collector, which must not be null: log and the metricsCollector accessor
// dereference it unchecked.
VelkMetricsLogger::VelkMetricsLogger(std::string identifier, const VelkLoggerLogLevel& level,
                                     const std::optional<LogProperties>& defaultProperties,
                                     std::unique_ptr<MetricsCollector> metricsCollector)
    : VelkLoggerDestinationBase(std::move(identifier), level, defaultProperties),
      metricsCollector_(std::move(metricsCollector)) {}

void VelkMetricsLogger::log(const VelkLoggerLogLevel& level, const std::string& eventName,
                            const std::optional<std::string>&, const std::optional<LogProperties>& properties,
                            const std::string&, std::int64_t, const std::string&) {
    const std::string type = level == VelkLoggerLogLevel::error ? "error" : "event";
    metricsCollector_->trackEvent(eventName, type, textProperties(properties), nullptr);
}

}  // namespace quarnel
