/*
 * Stores, reads and deletes byte strings in the platform keychain, one generic-password item per
 * account name. Writes go through storeData and reads through data; the text variants add a UTF-8
 * check, and removeItem reads before it deletes. Nothing is kept between calls: queries are built
 * afresh, and keychain status codes become VelkOidcKeychainError values.
 */
#include "OidcClient/Client/VelkOidcKeychain.h"

#include "Platform/Encoding.h"
#include "Platform/Keychain.h"

namespace velk::oidc {

namespace {

platform::KeychainQuery accountQuery(const std::string& key) {
    platform::KeychainQuery query;
    query.itemClass = platform::kSecClassGenericPassword;
    query.account = key;
    return query;
}

VelkOidcKeychainError failedWith(platform::OSStatus status) {
    return VelkOidcKeychainError::failed(std::to_string(status));
}

}  // namespace

VelkOidcKeychain::Status VelkOidcKeychain::storeData(const platform::Bytes& data, const std::string& key,
                                                     const std::optional<std::string>& accessGroup,
                                                     std::optional<platform::KeychainAccessibility> accessibility) {
    const auto keychain = platform::Keychain::standard();
    // The old item goes whatever its value and accessibility, so a second write with new bytes replaces it.
    auto existing = accountQuery(key);
    // The group narrows both the delete and the add, because the attributes below are copied from
    // this query. With none given, the delete is not tied to a group.
    existing.accessGroup = accessGroup;
    (void)keychain->deleteMatching(existing);  // nothing to delete is the usual case

    auto attributes = existing;
    attributes.valueData = data;
    attributes.accessible = accessibility.value_or(platform::kSecAttrAccessibleWhenUnlockedThisDeviceOnly);
    // The keychain refuses to add an item that duplicates an existing one, hence the delete above.
    // By this point the earlier value may be gone, so a failure here does not mean it is still
    // stored.
    if (const auto status = keychain->add(attributes); status != platform::errSecSuccess) {
        return Status::failure(failedWith(status));
    }
    return Status::success();
}

VelkOidcKeychain::Status VelkOidcKeychain::storeString(const std::string& string, const std::string& key,
                                                       const std::optional<std::string>& accessGroup,
                                                       std::optional<platform::KeychainAccessibility> accessibility) {
    // Checked before storeData runs, so text that is refused leaves the account's present item
    // untouched.
    if (!platform::encoding::isValidUtf8(string)) return Status::failure(VelkOidcKeychainError::codingError());
    return storeData(platform::bytesFromString(string), key, accessGroup, accessibility);
}

platform::Result<platform::Bytes, VelkOidcKeychainError> VelkOidcKeychain::data(const std::string& key) {
    using Outcome = platform::Result<platform::Bytes, VelkOidcKeychainError>;
    auto query = accountQuery(key);
    query.returnData = true;
    query.matchLimit = platform::kSecMatchLimitOne;
    std::vector<platform::KeychainItem> found;
    const auto status = platform::Keychain::standard()->copyMatching(query, &found);
    if (status == platform::errSecItemNotFound) return Outcome::failure(VelkOidcKeychainError::notFound());
    if (status != platform::errSecSuccess) return Outcome::failure(failedWith(status));
    // A success status alone is not enough, since the list or the item's bytes may be absent. The
    // reason is then a text and not a decimal status, so callers can't count on parsing it as a
    // number.
    if (found.empty() || !found.front().data) {
        return Outcome::failure(VelkOidcKeychainError::failed("No data for " + key));
    }
    return Outcome::success(std::move(*found.front().data));
}

platform::Result<std::string, VelkOidcKeychainError> VelkOidcKeychain::string(const std::string& key) {
    using Outcome = platform::Result<std::string, VelkOidcKeychainError>;
    auto bytes = data(key);
    if (!bytes) return Outcome::failure(std::move(bytes).error());
    std::string text(bytes.value().begin(), bytes.value().end());
    // storeData accepts any bytes, so an item written through it need not be text: a lone byte
    // 0xFF, for instance, gives codingError.
    if (!platform::encoding::isValidUtf8(text)) return Outcome::failure(VelkOidcKeychainError::codingError());
    return Outcome::success(std::move(text));
}

VelkOidcKeychain::Status VelkOidcKeychain::removeItem(const std::string& key) {
    auto stored = data(key);
    // A failed read ends the call here, and its error is passed on just as data reported it.
    if (!stored) return Status::failure(std::move(stored).error());
    auto query = accountQuery(key);
    query.valueData = std::move(stored).value();
    if (const auto status = platform::Keychain::standard()->deleteMatching(query); status != platform::errSecSuccess) {
        return Status::failure(failedWith(status));
    }
    return Status::success();
}

void VelkOidcKeychain::removeAllItems() {
    const auto keychain = platform::Keychain::standard();
    for (const auto itemClass :
         {platform::kSecClassGenericPassword, platform::kSecClassKey, platform::kSecClassCertificate}) {
        platform::KeychainQuery everything;
        everything.itemClass = itemClass;
        // A class with nothing in it answers item-not-found; nothing else is left to do for that class.
        (void)keychain->deleteMatching(everything);
    }
}

}  // namespace velk::oidc
