#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "Platform/KeyCertificate.h"
#include "Platform/KeyRef.h"
#include "Platform/KeychainStatus.h"
#include "Platform/Result.h"

namespace platform {

class LAContext;

enum class KeychainItemClass { genericPassword, key, certificate };
inline constexpr KeychainItemClass kSecClassGenericPassword = KeychainItemClass::genericPassword;
inline constexpr KeychainItemClass kSecClassKey = KeychainItemClass::key;
inline constexpr KeychainItemClass kSecClassCertificate = KeychainItemClass::certificate;

// When an item's secret may be used. This machine has no lock state that the layer could follow, so the
// class is stored and reported but every class behaves the same.
enum class KeychainAccessibility {
    whenUnlocked,
    afterFirstUnlock,
    whenUnlockedThisDeviceOnly,
    afterFirstUnlockThisDeviceOnly,
    whenPasscodeSetThisDeviceOnly,
};
inline constexpr KeychainAccessibility kSecAttrAccessibleWhenUnlocked = KeychainAccessibility::whenUnlocked;
inline constexpr KeychainAccessibility kSecAttrAccessibleAfterFirstUnlock = KeychainAccessibility::afterFirstUnlock;
inline constexpr KeychainAccessibility kSecAttrAccessibleWhenUnlockedThisDeviceOnly =
    KeychainAccessibility::whenUnlockedThisDeviceOnly;
inline constexpr KeychainAccessibility kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly =
    KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
inline constexpr KeychainAccessibility kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly =
    KeychainAccessibility::whenPasscodeSetThisDeviceOnly;

// The constant's name ("kSecAttrAccessibleWhenUnlockedThisDeviceOnly"), and back.
std::string toString(KeychainAccessibility accessibility);
std::optional<KeychainAccessibility> keychainAccessibilityFromString(const std::string& text);

// Access-control flags.
using SecAccessControlCreateFlags = std::uint32_t;
inline constexpr SecAccessControlCreateFlags kSecAccessControlUserPresence = 1u << 0;
inline constexpr SecAccessControlCreateFlags kSecAccessControlBiometryAny = 1u << 1;
inline constexpr SecAccessControlCreateFlags kSecAccessControlBiometryCurrentSet = 1u << 3;
inline constexpr SecAccessControlCreateFlags kSecAccessControlDevicePasscode = 1u << 4;
inline constexpr SecAccessControlCreateFlags kSecAccessControlWatch = 1u << 5;
inline constexpr SecAccessControlCreateFlags kSecAccessControlOr = 1u << 14;
inline constexpr SecAccessControlCreateFlags kSecAccessControlAnd = 1u << 15;
inline constexpr SecAccessControlCreateFlags kSecAccessControlPrivateKeyUsage = 1u << 30;
inline constexpr SecAccessControlCreateFlags kSecAccessControlApplicationPassword = 1u << 31;

// An item's access control: its accessibility and the verification its secret needs.
class SecAccessControl {
public:
    // Fails with an errSecParam error of kOSStatusErrorDomain for unknown flags, or for Or and And together.
    static Result<SecAccessControl, Error> createWithFlags(KeychainAccessibility protection,
                                                           SecAccessControlCreateFlags flags);

    KeychainAccessibility protection() const { return protection_; }
    SecAccessControlCreateFlags flags() const { return flags_; }
    // Whether using the secret asks the user (biometry, device passcode or user presence).
    bool requiresUserPresence() const;
    bool requiresApplicationPassword() const { return (flags_ & kSecAccessControlApplicationPassword) != 0; }

    bool operator==(const SecAccessControl& other) const = default;

private:
    SecAccessControl(KeychainAccessibility protection, SecAccessControlCreateFlags flags)
        : protection_(protection), flags_(flags) {}
    KeychainAccessibility protection_;
    SecAccessControlCreateFlags flags_;
};

enum class KeychainTokenId { secureEnclave };
inline constexpr KeychainTokenId kSecAttrTokenIDSecureEnclave = KeychainTokenId::secureEnclave;

// The attributes of an item. In a query each present attribute must match; attributes that do not belong
// to the item's class are ignored. In a result, the item's stored attributes.
struct KeychainAttributes {
    std::optional<KeychainItemClass> itemClass;       // kSecClass
    std::optional<std::string> accessGroup;           // kSecAttrAccessGroup
    std::optional<std::string> label;                 // kSecAttrLabel
    std::optional<KeychainAccessibility> accessible;  // kSecAttrAccessible
    std::optional<SecAccessControl> accessControl;    // kSecAttrAccessControl (not matched)
    std::optional<bool> isPermanent;                  // kSecAttrIsPermanent
    // Generic passwords.
    std::optional<std::string> service;  // kSecAttrService
    std::optional<std::string> account;  // kSecAttrAccount
    // Keys. A text tag is its UTF-8 bytes.
    std::optional<Bytes> applicationTag;  // kSecAttrApplicationTag
    // Set by the keychain: SHA-1 of a key's public half, or of a certificate's DER bytes.
    std::optional<Bytes> applicationLabel;   // kSecAttrApplicationLabel
    std::optional<KeyType> keyType;          // kSecAttrKeyType
    std::optional<int> keySizeInBits;        // kSecAttrKeySizeInBits
    std::optional<KeyClass> keyClass;        // kSecAttrKeyClass
    std::optional<bool> canSign;             // kSecAttrCanSign
    std::optional<KeychainTokenId> tokenId;  // kSecAttrTokenID
    // Set by the keychain, reported in results, ignored in queries.
    std::optional<Date> creationDate;      // kSecAttrCreationDate
    std::optional<Date> modificationDate;  // kSecAttrModificationDate

    void setApplicationTag(const std::string& tag) { applicationTag = bytesFromString(tag); }
};

enum class KeychainMatchLimit { one, all };
inline constexpr KeychainMatchLimit kSecMatchLimitOne = KeychainMatchLimit::one;
inline constexpr KeychainMatchLimit kSecMatchLimitAll = KeychainMatchLimit::all;

// A query, the attributes of an add, or the changes of an update.
struct KeychainQuery : KeychainAttributes {
    std::optional<Bytes> valueData;                    // kSecValueData
    bool returnData = false;                           // kSecReturnData
    bool returnAttributes = false;                     // kSecReturnAttributes
    bool returnRef = false;                            // kSecReturnRef
    bool returnPersistentRef = false;                  // kSecReturnPersistentRef
    std::optional<KeychainMatchLimit> matchLimit;      // kSecMatchLimit (one when absent)
    std::shared_ptr<LAContext> authenticationContext;  // kSecUseAuthenticationContext
    std::optional<std::string> operationPrompt;        // kSecUseOperationPrompt
    bool useDataProtectionKeychain = false;            // kSecUseDataProtectionKeychain (always on here)
};

// One match of a search, or the item an add returned; each part is present when it was asked for.
struct KeychainItem {
    std::optional<KeychainAttributes> attributes;
    std::optional<Bytes> data;
    std::optional<KeyRef> key;               // key items asked with returnRef
    std::optional<Certificate> certificate;  // certificate items asked with returnRef
    std::optional<Bytes> persistentRef;
};

}  // namespace platform
