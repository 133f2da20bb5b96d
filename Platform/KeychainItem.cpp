/*
 * Translates accessibility classes to and from their constant names, and builds access controls
 * from checked flags. Both translations walk one table, so they stay inverse to each other. The
 * constructor that takes flags is private, which makes createWithFlags the place where a bad
 * combination is stopped.
 */
#include "Platform/KeychainItem.h"

#include <array>
#include <utility>

namespace platform {

namespace {

// A new accessibility class needs a row here and a larger array size; without the row toString
// returns an empty string for it.
constexpr std::array<std::pair<KeychainAccessibility, const char*>, 5> kAccessibilityNames{{
    {KeychainAccessibility::whenUnlocked, "kSecAttrAccessibleWhenUnlocked"},
    {KeychainAccessibility::afterFirstUnlock, "kSecAttrAccessibleAfterFirstUnlock"},
    {KeychainAccessibility::whenUnlockedThisDeviceOnly, "kSecAttrAccessibleWhenUnlockedThisDeviceOnly"},
    {KeychainAccessibility::afterFirstUnlockThisDeviceOnly, "kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly"},
    {KeychainAccessibility::whenPasscodeSetThisDeviceOnly, "kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly"},
}};

// A flag left out of this mask is refused by createWithFlags, as bit 2 (0x4) is now.
constexpr SecAccessControlCreateFlags kKnownFlags =
    kSecAccessControlUserPresence | kSecAccessControlBiometryAny | kSecAccessControlBiometryCurrentSet |
    kSecAccessControlDevicePasscode | kSecAccessControlWatch | kSecAccessControlOr | kSecAccessControlAnd |
    kSecAccessControlPrivateKeyUsage | kSecAccessControlApplicationPassword;

}  // namespace

std::string toString(KeychainAccessibility accessibility) {
    for (const auto& [value, name] : kAccessibilityNames) {
        if (value == accessibility) return name;
    }
    return {};
}

// The match is exact, including case; other text gives no value.
std::optional<KeychainAccessibility> keychainAccessibilityFromString(const std::string& text) {
    for (const auto& [value, name] : kAccessibilityNames) {
        if (text == name) return value;
    }
    return std::nullopt;
}

Result<SecAccessControl, Error> SecAccessControl::createWithFlags(KeychainAccessibility protection,
                                                                  SecAccessControlCreateFlags flags) {
    const bool bothConjunctions = (flags & kSecAccessControlOr) && (flags & kSecAccessControlAnd);
    if ((flags & ~kKnownFlags) != 0 || bothConjunctions) {
        return Result<SecAccessControl, Error>::failure(keychainStatusError(errSecParam));
    }
    return Result<SecAccessControl, Error>::success(SecAccessControl(protection, flags));
}

bool SecAccessControl::requiresUserPresence() const {
    // The application password flag does not count: with it alone this is false, and authorizeUse
    // finishes without evaluating a policy.
    return (flags_ &
            (kSecAccessControlUserPresence | kSecAccessControlBiometryAny | kSecAccessControlBiometryCurrentSet |
             kSecAccessControlDevicePasscode | kSecAccessControlWatch)) != 0;
}

}  // namespace platform
