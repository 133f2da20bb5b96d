#pragma once

#include <stdexcept>
#include <string>

#include "Platform/Bytes.h"

namespace velk::jwt {

// Raised for a digest size that no caller in the library passes: a programming error, not bad input.
class DigestSizeException : public std::invalid_argument {
public:
    DigestSizeException(std::string name, std::string reason)
        : std::invalid_argument(name + ": " + reason), name_(std::move(name)), reason_(std::move(reason)) {}
    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }

private:
    std::string name_;
    std::string reason_;
};

// SHA digest of the data by size in bits: 1 (SHA-1), 256, 384 or 512. Any other size throws
// DigestSizeException("SHA", "invalidate SHA function size").
platform::Bytes jwtShaDigest(const platform::Bytes& data, int size);

// HMAC-SHA-256/384/512 of the data under the secret by size in bits. Any other size (SHA-1 included)
// throws DigestSizeException("HMAC", "invalidate sha function size").
platform::Bytes jwtHmacSignature(const platform::Bytes& data, int size, const platform::Bytes& secret);

}  // namespace velk::jwt
