/*
 * Keeps a dated copy of an org's configuration in user defaults as JSON text and hands it back
 * while it is young enough. A write wraps the value with the clock's current time. A read decodes
 * the whole wrapper first and judges the age afterwards, so date and value are accepted or refused
 * together. Storage and decoding failures end as false or no value plus a log line, which lets a
 * caller treat a broken entry like a cache miss.
 */
#include "Authenticator/Manager/Health/DeviceHealthStorageManager.h"

#include <cmath>

#include "Platform/Encoding.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace quarnel {

namespace json = platform::json;

DeviceHealthStorageManager::DeviceHealthStorageManager(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                                       std::shared_ptr<UserDefaultsManagerProtocol> userDefaultsManager,
                                                       bool isEncrypted, const platform::Clock& clock)
    : logger_(std::move(logger)),
      userDefaultsManager_(std::move(userDefaultsManager)),
      isEncrypted_(isEncrypted),
      clock_(&clock) {}

bool DeviceHealthStorageManager::writeCacheFor(const QNConfigurations& codable, const std::string& with) {
    std::string encoded;
    try {
        // The date is a plain number of seconds, the form readCacheWithKey asks for under the same
        // two member names; both sides have to change together.
        const json::OrderedJson cache{{"date", clock_->now().timeIntervalSinceReferenceDate()},
                                      {"data", codable.toJson()}};
        encoded = json::writeEscapingSlashes(cache);
    } catch (const std::exception&) {
        VELK_LOG_ERROR(logger_, kLogEvent, "Failed to encode Device Health Cache object with key: " + with);
        return false;
    }
    // Encoding is finished before storage is touched, so a value that fails to encode leaves the
    // earlier entry as it was.
    try {
        userDefaultsManager_->save(platform::bytesFromString(encoded), with, isEncrypted_);
    } catch (const std::exception&) {
        VELK_LOG_ERROR(logger_, kLogEvent, "Failed to write Device Health Cache object for key: " + with);
        return false;
    }
    return true;
}

std::optional<DeviceHealthStorageManager::Cache<QNConfigurations>> DeviceHealthStorageManager::readCacheWithKey(
    const std::string& key) {
    platform::Bytes stored;
    try {
        stored = userDefaultsManager_->data(key, !isEncrypted_, false);
    } catch (const velk::sdk::StorageError& error) {
        // An entry that was never written or has been deleted is an ordinary miss, hence info
        // rather than error.
        if (error.kind() == velk::sdk::StorageError::Kind::itemNotFound) {
            VELK_LOG_INFO(logger_, kLogEvent, "Device Health Cache object not found for key: " + key);
        } else {
            VELK_LOG_ERROR(logger_, kLogEvent,
                           "Failed to read Device Health Cache object from local storage with key: " + key);
        }
        return std::nullopt;
    } catch (const platform::Error&) {
        VELK_LOG_ERROR(logger_, kLogEvent,
                       "Failed to read Device Health Cache object from local storage with key: " + key);
        return std::nullopt;
    }
    try {
        const auto text = platform::stringFromBytes(stored);
        // Depth is checked before the text reaches the parser. An entry written here nests five
        // deep (wrapper, data, platformVersionsInfo, the array, one release), far below 64.
        if (!json::nestingWithin(text, 64)) throw json::DecodingError("nested too deep");
        const auto document = json::parse(text);
        if (!document.is_object()) throw json::DecodingError("the cache entry is not an object");
        const double date = json::requireDouble(document, "date");
        const auto it = document.find("data");
        if (it == document.end()) throw json::DecodingError("data: missing");
        return Cache<QNConfigurations>{platform::Date::fromTimeIntervalSinceReferenceDate(date),
                                       QNConfigurations::fromJson(*it)};
    } catch (const std::exception&) {
        // Left in place: the next successful write replaces it.
        VELK_LOG_ERROR(logger_, kLogEvent, "Failed to decode Device Health Cache object with key: " + key);
        return std::nullopt;
    }
}

bool DeviceHealthStorageManager::deleteCacheWithKey(const std::string& key) {
    try {
        const auto defaults = userDefaultsManager_->initializeUserDefaults();
        // Counts as deleted when the defaults open and the removal reports true; a null store, a
        // false answer and an exception all end at the log line below.
        if (defaults && defaults->removeObjectForKey(key)) return true;
    } catch (const std::exception&) {
    }
    VELK_LOG_ERROR(logger_, kLogEvent,
                   "Failed to delete Device Health Cache object from local storage with key: " + key);
    return false;
}

std::optional<QNConfigurations> DeviceHealthStorageManager::readQNConfigurations(double maxAge) {
    auto cache = readCacheWithKey(kQNConfigurationsKey);
    if (!cache) return std::nullopt;
    const double age = clock_->now().timeIntervalSince(cache->date);
    // With a maxAge of 86400, an entry 86400 seconds old is returned and one of 86401 is deleted.
    // An entry dated ahead has a negative age and passes. The result of the deletion is ignored
    // because the answer is no value either way.
    if (!std::isnan(age) && age <= maxAge) return std::move(cache->data);
    (void)deleteCacheWithKey(kQNConfigurationsKey);
    return std::nullopt;
}

}  // namespace quarnel
