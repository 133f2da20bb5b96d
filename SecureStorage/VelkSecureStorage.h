#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/Keychain.h"
#include "Platform/KeychainItem.h"
#include "Platform/KeychainStatus.h"

namespace velk::storage {

inline constexpr const char* kSecureStorageErrorDomain = "com.velk.securestorage";
// The service of every item this store writes.
inline constexpr const char* kSecureStorageService = "VelkSecureStorage";

// A failure of the store: domain "com.velk.securestorage", the keychain status as code (-50 for text that
// is not UTF-8, -67673 for stored bytes that are not UTF-8 text, -26275 for a team-identifier item without
// a readable access group).
class SecureStorageError : public platform::Error {
public:
    explicit SecureStorageError(platform::OSStatus status);
    platform::OSStatus status() const { return static_cast<platform::OSStatus>(code()); }
};

// Text and byte values kept in the keychain as generic passwords of the service "VelkSecureStorage", one
// item per key (the account), optionally behind biometry or the device password, optionally behind an
// application password, optionally in a shared access group.
//
// Every operation throws SecureStorageError, or passes on the platform::Error of an access control that
// cannot be made. Reads of items behind biometry block the calling thread while the user is asked, so call
// them off the main thread. No lock: each call builds its own queries; the keychain serialises.
//
// clear() removes every item of the service in every reachable access group, the one-time-password
// secrets that the device SDK keeps under the same service included.
class VelkSecureStorage {
public:
    // Items go to keychain: by default the process's (platform::Keychain::standard()) as it is now.
    explicit VelkSecureStorage(std::optional<std::string> applicationPassword,
                               std::shared_ptr<platform::Keychain> keychain = platform::Keychain::standard());

    const std::optional<std::string>& applicationPassword() const { return applicationPassword_; }

    // Stores text as its UTF-8 bytes.
    void set(const std::string& value, const std::string& key, bool behindBiometrics = false);
    void set(const std::string& value, const std::string& key, bool behindBiometrics,
             platform::KeychainAccessibility accessibility);
    void set(const std::string& value, const std::string& key, bool behindBiometrics,
             std::optional<std::string> accessGroup,
             std::optional<platform::KeychainAccessibility> accessibility = std::nullopt);

    // Stores bytes; a second set of a key replaces its value.
    void set(const platform::Bytes& data, const std::string& key, bool behindBiometrics = false);
    void set(const platform::Bytes& data, const std::string& key, bool behindBiometrics,
             platform::KeychainAccessibility accessibility);
    void set(const platform::Bytes& data, const std::string& key, bool behindBiometrics,
             std::optional<std::string> accessGroup,
             std::optional<platform::KeychainAccessibility> accessibility = std::nullopt);

    // The text under a key; the prompt is shown when the item asks for the user.
    std::string get(const std::string& key, const std::optional<std::string>& biometricPrompt,
                    const std::optional<std::string>& accessGroup = std::nullopt) const;
    platform::Bytes getData(const std::string& key, const std::optional<std::string>& biometricPrompt,
                            const std::optional<std::string>& accessGroup = std::nullopt) const;
    // Every key present, oldest first; an empty service is the error -25300, not an empty list.
    std::vector<std::string> getStoredKeys(const std::optional<std::string>& biometricPrompt,
                                           const std::optional<std::string>& accessGroup = std::nullopt) const;

    // Removes a key; a missing key is no error.
    void deleteKey(const std::string& key, const std::optional<std::string>& accessGroup = std::nullopt);
    // Removes every item of the service (see the class comment).
    void clear();

    bool isTouchIDSupported() const;
    bool isFaceIDSupported() const;

    // The developer team identifier: the first dot-separated part of the access group that the keychain gives
    // the "bundleSeedID" item of this service (made on first use and kept).
    std::string bundleSeedId();

private:
    std::optional<std::string> applicationPassword_;
    std::shared_ptr<platform::Keychain> keychain_;
};

}  // namespace velk::storage
