/*
 * Hands each event to the destinations whose level admits it, using an immutable table that is
 * replaced as a whole on every change. Logging and property calls take the current table under a
 * short read lock and then work on it with no lock held. Adding or removing a destination copies
 * the table, edits the copy and publishes it under the write lock. A call already under way keeps
 * its old table, so a destination removed meanwhile stays alive and may still receive that event.
 */
#include "VelkLogger/VelkLogger.h"

#include <algorithm>
#include <utility>

#include "VelkLogger/VelkLoggerDestinationBase.h"

namespace velk::logger {

VelkLogger::VelkLogger() : VelkLogger(std::vector<std::shared_ptr<VelkLoggerDestinationProtocol>>{}) {}

VelkLogger::VelkLogger(const std::vector<std::shared_ptr<VelkLoggerDestinationProtocol>>& destinations) {
    auto table = std::make_shared<DestinationTable>();
    for (const auto& destination : destinations) {
        // Assigning through the index replaces an earlier entry with the same identifier, and null
        // pointers are skipped, so the table holds no null that later calls would have to check
        // for.
        if (destination) (*table)[destination->identifier()] = destination;
    }
    loggingDestinations_ = std::move(table);
}

std::shared_ptr<const VelkLogger::DestinationTable> VelkLogger::snapshot() const {
    ReadLockGuard guard(destinationsLock_);
    return loggingDestinations_;
}

VelkLogger::DestinationTable VelkLogger::destinations() const {
    return *snapshot();
}

void VelkLogger::log(const VelkLoggerLogLevel& level, const std::string& eventName,
                     const std::optional<std::string>& message, const std::optional<LogProperties>& properties,
                     const std::string& file, std::int64_t line, const std::string& funcName) {
    logEvent(level, LogEventTexts{eventName, borrowedMessage(message), file, line, funcName}, properties);
}

void VelkLogger::logEvent(const VelkLoggerLogLevel& level, const LogEventTexts& texts,
                          const std::optional<LogProperties>& properties) {
    const auto table = snapshot();
    // The destinations that make their line from the texts make it once between them.
    const SharedEventLine line(level, texts);
    for (const auto& [identifier, destination] : *table) {
        // The level is read anew for each event. A uiEvent (24) passes a destination at warning
        // (28) but not one at error (16), which lacks bit 8.
        if (admits(destination->level(), level)) destination->logEvent(level, texts, properties);
    }
}

void VelkLogger::logError(const platform::Error& error, const std::string& file, std::int64_t line,
                          const std::string& funcName) {
    const auto table = snapshot();
    for (const auto& [identifier, destination] : *table) {
        if (admits(destination->level(), VelkLoggerLogLevel::error)) {
            destination->logError(error, file, line, funcName);
        }
    }
}

void VelkLogger::setLogLevel(const VelkLoggerLogLevel& level, const std::vector<std::string>& identifiers) {
    for (const auto& identifier : identifiers) {
        // Taken again for each identifier, so a table change made during the call is seen by the
        // identifiers that follow.
        const auto table = snapshot();
        const auto found = table->find(identifier);
        if (found != table->end()) found->second->setLevel(level);
    }
}

std::vector<std::shared_ptr<VelkLoggerDestinationProtocol>> VelkLogger::chosen(
    const std::optional<std::vector<std::string>>& identifiers) const {
    const auto table = snapshot();
    std::vector<std::shared_ptr<VelkLoggerDestinationProtocol>> result;
    for (const auto& [identifier, destination] : *table) {
        // Walking the table instead of the list means that unknown identifiers drop out and a
        // repeated one still selects its destination once.
        if (!identifiers || std::find(identifiers->begin(), identifiers->end(), identifier) != identifiers->end()) {
            result.push_back(destination);
        }
    }
    return result;
}

void VelkLogger::addDefaultProperties(const LogProperties& properties,
                                      const std::optional<std::vector<std::string>>& identifiers) {
    for (const auto& destination : chosen(identifiers)) destination->addDefaultProperties(properties);
}

void VelkLogger::removeDefaultProperties(const std::string& key,
                                         const std::optional<std::vector<std::string>>& identifiers) {
    for (const auto& destination : chosen(identifiers)) destination->removeDefaultProperties(key);
}

void VelkLogger::addDestination(const std::shared_ptr<VelkLoggerDestinationProtocol>& destination) {
    if (!destination) return;
    // Asked for before locking, because no destination may be called while the lock is held.
    const auto identifier = destination->identifier();
    WriteLockGuard guard(destinationsLock_);
    // The check and the replacement share one write lock, so two threads adding the same
    // identifier cannot both succeed.
    if (loggingDestinations_->count(identifier) != 0) return;
    auto table = std::make_shared<DestinationTable>(*loggingDestinations_);
    table->emplace(identifier, destination);
    // Letting go of the old table under the lock cannot destroy a destination, since the new table
    // holds them all.
    loggingDestinations_ = std::move(table);
}

void VelkLogger::removeDestination(const std::string& identifier) {
    // The old table may be the last reference to a destination; let it go after the lock is released.
    std::shared_ptr<const DestinationTable> previous;
    WriteLockGuard guard(destinationsLock_);
    if (loggingDestinations_->count(identifier) == 0) return;
    auto table = std::make_shared<DestinationTable>(*loggingDestinations_);
    table->erase(identifier);
    // Locals are destroyed in reverse order, so the guard unlocks before previous is released.
    // Declaring previous after the guard would let a destination's destructor run under the lock.
    previous = std::exchange(loggingDestinations_, std::move(table));
}

}  // namespace velk::logger
