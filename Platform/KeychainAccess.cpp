/*
 * Decides whether a protected keychain secret may be used now, checking the application password
 * first and the user's presence second. The flags of an access control become a list of LAContext
 * policies, and both the authorization and the test for binding to enrolled biometry read that
 * list, so they agree on what the flags mean. Application passwords are kept as a verifier that
 * carries its own salt and iteration count, written by one function and parsed by another.
 * Refusals travel as errors and can be turned into a keychain status.
 */
#include "Platform/KeychainAccess.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "Platform/KeychainStatus.h"

namespace platform::keychain_access {

namespace {

constexpr std::size_t kSaltLength = 16;
constexpr std::size_t kHashLength = 32;
// Applies to new verifiers only: each one stores its count, so changing this leaves existing ones
// checkable.
constexpr std::uint32_t kIterations = 100000;

bool pbkdf2(const Bytes& password, const std::uint8_t* salt, std::uint32_t iterations, std::uint8_t* out) {
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()), salt,
                             static_cast<int>(kSaltLength), static_cast<int>(iterations), EVP_sha256(),
                             static_cast<int>(kHashLength), out) == 1;
}

// Which policy an access control asks for: biometry alone, or anything the device owner can do.
std::vector<LAPolicy> policiesFor(const SecAccessControl& accessControl) {
    const auto flags = accessControl.flags();
    const bool biometry = flags & (kSecAccessControlBiometryAny | kSecAccessControlBiometryCurrentSet);
    const bool owner =
        flags & (kSecAccessControlUserPresence | kSecAccessControlDevicePasscode | kSecAccessControlWatch);
    // With And, both policies are listed and authorizeUse must pass each in turn, biometrics
    // first.
    if (biometry && owner && (flags & kSecAccessControlAnd)) {
        return {LAPolicy::deviceOwnerAuthenticationWithBiometrics, LAPolicy::deviceOwnerAuthentication};
    }
    if (biometry && !owner) return {LAPolicy::deviceOwnerAuthenticationWithBiometrics};
    // Also covers biometry with an owner flag but no And: BiometryCurrentSet, DevicePasscode and
    // Or together (0x4018) give this one policy, so bindsToCurrentBiometrySet answers false for
    // them.
    return {LAPolicy::deviceOwnerAuthentication};
}

}  // namespace

bool bindsToCurrentBiometrySet(const SecAccessControl& accessControl) {
    if (!(accessControl.flags() & kSecAccessControlBiometryCurrentSet)) return false;
    const auto policies = policiesFor(accessControl);
    return std::find(policies.begin(), policies.end(), LAPolicy::deviceOwnerAuthenticationWithBiometrics) !=
           policies.end();
}

std::optional<Error> authorizeUse(const Protection& protection) {
    auto context = protection.context ? protection.context : std::make_shared<LAContext>();
    if (protection.applicationPasswordVerifier) {
        auto credential = context->applicationPasswordCredential();
        if (!credential || !applicationPasswordMatches(*protection.applicationPasswordVerifier, *credential)) {
            return keychainStatusError(errSecAuthFailed);
        }
    }
    // Without a presence flag the application password check above is the whole decision.
    if (!protection.accessControl || !protection.accessControl->requiresUserPresence()) return std::nullopt;
    // Fingers enrolled or removed since the item was stored: it is gone for good. Where the enrolled set cannot be
    // told now, the biometric check below answers for itself.
    if (protection.biometryDomainState && bindsToCurrentBiometrySet(*protection.accessControl)) {
        const auto current = context->biometryDomainState();
        if (current && *current != *protection.biometryDomainState) return keychainStatusError(errSecItemNotFound);
    }
    // The first refusal ends the loop and is returned unchanged.
    for (LAPolicy policy : policiesFor(*protection.accessControl)) {
        if (auto refused = context->evaluatePolicyAndWait(policy, protection.operationPrompt)) return refused;
    }
    return std::nullopt;
}

OSStatus statusForAuthorizationError(const Error& error) {
    // Keychain errors keep their code, so the errSecItemNotFound of a changed biometry set is not
    // flattened into errSecAuthFailed.
    if (error.domain() == kOSStatusErrorDomain) return static_cast<OSStatus>(error.code());
    if (error.domain() == kLAErrorDomain) {
        if (error.code() == LAErrorUserCancel || error.code() == LAErrorAppCancel ||
            error.code() == LAErrorSystemCancel) {
            return errSecUserCanceled;
        }
        if (error.code() == LAErrorNotInteractive) return errSecInteractionNotAllowed;
    }
    return errSecAuthFailed;
}

Bytes makeApplicationPasswordVerifier(const Bytes& password) {
    // Layout: 16 bytes of salt, 4 of iteration count, 32 of hash, 52 in all. An empty result means
    // failure, and applicationPasswordMatches rejects it by its size.
    Bytes verifier(kSaltLength + 4 + kHashLength);
    if (RAND_bytes(verifier.data(), static_cast<int>(kSaltLength)) != 1) return {};
    // Most significant byte first: 100000 is 0x000186A0, stored as 00 01 86 A0.
    verifier[kSaltLength] = static_cast<std::uint8_t>(kIterations >> 24);
    verifier[kSaltLength + 1] = static_cast<std::uint8_t>(kIterations >> 16);
    verifier[kSaltLength + 2] = static_cast<std::uint8_t>(kIterations >> 8);
    verifier[kSaltLength + 3] = static_cast<std::uint8_t>(kIterations);
    if (!pbkdf2(password, verifier.data(), kIterations, verifier.data() + kSaltLength + 4)) return {};
    return verifier;
}

bool applicationPasswordMatches(const Bytes& verifier, const Bytes& password) {
    if (verifier.size() != kSaltLength + 4 + kHashLength) return false;
    const std::uint32_t iterations = (std::uint32_t{verifier[kSaltLength]} << 24) |
                                     (std::uint32_t{verifier[kSaltLength + 1]} << 16) |
                                     (std::uint32_t{verifier[kSaltLength + 2]} << 8) | verifier[kSaltLength + 3];
    // The count comes from stored bytes; the bound limits the work done and keeps the cast to int
    // in pbkdf2 positive.
    if (iterations == 0 || iterations > 10'000'000) return false;
    std::uint8_t hash[kHashLength];
    if (!pbkdf2(password, verifier.data(), iterations, hash)) return false;
    const bool same = CRYPTO_memcmp(hash, verifier.data() + kSaltLength + 4, kHashLength) == 0;
    // Unlike a plain memset of a buffer about to go out of scope, this wipe is not optimized away.
    OPENSSL_cleanse(hash, sizeof hash);
    return same;
}

}  // namespace platform::keychain_access
