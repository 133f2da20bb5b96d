#pragma once

#include <string>

namespace velk::jwt {

// The keychain side of the key cache's record of the newest key: one generic password of account
// "com.velk.jwt.keys" (no service) holding that key's tag.
class VelkKeychain {
public:
    static constexpr const char* kRecordAccount = "com.velk.jwt.keys";

    // Makes the tag the recorded one. The key under the tag recorded before is removed from the keychain
    // unless it is this very tag. Never fails: a record that cannot be written is reported on standard output.
    static void cacheKeyTag(const std::string& tag);
};

}  // namespace velk::jwt
