#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VelkLogger/ReadWriteLock.h"
#include "VelkLogger/VelkLoggerDestinationProtocol.h"

namespace velk::logger {

// What every destination shares: identifier, level, default properties (with their text kept ready for
// lines), the conversion of an error object into an event, and the one-line text form of an event.
//
// The base class writes nothing: a writing destination overrides log(). Level and default properties
// may be read and changed from any thread.
class VelkLoggerDestinationBase : public VelkLoggerDestinationProtocol {
public:
    // An absent map gives the empty map.
    VelkLoggerDestinationBase(std::string identifier, const VelkLoggerLogLevel& level,
                              const std::optional<LogProperties>& defaultProperties);

    std::string identifier() const override { return identifier_; }

    VelkLoggerLogLevel level() const override;
    void setLevel(const VelkLoggerLogLevel& level) override;

    LogProperties defaultProperties() const override;
    // Replaces the whole map.
    void setDefaultProperties(const LogProperties& properties);
    // "key: value" pairs sorted by key, joined with "; ".
    std::string defaultPropertiesDescription() const;

    // Drops the event; writing destinations override this.
    void log(const VelkLoggerLogLevel& level, const std::string& eventName, const std::optional<std::string>& message,
             const std::optional<LogProperties>& properties, const std::string& file, std::int64_t line,
             const std::string& funcName) override;

    virtual bool logsCanBePurged() const { return false; }
    virtual void purgeLogs() {}

    // Becomes an event at `error` named "<domain>, <code>", with the error's description as message and
    // its user info as properties, passed to this destination's own log().
    void logError(const platform::Error& error, const std::string& file, std::int64_t line,
                  const std::string& funcName) override;

    // The line of an event (its properties are not part of it). Control characters in the inserted texts
    // are escaped, so outside text can neither break the line nor forge another one.
    std::string formatMessage(const VelkLoggerLogLevel& level, const LogEventTexts& texts) const;
    std::string formatMessage(const VelkLoggerLogLevel& level, std::string_view eventName,
                              std::optional<std::string_view> message, std::string_view file, std::int64_t line,
                              std::string_view funcName) const {
        return formatMessage(level, LogEventTexts{eventName, message, file, line, funcName});
    }

    // The line of the event as formatMessage() makes it, valid until this thread makes another line. While the
    // facade hands the event to its destinations (SharedEventLine), the line is made once and taken by every
    // destination whose default properties read the same; otherwise it is made into `scratch`.
    std::string_view eventLine(const VelkLoggerLogLevel& level, const LogEventTexts& texts, std::string& scratch) const;

    void addDefaultProperties(const LogProperties& properties) override;
    void removeDefaultProperties(const std::string& key) override;

    // The text form of a property map, as defaultPropertiesDescription() gives it.
    static std::string describeProperties(const LogProperties& properties);
    // The icon that starts the line of an event at `level`; empty for levels without one.
    static std::string_view icon(const VelkLoggerLogLevel& level);

private:
    std::shared_ptr<const std::string> defaultPropertiesText() const;
    // Appends the line of the event with the default properties `properties` to `text`.
    static void appendLine(std::string& text, const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                           const std::string& properties);
    // Stores the map and its text; the caller holds the write lock.
    void storeDefaultProperties(LogProperties properties);

    const std::string identifier_;
    // Read for every event, so without a lock.
    std::atomic<std::int64_t> level_;
    mutable ReadWriteLock lock_;
    LogProperties defaultProperties_;
    // Shared so that making a line copies a pointer, not the text, under the lock.
    std::shared_ptr<const std::string> defaultPropertiesDescription_;
};

// The line of one event the facade is handing to its destinations on the calling thread, made by the first destination
// that asks for it (VelkLoggerDestinationBase::eventLine) and taken as it is by the others, so that an event written
// to the console and to the file is formatted once. The outermost event of a thread makes its line in a buffer the
// thread keeps, so that a line allocates nothing; an event logged from inside a destination uses one of its own.
class SharedEventLine {
public:
    SharedEventLine(const VelkLoggerLogLevel& level, const LogEventTexts& texts);
    ~SharedEventLine();
    SharedEventLine(const SharedEventLine&) = delete;
    SharedEventLine& operator=(const SharedEventLine&) = delete;

private:
    friend class VelkLoggerDestinationBase;
    // A longer buffer is not kept for the thread's next event.
    static constexpr std::size_t kKeptCapacity = 4096;

    const std::int64_t level_;
    const LogEventTexts& texts_;
    // The default properties the line was made with; empty until a destination made it.
    std::shared_ptr<const std::string> properties_;
    std::string own_;
    std::string* text_;
    bool usesThreadBuffer_ = false;
    SharedEventLine* const previous_;
};

// Appends `text` to `line`, writing CR, LF and TAB as \r, \n and \t, and the other C0 controls, DEL, the C1
// controls (U+0080-U+009F) and the line and paragraph separators (U+2028, U+2029) as \uXXXX. Every other
// byte, quotes, backslashes and malformed UTF-8 included, goes in unchanged.
void appendEscapingControlCharacters(std::string& line, std::string_view text);

}  // namespace velk::logger
