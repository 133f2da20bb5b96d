#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/KeychainItem.h"
#include "Platform/LocalAuthentication.h"

// What using a protected secret takes: user presence through an LAContext, and the application password.
// Internal to the keychain layer.
namespace platform::keychain_access {

// How a keychain item's secret is guarded, and the context it was read with.
struct Protection {
    std::optional<SecAccessControl> accessControl;
    std::optional<Bytes> applicationPasswordVerifier;
    std::shared_ptr<LAContext> context;
    std::string operationPrompt;
    // The enrolled biometry the item is bound to (StoredKeychainItem::biometryDomainState).
    std::optional<Bytes> biometryDomainState;
};

// No value when the secret may be used now. Otherwise a kLAErrorDomain error (the user was not verified), an
// errSecAuthFailed error of kOSStatusErrorDomain (missing or wrong application password), or an
// errSecItemNotFound one: the item is bound to the fingers enrolled when it was stored, and they have changed
// since. The user is not asked for such an item.
std::optional<Error> authorizeUse(const Protection& protection);

// Whether an item under this access control is bound to the enrolled biometry of its day: it asks for the
// current set, and no device-owner alternative (kSecAccessControlOr) lets it be used without biometry.
bool bindsToCurrentBiometrySet(const SecAccessControl& accessControl);

// The same answer as a keychain status: -128 for a cancel, -25308 when the user may not be asked, -25293
// for any other failure.
[[nodiscard]] OSStatus statusForAuthorizationError(const Error& error);

// A salted PBKDF2-HMAC-SHA256 verifier of an application password, and its check (constant time).
Bytes makeApplicationPasswordVerifier(const Bytes& password);
bool applicationPasswordMatches(const Bytes& verifier, const Bytes& password);

}  // namespace platform::keychain_access
