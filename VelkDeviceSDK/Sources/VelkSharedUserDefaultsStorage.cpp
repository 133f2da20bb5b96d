/*
 * Keeps byte values in one platform user-defaults suite and turns the platform's failures into SDK
 * errors. The constructor settles which suite is used, and later calls work on that object. Writes
 * and removals check the platform's result and throw through writeFailure. The mutex guards the
 * access id alone.
 */
#include "VelkDeviceSDK/Sources/VelkSharedUserDefaultsStorage.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace velk::sdk {

namespace {

DeviceAuthenticatorError writeFailure(const platform::Error& error) {
    return DeviceAuthenticatorError::storageError(StorageError::generalStorageError(error.description()));
}

}  // namespace

VelkSharedUserDefaultsStorage::VelkSharedUserDefaultsStorage(const std::optional<std::string>& with,
                                                             std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : logger_(std::move(logger)) {
    // No name and a refused name part ways here: without a name the standard defaults are used,
    // while a name that yields no suite gives null and ends the construction.
    userDefaults_ = with ? platform::UserDefaults::suite(*with) : platform::UserDefaults::standard();
    if (!userDefaults_) {
        auto error = DeviceAuthenticatorError::storageError(StorageError::missingAppGroupEntitlement());
        VELK_LOG_ERROR(logger_, "Create storage failed",
                       "Failed to create UserDefaults storage - " + error.debugDescription());
        throw error;
    }
    sharedAccessId_ = with;
}

std::optional<std::string> VelkSharedUserDefaultsStorage::sharedAccessId() const {
    // The copy is made under the lock, so a concurrent setSharedAccessId cannot change the string
    // while it is read.
    std::lock_guard<std::mutex> guard(sharedAccessIdMutex_);
    return sharedAccessId_;
}

void VelkSharedUserDefaultsStorage::setSharedAccessId(std::optional<std::string> sharedAccessId) {
    // Changes the reported id alone; the suite opened at construction stays in use.
    std::lock_guard<std::mutex> guard(sharedAccessIdMutex_);
    sharedAccessId_ = std::move(sharedAccessId);
}

void VelkSharedUserDefaultsStorage::setData(const platform::Bytes& data, const std::string& forKey) {
    auto written = userDefaults_->setObject(platform::Value(data), forKey);
    if (!written) {
        throw writeFailure(written.error());
    }
}

std::optional<platform::Bytes> VelkSharedUserDefaultsStorage::data(const std::string& forKey) {
    return userDefaults_->dataForKey(forKey);
}

std::vector<std::string> VelkSharedUserDefaultsStorage::keys(const std::string& withPrefix) {
    std::vector<std::string> matching;
    // Walks the whole dictionary on each call. An empty prefix matches every key.
    for (const auto& [key, value] : userDefaults_->dictionaryRepresentation()) {
        if (key.starts_with(withPrefix)) {
            matching.push_back(key);
        }
    }
    return matching;
}

void VelkSharedUserDefaultsStorage::removeData(const std::string& forKey) {
    auto removed = userDefaults_->removeObjectForKey(forKey);
    if (!removed) {
        throw writeFailure(removed.error());
    }
}

}  // namespace velk::sdk
