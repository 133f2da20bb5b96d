#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Platform/Bytes.h"

// Message digests, HMAC and constant-time comparison (OpenSSL EVP underneath).
namespace platform::crypto {

enum class DigestAlgorithm { sha1, sha256, sha384, sha512 };

// Output length in bytes: 20, 32, 48 or 64.
std::size_t digestLength(DigestAlgorithm algorithm);

// The FIPS 180-4 digest of the data.
Bytes digest(DigestAlgorithm algorithm, std::span<const std::uint8_t> data);

// A SHA-1 digest (FIPS 180-4): exactly 20 bytes.
class Sha1Digest {
public:
    static Sha1Digest of(std::span<const std::uint8_t> data);

    const std::array<std::uint8_t, 20>& bytes() const { return bytes_; }
    // 40 upper-case hexadecimal digits, two per byte in byte order, no separator.
    std::string hexString() const;

    bool operator==(const Sha1Digest&) const = default;

private:
    explicit Sha1Digest(const std::array<std::uint8_t, 20>& bytes) : bytes_(bytes) {}
    std::array<std::uint8_t, 20> bytes_;
};

// RFC 2104 HMAC of the data under the key; any key length is accepted, the empty key included.
Bytes hmac(DigestAlgorithm algorithm, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// True when both byte strings have the same length and content. The content comparison takes the same
// time wherever the first difference lies, so it is safe for MACs and other secrets; only the length
// (which is not secret for a MAC of a known algorithm) decides early.
bool constantTimeEquals(std::span<const std::uint8_t> lhs, std::span<const std::uint8_t> rhs);

}  // namespace platform::crypto
