#pragma once

#include <cstdint>
#include <string>

#include "Platform/Error.h"

namespace platform {

// A keychain status code. The numbers are part of every caller's logic and stay as they are.
using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
// The keychain's database cannot be written: its disk is full.
inline constexpr OSStatus errSecDiskFull = -34;
inline constexpr OSStatus errSecIO = -36;
// One of the keychain's database files cannot be read or written by this user (its mode or its owner); the Secret
// Service has nothing to do with it.
inline constexpr OSStatus errSecFileAccessDenied = -54;
// The keychain's database or its folder cannot be written: the file system or the folder refuses writes.
inline constexpr OSStatus errSecWrPerm = -61;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecUserCanceled = -128;
// No keychain can be reached: the Secret Service holding the master key is gone, or the database
// cannot be opened.
inline constexpr OSStatus errSecNotAvailable = -25291;
// Wrong or missing application password; wrong PKCS#12 passphrase; failed user verification.
inline constexpr OSStatus errSecAuthFailed = -25293;
// The keychain's master key does not open it: the key is gone from where the database says it lives, or it is not
// this database's key, while the database holds items sealed under it.
inline constexpr OSStatus errSecInvalidKeychain = -25295;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
// The secret needs the user (a locked Secret Service, or user presence with interaction not allowed).
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
// Stored bytes (or bytes handed in) cannot be decoded: a corrupted item, a malformed key.
inline constexpr OSStatus errSecDecode = -26275;
inline constexpr OSStatus errSecMissingEntitlement = -34018;
inline constexpr OSStatus errSecInvalidData = -67673;
// A signature that does not verify.
inline constexpr OSStatus errSecVerifyFailed = -67808;

// Error domain of keychain and key errors that carry a status as their code.
inline constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";

// The system's message for a status; the empty text for a status it has no message for.
std::string keychainStatusMessage(OSStatus status);

// Returns a failed status from the calling function, which itself answers an OSStatus:
//     VELK_RETURN_IF_FAILED(checkGroup(query.accessGroup));
#define VELK_RETURN_IF_FAILED(expression)                               \
    do {                                                                \
        if (const ::platform::OSStatus velkFailedStatus = (expression); \
            velkFailedStatus != ::platform::errSecSuccess) {            \
            return velkFailedStatus;                                    \
        }                                                               \
    } while (false)

// An error of kOSStatusErrorDomain with the status as code and its message as description.
Error keychainStatusError(OSStatus status, ValueDictionary userInfo = {});

}  // namespace platform
