#pragma once

#include <optional>
#include <string>

#include "OidcClient/Client/VelkOidcError.h"
#include "Platform/Bytes.h"
#include "Platform/KeychainItem.h"
#include "Platform/Result.h"

namespace velk::oidc {

// Generic-password items of the standard keychain (platform::Keychain::standard()), told apart by account alone:
// no service is set or asked for.
class VelkOidcKeychain {
public:
    using Status = platform::Result<void, VelkOidcKeychainError>;

    VelkOidcKeychain() = delete;

    // Replaces the account's item (in the access group, when one is given) with one holding the bytes, with the
    // given accessibility (WhenUnlockedThisDeviceOnly when none). `failed` with the decimal status when the add is
    // refused.
    [[nodiscard]] static Status storeData(const platform::Bytes& data, const std::string& key,
                                          const std::optional<std::string>& accessGroup = std::nullopt,
                                          std::optional<platform::KeychainAccessibility> accessibility = std::nullopt);
    // The text's UTF-8 bytes; codingError for text that is not UTF-8.
    [[nodiscard]] static Status storeString(
        const std::string& string, const std::string& key, const std::optional<std::string>& accessGroup = std::nullopt,
        std::optional<platform::KeychainAccessibility> accessibility = std::nullopt);

    // The account's bytes, in any access group: notFound, or `failed` with the decimal status.
    [[nodiscard]] static platform::Result<platform::Bytes, VelkOidcKeychainError> data(const std::string& key);
    // codingError for bytes that are not UTF-8.
    [[nodiscard]] static platform::Result<std::string, VelkOidcKeychainError> string(const std::string& key);

    // Deletes the account's item once it has been read; notFound (and nothing deleted) when there is none.
    [[nodiscard]] static Status removeItem(const std::string& key);
    // Deletes every generic password, key and certificate that this process can reach, whoever wrote it.
    static void removeAllItems();
};

}  // namespace velk::oidc
