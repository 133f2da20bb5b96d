#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::logger {

// What the facade needs of a destination: a fixed identifier, a level that decides which events it
// admits, default properties for events logged without any, and the two ways of writing.
class VelkLoggerDestinationProtocol {
public:
    virtual ~VelkLoggerDestinationProtocol() = default;

    virtual std::string identifier() const = 0;
    virtual VelkLoggerLogLevel level() const = 0;
    virtual void setLevel(const VelkLoggerLogLevel& level) = 0;
    virtual LogProperties defaultProperties() const = 0;

    virtual void log(const VelkLoggerLogLevel& level, const std::string& eventName,
                     const std::optional<std::string>& message, const std::optional<LogProperties>& properties,
                     const std::string& file, std::int64_t line, const std::string& funcName) = 0;
    virtual void logError(const platform::Error& error, const std::string& file, std::int64_t line,
                          const std::string& funcName) = 0;
    // An event from the facade with its texts borrowed; no properties: the defaults. By default the texts and the
    // defaults are copied into log(); a destination whose line is made from the texts alone overrides it.
    virtual void logEvent(const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                          const std::optional<LogProperties>& properties) {
        const auto write = [&](const std::optional<LogProperties>& chosen) {
            log(level, std::string(texts.eventName),
                texts.message ? std::optional<std::string>(std::in_place, *texts.message) : std::nullopt, chosen,
                std::string(texts.file), texts.line, std::string(texts.funcName));
        };
        if (properties) {
            write(properties);
        } else {
            write(defaultProperties());
        }
    }

    // Merges `properties` into the defaults (a given value wins).
    virtual void addDefaultProperties(const LogProperties& properties) = 0;
    virtual void removeDefaultProperties(const std::string& key) = 0;
};

}  // namespace velk::logger
