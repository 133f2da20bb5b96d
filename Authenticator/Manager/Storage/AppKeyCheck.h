#pragma once

#include <optional>

#include "Platform/Error.h"
#include "Platform/KeyRef.h"
#include "Platform/KeychainStatus.h"

namespace quarnel {

// Looks up one half of the application's record-encryption key pair.
class AppKeyLookupProtocol {
public:
    virtual ~AppKeyLookupProtocol() = default;
    // The half, or none when the keychain holds none; throws a platform::Error when the keychain fails to answer.
    virtual std::optional<platform::KeyRef> retrieveExistingKey(bool isPublic) = 0;
};

// What reading the application's key pair says about the key store.
enum class AppKeyStatus {
    // Both halves answered (a half that is not there counts as an answer).
    readable,
    // The keychain cannot be reached right now: the Secret Service that keeps its master key is locked or gone.
    // Nothing is known about the keys; asking again later may answer.
    unavailable,
    // The keychain's database cannot be written: its disk is full or its folder refuses writes. Nothing is known
    // about the keys; asking again once there is space, or access, may answer.
    unwritable,
    // The keychain answered with a failure about the keys themselves.
    failed,
    // The keychain holds items that no master key at hand opens (its key is gone from the Secret Service or its key
    // file, or is not its key): nothing can be read, and only setting them aside, on the user's word, helps.
    lost,
};

// Whether the status says that the key store is not ready (locked, unreachable or unwritable), so that nothing is
// known about the keys yet.
constexpr bool keyStoreNotReady(AppKeyStatus status) {
    return status == AppKeyStatus::unavailable || status == AppKeyStatus::unwritable;
}

// The one reading of the key pair that the launch and the first screen share: the private half, then the public
// half only when the private lookup answered. Never cached: every call asks the keychain. Blocks on the keychain.
// The platform status of a failed lookup goes into cause when one is given (errSecSuccess when both answered).
AppKeyStatus checkAppKeys(AppKeyLookupProtocol& keys, platform::OSStatus* cause = nullptr);

// How a failed lookup counts, from the platform status the failure carries (itself or its underlying error): a
// locked (-25308) or unreachable (-25291) keychain is unavailable, a full disk (-34), a folder that refuses writes
// (-61) or a database file that refuses this user (-54) is unwritable, a keychain whose master key does not open its
// items (-25295) is lost; any other failure is failed. The status that decided goes into cause when one is given.
AppKeyStatus classifyAppKeyFailure(const platform::Error& failure, platform::OSStatus* cause = nullptr);

}  // namespace quarnel
