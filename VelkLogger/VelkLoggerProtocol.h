#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.h"
#include "Platform/Value.h"
#include "VelkLogger/VelkLoggerLogLevel.h"

namespace velk::logger {

// Structured extras of an event.
using LogProperties = std::map<std::string, platform::Value>;

class VelkLoggerDestinationProtocol;

// An event's texts as its call site holds them, borrowed for the length of one call: the VELK_LOG_* macros pass
// their literals and the caller's strings without copying them.
struct LogEventTexts {
    std::string_view eventName;
    std::optional<std::string_view> message;
    std::string_view file;
    std::int64_t line = 0;
    std::string_view funcName;
};

// The message argument of the VELK_LOG_* macros as a borrowed text: a text of any kind, or std::nullopt.
inline std::optional<std::string_view> borrowedMessage(std::nullopt_t) { return std::nullopt; }
inline std::optional<std::string_view> borrowedMessage(const char* text) { return std::string_view(text); }
inline std::optional<std::string_view> borrowedMessage(std::string_view text) { return text; }
inline std::optional<std::string_view> borrowedMessage(const std::string& text) { return std::string_view(text); }
inline std::optional<std::string_view> borrowedMessage(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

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

    // The same event with its texts borrowed, as the VELK_LOG_* macros write it. By default the texts are copied
    // into log(); the facade overrides it so that no destination that leaves them as they are copies them.
    virtual void logEvent(const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                          const std::optional<LogProperties>& properties);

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

inline void VelkLoggerProtocol::logEvent(const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                                         const std::optional<LogProperties>& properties) {
    log(level, std::string(texts.eventName),
        texts.message ? std::optional<std::string>(std::in_place, *texts.message) : std::nullopt, properties,
        std::string(texts.file), texts.line, std::string(texts.funcName));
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
#define VELK_LOG_AT_LEVEL_(shorthand, pointer, eventName, message, ...)                                        \
    do {                                                                                                       \
        if (auto&& velkCallSiteLogger_ = (pointer)) {                                                          \
            velkCallSiteLogger_->logEvent(                                                                     \
                ::velk::logger::VelkLoggerLogLevel::shorthand,                                                 \
                ::velk::logger::LogEventTexts{(eventName), ::velk::logger::borrowedMessage(message), __FILE__, \
                                              __LINE__, __func__},                                             \
                __VA_ARGS__);                                                                                  \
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
