#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "VelkLogger/VelkLoggerDestinationBase.h"

namespace quarnel {

// A log destination that turns each entry into a usage event named after the entry's event name: type
// "error" for entries at the error level, "event" for the rest; the entry's properties when all of them are
// text, else none. Message, file, line and function are not sent.
//
// Each destination has a collector of its own (not the shared one), so unless its owner turns reporting on,
// only the managed preference lets its events through.
class VelkMetricsLogger : public velk::logger::VelkLoggerDestinationBase {
public:
    VelkMetricsLogger(std::string identifier, const velk::logger::VelkLoggerLogLevel& level,
                      const std::optional<velk::logger::LogProperties>& defaultProperties);
    VelkMetricsLogger(std::string identifier, const velk::logger::VelkLoggerLogLevel& level,
                      const std::optional<velk::logger::LogProperties>& defaultProperties,
                      std::unique_ptr<MetricsCollector> metricsCollector);

    MetricsCollector& metricsCollector() const { return *metricsCollector_; }

    void log(const velk::logger::VelkLoggerLogLevel& level, const std::string& eventName,
             const std::optional<std::string>& message, const std::optional<velk::logger::LogProperties>& properties,
             const std::string& file, std::int64_t line, const std::string& funcName) override;

private:
    const std::unique_ptr<MetricsCollector> metricsCollector_;
};

}  // namespace quarnel
