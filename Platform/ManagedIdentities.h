#pragma once

#include <filesystem>
#include <string>

#include "Platform/Keychain.h"

namespace platform {

// Identities an administrator delivers to the machine: files in "identities" of the managed-preferences folder,
// each a PEM file (a certificate and its unencrypted PKCS#8 key) or a PKCS#12 file without passphrase. A file
// counts under the rule of managed preferences: a regular file, and its folders, not writable by group or others
// and owned by root (or, when the folder comes from $QUARNEL_MANAGED_PREFERENCES_DIR, by the effective user).
//
// The keychain mirrors the folder: each valid file is one identity whose items are labelled kLabelPrefix + the
// file name. Items of other labels are never touched.
class ManagedIdentities {
public:
    static constexpr const char* kLabelPrefix = "managed-identity:";
    // Files above this size are not identities.
    static constexpr std::size_t kMaximumFileSize = 1 << 20;

    // "<managedPreferencesDirectory()>/identities"
    static std::filesystem::path directory();

    // Brings the keychain in line with the folder: when a file was added, changed or removed, every managed
    // identity is stored afresh from the files (so a key shared by two files is never left behind or lost).
    // Files that are not trusted or not identities are skipped and logged. Blocks on the disk and the keychain;
    // answers the first keychain failure, else errSecSuccess.
    [[nodiscard]] static OSStatus synchronize(Keychain& keychain);
};

}  // namespace platform
