/*
 * Stores key bytes by identifier in user defaults and reports failures as DeviceAuthenticatorError
 * storage errors. Saving and deleting log the identifier before they touch the store, while
 * reading logs only a miss; the key bytes are not logged.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/KeyStore.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace velk::sdk {
namespace {

constexpr const char* kEventName = "KeyStore";

// Carries over only the description text of the platform's error, so callers cannot branch on its
// original type.
DeviceAuthenticatorError writeFailure(const platform::Error& error) {
    return DeviceAuthenticatorError::storageError(StorageError::generalStorageError(error.description()));
}

}  // namespace

KeyStore::KeyStore(const std::optional<std::string>& with, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : userDefaults_(with ? platform::UserDefaults::suite(*with) : platform::UserDefaults::standard()),
      logger_(std::move(logger)) {
    // A store that did not open is reported as a missing entitlement whatever the cause. The
    // methods below use userDefaults_ without a null check and rely on this throw.
    if (!userDefaults_) {
        auto error = DeviceAuthenticatorError::storageError(StorageError::missingAppGroupEntitlement());
        VELK_LOG_ERROR(logger_, "Create storage failed",
                       "Failed to create UserDefaults storage - " + error.debugDescription());
        throw error;
    }
}

void KeyStore::save(const platform::Bytes& data, const std::string& identifier) {
    VELK_LOG_INFO(logger_, kEventName, "Saving key with id: " + identifier);
    if (auto written = userDefaults_->setObject(platform::Value(data), identifier); !written) {
        throw writeFailure(written.error());
    }
}

platform::Bytes KeyStore::data(const std::string& identifier) {
    // An absent identifier ends in an exception rather than empty bytes, so a caller that treats a
    // miss as normal must catch it.
    if (auto stored = userDefaults_->dataForKey(identifier)) return *std::move(stored);
    VELK_LOG_INFO(logger_, kEventName, "Can't find key with id: " + identifier);
    throw DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
}

void KeyStore::deleteWith(const std::string& identifier) {
    VELK_LOG_INFO(logger_, kEventName, "Deleting key with id: " + identifier);
    if (auto removed = userDefaults_->removeObjectForKey(identifier); !removed) {
        throw writeFailure(removed.error());
    }
}

}  // namespace velk::sdk
