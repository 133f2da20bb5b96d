#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VelkLogger/ReadWriteLock.h"
#include "VelkLogger/VelkLoggerDestinationProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::logger {

// The logging facade: a table of destinations keyed by identifier. Each event goes to every destination
// whose level admits it; the facade itself writes nothing.
//
// Every operation runs on the calling thread. The lock guards only the table and is never held while a
// destination is called, so a destination may call back into the facade.
class VelkLogger : public VelkLoggerProtocol {
public:
    using DestinationTable = std::map<std::string, std::shared_ptr<VelkLoggerDestinationProtocol>>;

    // A facade with no destinations: it accepts every call and writes nothing.
    VelkLogger();
    // Destinations sharing an identifier: the later one wins.
    explicit VelkLogger(const std::vector<std::shared_ptr<VelkLoggerDestinationProtocol>>& destinations);

    // A copy of the table.
    DestinationTable destinations() const;

    void log(const VelkLoggerLogLevel& level, const std::string& eventName, const std::optional<std::string>& message,
             const std::optional<LogProperties>& properties, const std::string& file, std::int64_t line,
             const std::string& funcName) override;
    void logEvent(const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                  const std::optional<LogProperties>& properties) override;
    void logError(const platform::Error& error, const std::string& file, std::int64_t line,
                  const std::string& funcName) override;

    // Unknown identifiers are skipped.
    void setLogLevel(const VelkLoggerLogLevel& level, const std::vector<std::string>& identifiers) override;
    // identifiers absent: every destination; an empty list: none.
    void addDefaultProperties(const LogProperties& properties,
                              const std::optional<std::vector<std::string>>& identifiers) override;
    void removeDefaultProperties(const std::string& key,
                                 const std::optional<std::vector<std::string>>& identifiers) override;
    // Ignored when the identifier is already in use: the registered destination stays.
    void addDestination(const std::shared_ptr<VelkLoggerDestinationProtocol>& destination) override;
    void removeDestination(const std::string& identifier) override;

    // An event at `eventLevel` reaches a destination at `destinationLevel` when every bit of the event's
    // level is set in the destination's.
    static bool admits(const VelkLoggerLogLevel& destinationLevel, const VelkLoggerLogLevel& eventLevel) {
        return destinationLevel.contains(eventLevel);
    }

private:
    // Readers take the snapshot pointer under the read lock; writers publish a new table under the write
    // lock. Taking a copy of the table therefore costs one reference count, however large it is.
    std::shared_ptr<const DestinationTable> snapshot() const;
    std::vector<std::shared_ptr<VelkLoggerDestinationProtocol>> chosen(
        const std::optional<std::vector<std::string>>& identifiers) const;

    mutable ReadWriteLock destinationsLock_;
    std::shared_ptr<const DestinationTable> loggingDestinations_;
};

}  // namespace velk::logger
