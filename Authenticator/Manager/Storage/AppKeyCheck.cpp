/*
 * Finds out whether the app's keys can be read and, if not, sorts the failure into a status the
 * caller can act on. checkAppKeys tries both lookups and hands the first error to
 * classifyAppKeyFailure, which searches the error and its underlying errors for a known keychain
 * code. The optional cause receives the code behind the answer.
 */
#include "Authenticator/Manager/Storage/AppKeyCheck.h"

#include <optional>

#include "Platform/KeychainStatus.h"

namespace quarnel {

namespace {

// None means the code decides nothing, which lets the caller go on to a deeper error.
std::optional<AppKeyStatus> statusFor(std::int64_t code) {
    switch (code) {
        case platform::errSecInteractionNotAllowed:
        case platform::errSecNotAvailable:
            return AppKeyStatus::unavailable;
        case platform::errSecDiskFull:
        case platform::errSecWrPerm:
        case platform::errSecFileAccessDenied:
            return AppKeyStatus::unwritable;
        case platform::errSecInvalidKeychain:
            return AppKeyStatus::lost;
        default:
            return std::nullopt;
    }
}

}  // namespace

AppKeyStatus classifyAppKeyFailure(const platform::Error& failure, platform::OSStatus* cause) {
    // A provisional value, replaced below once a known code is found. If none is, a failure from
    // another domain leaves errSecSuccess here, so judge by the returned status, not by cause.
    if (cause) *cause = failure.domain() == platform::kOSStatusErrorDomain ? static_cast<platform::OSStatus>(failure.code())
                                                                           : platform::errSecSuccess;
    for (const auto* error = &failure; error; error = error->underlyingError().get()) {
        // Codes have meaning only within their domain; an equal number from another domain must
        // not be matched.
        if (error->domain() != platform::kOSStatusErrorDomain) continue;
        if (const auto status = statusFor(error->code())) {
            // The outermost known code wins. For example, an unlisted keychain error wrapping
            // errSecDiskFull gives unwritable, with errSecDiskFull as cause.
            if (cause) *cause = static_cast<platform::OSStatus>(error->code());
            return *status;
        }
    }
    return AppKeyStatus::failed;
}

AppKeyStatus checkAppKeys(AppKeyLookupProtocol& keys, platform::OSStatus* cause) {
    if (cause) *cause = platform::errSecSuccess;
    // The first failure ends the check, so when both lookups would fail only the one with isPublic
    // false is reported.
    for (const bool isPublic : {false, true}) {
        try {
            (void)keys.retrieveExistingKey(isPublic);  // only whether the lookup answers matters
        } catch (const platform::Error& failure) {
            return classifyAppKeyFailure(failure, cause);
        }
    }
    return AppKeyStatus::readable;
}

}  // namespace quarnel
