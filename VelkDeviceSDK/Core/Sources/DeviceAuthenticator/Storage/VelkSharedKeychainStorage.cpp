/*
 * Forwards byte reads, writes and deletes to the secure item store, passing the same access group
 * each time, and translates its exceptions into storage errors. Construction first tries a read,
 * so a missing entitlement surfaces before any real item is touched. After that each operation
 * stands alone: it calls the item store, and on failure converts the exception, logs it with the
 * key and throws the converted error. Reading differs in that an absent item is an answer, not a
 * failure.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkSharedKeychainStorage.h"

#include <exception>
#include <utility>

#include "Platform/KeychainStatus.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace velk::sdk {

namespace {

constexpr const char* kProbeKey = "dummy_key";
constexpr const char* kErrorEvent = "Keychain storage error";

// The storage error a failure of the item store stands for.
StorageError storageErrorFor(const std::exception& failure) {
    // The keychain status is looked at before the general platform error, because it alone can
    // tell an absent item from other failures.
    if (auto keychainError = dynamic_cast<const velk::storage::SecureStorageError*>(&failure)) {
        if (keychainError->status() == platform::errSecItemNotFound) {
            return StorageError::itemNotFound();
        }
        return StorageError::generalStorageError(platform::keychainStatusMessage(keychainError->status()));
    }
    // An access control that could not be made, or anything else the item store let through.
    if (auto platformError = dynamic_cast<const platform::Error*>(&failure)) {
        return StorageError::generalStorageError(platformError->description());
    }
    return StorageError::generalStorageError(failure.what());
}

}  // namespace

// Both the item store and the logger must be set before the body runs, since the probe uses them
// at once.
VelkSharedKeychainStorage::VelkSharedKeychainStorage(std::optional<std::string> with,
                                                     std::shared_ptr<velk::storage::VelkSecureStorage> secureStorage,
                                                     std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : sharedAccessId_(std::move(with)), logger_(std::move(logger)), secureStorage_(std::move(secureStorage)) {
    try {
        (void)secureStorage_->getData(kProbeKey, std::nullopt, sharedAccessId_);
    } catch (const velk::storage::SecureStorageError& error) {
        // This status alone stops construction. For example, errSecItemNotFound passes both checks
        // silently, while another status is logged and the object is still built.
        if (error.status() == platform::errSecMissingEntitlement) {
            VELK_LOG_ERROR(logger_, kErrorEvent, "Failed to create keychain storage error: " + rendering::error(error));
            // Thrown from inside a handler, this leaves the constructor directly; the
            // std::exception handler below belongs to the same try and does not catch it.
            throw DeviceAuthenticatorError::storageError(StorageError::missingAppGroupEntitlement());
        }
        // Any other answer means the group can be used; only "item not found" is the usual one.
        if (error.status() != platform::errSecItemNotFound) {
            VELK_LOG_ERROR(logger_, kErrorEvent, "Keychain storage probe failed: " + rendering::error(error));
        }
    } catch (const std::exception& failure) {
        VELK_LOG_ERROR(logger_, kErrorEvent,
                       "Keychain storage probe failed: " + storageErrorFor(failure).debugDescription());
    }
}

void VelkSharedKeychainStorage::save(const platform::Bytes& data, const std::string& with) {
    try {
        secureStorage_->set(data, with, false, sharedAccessId_,
                            platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
    } catch (const std::exception& failure) {
        StorageError error = storageErrorFor(failure);
        VELK_LOG_ERROR(logger_, kErrorEvent,
                       "Keychain storage can't save data for key: " + with + ", error: " + error.debugDescription());
        // Callers get a plain StorageError here, not the DeviceAuthenticatorError wrapper that the
        // constructor throws.
        throw error;
    }
}

std::optional<platform::Bytes> VelkSharedKeychainStorage::data(const std::string& with) {
    try {
        return secureStorage_->getData(with, std::nullopt, sharedAccessId_);
    } catch (const velk::storage::SecureStorageError& failure) {
        // This check must come before the conversion, which would turn an absent item into a
        // thrown itemNotFound.
        if (failure.status() == platform::errSecItemNotFound) return std::nullopt;
        StorageError error = storageErrorFor(failure);
        VELK_LOG_ERROR(
            logger_, kErrorEvent,
            "Keychain storage can't retrieve data for key: " + with + ", error: " + error.debugDescription());
        throw error;
    } catch (const std::exception& failure) {
        // Failures without a keychain status end up here, so the conversion yields
        // generalStorageError with the exception's own text.
        StorageError error = storageErrorFor(failure);
        VELK_LOG_ERROR(
            logger_, kErrorEvent,
            "Keychain storage can't retrieve data for key: " + with + ", error: " + error.debugDescription());
        throw error;
    }
}

void VelkSharedKeychainStorage::deleteWith(const std::string& with) {
    try {
        secureStorage_->deleteKey(with, sharedAccessId_);
    } catch (const std::exception& failure) {
        // Unlike the read, this has no branch for an absent item: if the item store reports
        // errSecItemNotFound by throwing, the caller receives itemNotFound.
        StorageError error = storageErrorFor(failure);
        VELK_LOG_ERROR(logger_, kErrorEvent,
                       "Keychain storage can't delete data for key: " + with + ", error: " + error.debugDescription());
        throw error;
    }
}

}  // namespace velk::sdk
