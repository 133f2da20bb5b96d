/*
 * Turns numeric keychain statuses into readable text and into Error values. The error builder gets
 * its description from the message lookup, so both give the same wording for a status. Neither
 * keeps any state, so calls can come in any order.
 */
#include "Platform/KeychainStatus.h"

namespace platform {

// Every status constant declared in the header has its own case here. The switch is over a plain
// integer, so a constant added there without a case still builds and gets the empty text.
std::string keychainStatusMessage(OSStatus status) {
    switch (status) {
        case errSecSuccess:
            return "No error.";
        case errSecUnimplemented:
            return "Function or operation not implemented.";
        case errSecDiskFull:
            return "The disk is full.";
        case errSecIO:
            return "I/O error.";
        case errSecFileAccessDenied:
            return "The keychain's files cannot be read or written by this user.";
        case errSecWrPerm:
            return "Write permissions error.";
        case errSecParam:
            return "One or more parameters passed to a function were not valid.";
        case errSecAllocate:
            return "Failed to allocate memory.";
        case errSecUserCanceled:
            return "User canceled the operation.";
        case errSecNotAvailable:
            return "No keychain is available. You may need to restart your computer.";
        case errSecAuthFailed:
            return "The user name or passphrase you entered is not correct.";
        case errSecInvalidKeychain:
            return "The specified keychain is not a valid keychain file.";
        case errSecDuplicateItem:
            return "The specified item already exists in the keychain.";
        case errSecItemNotFound:
            return "The specified item could not be found in the keychain.";
        case errSecInteractionNotAllowed:
            return "User interaction is not allowed.";
        case errSecDecode:
            return "Unable to decode the provided data.";
        case errSecMissingEntitlement:
            return "A required entitlement isn't present.";
        case errSecInvalidData:
            return "The data is not valid.";
        case errSecVerifyFailed:
            return "A cryptographic verification failure has occurred.";
        default:
            // An unlisted status such as -1 ends here as an empty string, not as a failure.
            return {};
    }
}

// Success is not filtered out: status 0 yields an Error with code 0 and "No error.", so test the
// status first. For -25300 the code stays -25300 and the description says the item could not be
// found.
Error keychainStatusError(OSStatus status, ValueDictionary userInfo) {
    return Error(kOSStatusErrorDomain, status, keychainStatusMessage(status), std::move(userInfo));
}

}  // namespace platform
