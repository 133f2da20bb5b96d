#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "SecureStorage/VelkSecureStorage.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// A keyed byte store in the keychain, over VelkSecureStorage: every item goes to one access group (or the
// process's default group), is never behind biometry and is readable after the first unlock on this device
// only. A key that holds nothing reads as no value; every failure is logged ("Keychain storage error") and
// thrown as a StorageError generalStorageError with the keychain's message.
//
// Holds no lock: the keychain serialises its own operations. Identity class: make with std::make_shared.
class VelkSharedKeychainStorage {
public:
    // Probes the access group with a read of "dummy_key". Throws DeviceAuthenticatorError
    // storageError(missingAppGroupEntitlement) when the process may not use the group; any other probe
    // answer (as a rule "item not found") leaves the storage ready.
    VelkSharedKeychainStorage(std::optional<std::string> with,
                              std::shared_ptr<velk::storage::VelkSecureStorage> secureStorage,
                              std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    virtual ~VelkSharedKeychainStorage() = default;

    VelkSharedKeychainStorage(const VelkSharedKeychainStorage&) = delete;
    VelkSharedKeychainStorage& operator=(const VelkSharedKeychainStorage&) = delete;

    // "Keychain", for log texts.
    const std::string& underlyingStorageDescription() const { return underlyingStorageDescription_; }
    // The access group of every item; none means the process's default group.
    const std::optional<std::string>& sharedAccessId() const { return sharedAccessId_; }

    // Adds or replaces the item under the key.
    virtual void save(const platform::Bytes& data, const std::string& with);
    // The bytes under the key; no value when it holds nothing.
    virtual std::optional<platform::Bytes> data(const std::string& with);
    // Removes the key; a key that holds nothing is no error.
    virtual void deleteWith(const std::string& with);

private:
    const std::string underlyingStorageDescription_ = "Keychain";
    const std::optional<std::string> sharedAccessId_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    const std::shared_ptr<velk::storage::VelkSecureStorage> secureStorage_;
};

}  // namespace velk::sdk
