#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/Value.h"
#include "VelkLogger/VelkLoggerLogLevel.h"

namespace velk::logger {

// Structured extras of an event.
using LogProperties = std::map<std::string, platform::Value>;

class VelkLoggerDestinationProtocol;

// What every logger offers. Callers usually go through the VELK_LOG_* macros below, which supply the
// source file, line and function.
class VelkLoggerProtocol {
public:
    virtual ~VelkLoggerProtocol() = default;

    // Writes one event. Every shorthand below ends here, so an implementation (or a test double)
    // sees each event as exactly one call of this function.
    virtual void log(const VelkLoggerLogLevel& level, const std::string& eventName,
                     const std::optional<std::string>& message, const std::optional<LogProperties>& properties,
                     const std::string& file, std::int64_t line, const std::string& funcName) = 0;

    // Writes one error object. By default it becomes an event at `error` named "<domain>, <code>",
    // whose message is the error's description and whose properties are its user info.
    virtual void logError(const platform::Error& error, const std::string& file, std::int64_t line,
                          const std::string& funcName);

    // Destination management. A logger without destinations (a test double) has nothing to manage, so
    // the defaults do nothing; the facade overrides them.
    virtual void setLogLevel(const VelkLoggerLogLevel& level, const std::vector<std::string>& identifiers);
    virtual void addDefaultProperties(const LogProperties& properties,
                                      const std::optional<std::vector<std::string>>& identifiers);
    virtual void removeDefaultProperties(const std::string& key,
                                         const std::optional<std::vector<std::string>>& identifiers);
    virtual void addDestination(const std::shared_ptr<VelkLoggerDestinationProtocol>& destination);
    virtual void removeDestination(const std::string& identifier);

    // Shorthands: the named level, everything else passed on unchanged.
    void debug(const std::string& eventName, const std::optional<std::string>& message,
               const std::optional<LogProperties>& properties, const std::string& file, std::int64_t line,
               const std::string& funcName) {
        log(VelkLoggerLogLevel::debug, eventName, message, properties, file, line, funcName);
    }
    void info(const std::string& eventName, const std::optional<std::string>& message,
              const std::optional<LogProperties>& properties, const std::string& file, std::int64_t line,
              const std::string& funcName) {
        log(VelkLoggerLogLevel::info, eventName, message, properties, file, line, funcName);
    }
    void warning(const std::string& eventName, const std::optional<std::string>& message,
                 const std::optional<LogProperties>& properties, const std::string& file, std::int64_t line,
                 const std::string& funcName) {
        log(VelkLoggerLogLevel::warning, eventName, message, properties, file, line, funcName);
    }
    void uiEvent(const std::string& eventName, const std::optional<std::string>& message,
                 const std::optional<LogProperties>& properties, const std::string& file, std::int64_t line,
                 const std::string& funcName) {
        log(VelkLoggerLogLevel::uiEvent, eventName, message, properties, file, line, funcName);
    }
    void error(const std::string& eventName, const std::optional<std::string>& message,
               const std::optional<LogProperties>& properties, const std::string& file, std::int64_t line,
               const std::string& funcName) {
        log(VelkLoggerLogLevel::error, eventName, message, properties, file, line, funcName);
    }
};

// The event name an error object is logged under: "<domain>, <code>".
inline std::string errorEventName(const platform::Error& error) {
    return error.domain() + ", " + std::to_string(error.code());
}

inline void VelkLoggerProtocol::logError(const platform::Error& error, const std::string& file, std::int64_t line,
                                         const std::string& funcName) {
    log(VelkLoggerLogLevel::error, errorEventName(error), error.description(), LogProperties(error.userInfo()), file,
        line, funcName);
}

inline void VelkLoggerProtocol::setLogLevel(const VelkLoggerLogLevel&, const std::vector<std::string>&) {}
inline void VelkLoggerProtocol::addDefaultProperties(const LogProperties&,
                                                     const std::optional<std::vector<std::string>>&) {}
inline void VelkLoggerProtocol::removeDefaultProperties(const std::string&,
                                                        const std::optional<std::vector<std::string>>&) {}
inline void VelkLoggerProtocol::addDestination(const std::shared_ptr<VelkLoggerDestinationProtocol>&) {}
inline void VelkLoggerProtocol::removeDestination(const std::string&) {}

}  // namespace velk::logger

// Call-site macros. `logger` is anything pointer-like (std::shared_ptr, raw pointer); a null logger
// logs nothing. `message` is a text or std::nullopt; the properties of the _PROPS forms are a
// velk::logger::LogProperties (or std::nullopt for the destinations' defaults).
#define VELK_LOG_AT_LEVEL_(shorthand, logger, eventName, message, ...)                                         \
    do {                                                                                                       \
        if (auto&& velkCallSiteLogger_ = (logger)) {                                                           \
            velkCallSiteLogger_->shorthand((eventName), (message), __VA_ARGS__, __FILE__, __LINE__, __func__); \
        }                                                                                                      \
    } while (false)

#define VELK_LOG_DEBUG(logger, eventName, message) VELK_LOG_AT_LEVEL_(debug, logger, eventName, message, std::nullopt)
#define VELK_LOG_INFO(logger, eventName, message) VELK_LOG_AT_LEVEL_(info, logger, eventName, message, std::nullopt)
#define VELK_LOG_WARNING(logger, eventName, message) \
    VELK_LOG_AT_LEVEL_(warning, logger, eventName, message, std::nullopt)
#define VELK_LOG_UI_EVENT(logger, eventName, message) \
    VELK_LOG_AT_LEVEL_(uiEvent, logger, eventName, message, std::nullopt)
#define VELK_LOG_ERROR(logger, eventName, message) VELK_LOG_AT_LEVEL_(error, logger, eventName, message, std::nullopt)

// The properties argument may contain commas (a braced map), hence the variadic tail.
#define VELK_LOG_DEBUG_PROPS(logger, eventName, message, ...) \
    VELK_LOG_AT_LEVEL_(debug, logger, eventName, message, __VA_ARGS__)
#define VELK_LOG_INFO_PROPS(logger, eventName, message, ...) \
    VELK_LOG_AT_LEVEL_(info, logger, eventName, message, __VA_ARGS__)
#define VELK_LOG_WARNING_PROPS(logger, eventName, message, ...) \
    VELK_LOG_AT_LEVEL_(warning, logger, eventName, message, __VA_ARGS__)
#define VELK_LOG_UI_EVENT_PROPS(logger, eventName, message, ...) \
    VELK_LOG_AT_LEVEL_(uiEvent, logger, eventName, message, __VA_ARGS__)
#define VELK_LOG_ERROR_PROPS(logger, eventName, message, ...) \
    VELK_LOG_AT_LEVEL_(error, logger, eventName, message, __VA_ARGS__)

#define VELK_LOG_ERROR_OBJECT(logger, error)                                      \
    do {                                                                          \
        if (auto&& velkCallSiteLogger_ = (logger)) {                              \
            velkCallSiteLogger_->logError((error), __FILE__, __LINE__, __func__); \
        }                                                                         \
    } while (false)
