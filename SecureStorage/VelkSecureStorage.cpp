/*
 * Saves, reads, lists and removes generic-password items through the injected keychain. Calls
 * start from the same base query, which fixes item class and service, and narrow it by account and
 * access group. The shorter set overloads funnel into the one taking bytes, which picks the
 * protection, tries to add and turns a duplicate into an update. Reads attach a prompt and the
 * application password to the query before it reaches the keychain, so an item written with a
 * password needs a store built with that same password. Keychain statuses come back to the caller
 * as SecureStorageError.
 */
#include "SecureStorage/VelkSecureStorage.h"

#include <memory>
#include <string_view>

#include "Platform/Encoding.h"
#include "Platform/Keychain.h"
#include "Platform/LocalAuthentication.h"

namespace velk::storage {

namespace {

using platform::Keychain;
using platform::KeychainItem;
using platform::KeychainQuery;
using platform::OSStatus;

// This account lives under the same service as the stored values, so getStoredKeys can list it,
// clear removes it, and a caller's set with this key would write to the same item.
constexpr const char* kBundleSeedIdAccount = "bundleSeedID";

// Current biometry or the device password.
constexpr platform::SecAccessControlCreateFlags kBiometricFlags = platform::kSecAccessControlBiometryCurrentSet |
                                                                  platform::kSecAccessControlOr |
                                                                  platform::kSecAccessControlDevicePasscode;

// The data protection keychain is requested explicitly because on macOS the older file-based
// keychain does not support access control objects in the same way. Adding, reading and deleting
// must agree on this, or they would look in different places.
KeychainQuery baseQuery() {
    KeychainQuery query;
    query.itemClass = platform::kSecClassGenericPassword;
    query.service = kSecureStorageService;
    query.useDataProtectionKeychain = true;
    return query;
}

// An absent key or access group leaves its field unset, which widens a search instead of matching
// an empty name. getStoredKeys relies on this by passing no key, and deleteKey without a group is
// not limited to one group.
KeychainQuery itemQuery(const std::optional<std::string>& key, const std::optional<std::string>& accessGroup) {
    KeychainQuery query = baseQuery();
    if (key) query.account = *key;
    if (accessGroup) query.accessGroup = *accessGroup;
    return query;
}

// A context carrying the application password; none when there is no password or it has no UTF-8 form.
std::shared_ptr<platform::LAContext> passwordContext(const std::optional<std::string>& password) {
    if (!password || !platform::encoding::isValidUtf8(*password)) return nullptr;
    auto context = std::make_shared<platform::LAContext>();
    context->setCredential(platform::bytesFromString(*password), platform::LACredentialType::applicationPassword);
    return context;
}

// Both options are left out when absent. A password that is not UTF-8 yields no context here, so
// the read goes ahead without a credential, whereas set refuses such a password.
void addReadOptions(KeychainQuery& query, const std::optional<std::string>& prompt,
                    const std::optional<std::string>& password) {
    if (prompt) query.operationPrompt = *prompt;
    if (auto context = passwordContext(password)) query.authenticationContext = std::move(context);
}

}  // namespace

SecureStorageError::SecureStorageError(platform::OSStatus status)
    : platform::Error(kSecureStorageErrorDomain, status) {}

// The password is not checked here; one that is not UTF-8 first shows up as an error from set. The
// keychain must not be null, because the storing and reading methods call through it directly.
VelkSecureStorage::VelkSecureStorage(std::optional<std::string> applicationPassword,
                                     std::shared_ptr<platform::Keychain> keychain)
    : applicationPassword_(std::move(applicationPassword)), keychain_(std::move(keychain)) {}

void VelkSecureStorage::set(const std::string& value, const std::string& key, bool behindBiometrics) {
    set(value, key, behindBiometrics, std::nullopt, std::nullopt);
}

void VelkSecureStorage::set(const std::string& value, const std::string& key, bool behindBiometrics,
                            platform::KeychainAccessibility accessibility) {
    set(value, key, behindBiometrics, std::nullopt, accessibility);
}

void VelkSecureStorage::set(const std::string& value, const std::string& key, bool behindBiometrics,
                            std::optional<std::string> accessGroup,
                            std::optional<platform::KeychainAccessibility> accessibility) {
    // Text is checked before it becomes bytes, so get can later return what was stored; a bad
    // value fails before the keychain is touched.
    if (!platform::encoding::isValidUtf8(value)) throw SecureStorageError(platform::errSecParam);
    set(platform::bytesFromString(value), key, behindBiometrics, std::move(accessGroup), accessibility);
}

void VelkSecureStorage::set(const platform::Bytes& data, const std::string& key, bool behindBiometrics) {
    set(data, key, behindBiometrics, std::nullopt, std::nullopt);
}

void VelkSecureStorage::set(const platform::Bytes& data, const std::string& key, bool behindBiometrics,
                            platform::KeychainAccessibility accessibility) {
    set(data, key, behindBiometrics, std::nullopt, accessibility);
}

void VelkSecureStorage::set(const platform::Bytes& data, const std::string& key, bool behindBiometrics,
                            std::optional<std::string> accessGroup,
                            std::optional<platform::KeychainAccessibility> accessibility) {
    // Resolved up front because both paths below need it: as a plain accessibility attribute, or
    // as the protection inside an access control object. The default keeps the item on this device
    // and readable only while it is unlocked.
    const auto protection = accessibility.value_or(platform::kSecAttrAccessibleWhenUnlockedThisDeviceOnly);
    KeychainQuery query = itemQuery(key, accessGroup);
    query.valueData = data;

    std::optional<platform::SecAccessControlCreateFlags> flags;
    if (applicationPassword_) {
        // Without this check passwordContext would return null, and the item would be requested
        // with the application-password flag but with no password to go with it.
        if (!platform::encoding::isValidUtf8(*applicationPassword_)) throw SecureStorageError(platform::errSecParam);
        query.authenticationContext = passwordContext(applicationPassword_);
        // With biometrics the password flag is added to the three biometric flags; without them it
        // stands alone, as 0 | kSecAccessControlApplicationPassword.
        flags = (behindBiometrics ? kBiometricFlags : 0) | platform::kSecAccessControlApplicationPassword;
    } else if (behindBiometrics) {
        flags = kBiometricFlags;
    } else {
        // Set only when no flags were chosen: the keychain takes either an accessibility attribute
        // or an access control object for an item, not both.
        query.accessible = protection;
    }
    if (flags) {
        auto accessControl = platform::SecAccessControl::createWithFlags(protection, *flags);
        if (!accessControl) throw accessControl.error();
        query.accessControl = accessControl.value();
    }

    // Adding first avoids a separate existence check. Only a duplicate leads to the update, and
    // the status checked at the end is that of whichever call ran last.
    OSStatus status = keychain_->add(query);
    if (status == platform::errSecDuplicateItem) {
        KeychainQuery changes = query;
        // Class, service and keychain choice identify the item and belong in the search query, so
        // they are taken out of the changes. What remains includes the new data and the new
        // protection, so replacing a value also replaces how it is guarded.
        changes.itemClass.reset();
        changes.service.reset();
        changes.useDataProtectionKeychain = false;
        // The search uses a fresh query with just the identifying fields; reusing the full one
        // would also carry the new data and protection into the match.
        status = keychain_->update(itemQuery(key, accessGroup), changes);
    }
    if (status != platform::errSecSuccess) throw SecureStorageError(status);
}

std::string VelkSecureStorage::get(const std::string& key, const std::optional<std::string>& biometricPrompt,
                                   const std::optional<std::string>& accessGroup) const {
    platform::Bytes data = getData(key, biometricPrompt, accessGroup);
    std::string text = platform::stringFromBytes(data);
    // Needed because the byte overloads of set accept data that is not text; such items remain
    // readable through getData.
    if (!platform::encoding::isValidUtf8(text)) throw SecureStorageError(platform::errSecInvalidData);
    return text;
}

platform::Bytes VelkSecureStorage::getData(const std::string& key, const std::optional<std::string>& biometricPrompt,
                                           const std::optional<std::string>& accessGroup) const {
    KeychainQuery query = itemQuery(key, accessGroup);
    query.returnData = true;
    query.matchLimit = platform::kSecMatchLimitOne;
    addReadOptions(query, biometricPrompt, applicationPassword_);
    std::vector<KeychainItem> items;
    const OSStatus status = keychain_->copyMatching(query, &items);
    // A missing key is therefore an exception carrying the keychain's status, never an empty
    // result.
    if (status == platform::errSecSuccess && !items.empty() && items.front().data) return *items.front().data;
    throw SecureStorageError(status);
}

std::vector<std::string> VelkSecureStorage::getStoredKeys(const std::optional<std::string>& biometricPrompt,
                                                          const std::optional<std::string>& accessGroup) const {
    KeychainQuery query = itemQuery(std::nullopt, accessGroup);
    // Attributes alone are requested, since the account name is the key; the stored values are not
    // fetched.
    query.returnAttributes = true;
    query.matchLimit = platform::kSecMatchLimitAll;
    addReadOptions(query, biometricPrompt, applicationPassword_);
    std::vector<KeychainItem> items;
    const OSStatus status = keychain_->copyMatching(query, &items);
    if (status != platform::errSecSuccess) throw SecureStorageError(status);
    std::vector<std::string> keys;
    for (const auto& item : items) {
        if (item.attributes && item.attributes->account) keys.push_back(*item.attributes->account);
    }
    return keys;
}

void VelkSecureStorage::deleteKey(const std::string& key, const std::optional<std::string>& accessGroup) {
    const OSStatus status = keychain_->deleteMatching(itemQuery(key, accessGroup));
    // An item that was not there counts as removed, so repeating the call is harmless.
    if (status != platform::errSecSuccess && status != platform::errSecItemNotFound) {
        throw SecureStorageError(status);
    }
}

void VelkSecureStorage::clear() {
    // With neither account nor access group in the query, the service alone decides what is
    // deleted.
    const OSStatus status = keychain_->deleteMatching(baseQuery());
    if (status != platform::errSecSuccess && status != platform::errSecItemNotFound) {
        throw SecureStorageError(status);
    }
}

bool VelkSecureStorage::isTouchIDSupported() const {
    auto context = std::make_shared<platform::LAContext>();
    // The policy check has to come first, because LAContext fills in biometryType only once
    // canEvaluatePolicy has been called. It also makes the answer false when biometrics cannot be
    // used at present, for example with none enrolled.
    return context->canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics) &&
           context->biometryType() == platform::LABiometryType::touchID;
}

bool VelkSecureStorage::isFaceIDSupported() const {
    auto context = std::make_shared<platform::LAContext>();
    // The order matters as in the Touch ID check; a fresh context keeps the two answers
    // independent.
    return context->canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics) &&
           context->biometryType() == platform::LABiometryType::faceID;
}

std::string VelkSecureStorage::bundleSeedId() {
    KeychainQuery query = itemQuery(std::string(kBundleSeedIdAccount), std::nullopt);
    // Asks both the lookup and the add below to hand back attributes, the only source of the
    // access group.
    query.returnAttributes = true;
    std::vector<KeychainItem> items;
    std::optional<platform::KeychainAttributes> attributes;
    OSStatus status = keychain_->copyMatching(query, &items);
    if (status == platform::errSecSuccess && !items.empty()) {
        attributes = items.front().attributes;
    } else if (status == platform::errSecItemNotFound) {
        KeychainItem added;
        // First use, or first use after clear: the item is created without a group, so the
        // keychain assigns the application's default one and reports it in the result.
        status = keychain_->add(query, &added);
        if (status != platform::errSecSuccess) throw SecureStorageError(status);
        attributes = added.attributes;
    }
    if (!attributes || !attributes->accessGroup) throw SecureStorageError(platform::errSecDecode);
    const std::string& group = *attributes->accessGroup;
    // An access group of "ABCDE12345.com.example.app" gives "ABCDE12345". With no dot, find
    // returns npos and substr keeps the whole group.
    return group.substr(0, group.find('.'));
}

}  // namespace velk::storage
