#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/UserDefaults.h"
#include "VelkJWT/PublicKeyStorageProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// The token library's cache of an org's verification keys, kept in a user-defaults suite named by the keychain
// access group, so the application and Gatewick of one user share it. Items are stored under the library's own
// identifiers, unprefixed and without expiry. Public keys only: nothing here is secret.
class KeyStore : public velk::jwt::PublicKeyStorageProtocol {
public:
    // Opens the suite of that name (no name: the standard defaults). Throws
    // DeviceAuthenticatorError::storageError(missingAppGroupEntitlement) when the suite cannot be opened.
    KeyStore(const std::optional<std::string>& with, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    // Throws storageError(generalStorageError) when the suite cannot be written.
    void save(const platform::Bytes& data, const std::string& identifier) override;
    // Throws storageError(itemNotFound) when nothing is stored under the identifier.
    platform::Bytes data(const std::string& identifier) override;
    // Throws storageError(generalStorageError) when the suite cannot be written.
    void deleteWith(const std::string& identifier) override;

    const std::shared_ptr<platform::UserDefaults>& userDefaults() const { return userDefaults_; }

private:
    std::shared_ptr<platform::UserDefaults> userDefaults_;
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
};

}  // namespace velk::sdk
