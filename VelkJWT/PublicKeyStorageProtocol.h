#pragma once

#include <string>

#include "Platform/Bytes.h"

namespace velk::jwt {

// A caller's store for cached signing keys. The token library keeps key bytes under a key tag and the
// tag of the newest cached key under "com.velk.jwt.keys". Each operation throws the store's own error.
class PublicKeyStorageProtocol {
public:
    virtual ~PublicKeyStorageProtocol() = default;

    // Stores the bytes under the identifier, replacing what was there.
    virtual void save(const platform::Bytes& data, const std::string& identifier) = 0;
    // The bytes stored under the identifier; throws when nothing is stored there.
    virtual platform::Bytes data(const std::string& identifier) = 0;
    // Removes what is stored under the identifier.
    virtual void deleteWith(const std::string& identifier) = 0;
};

}  // namespace velk::jwt
