#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Bytes.h"

// Text encodings of bytes. Decoders answer no value on any input they do not accept.
namespace platform::encoding {

// RFC 4648 base64 with padding.
std::string base64Encode(const Bytes& bytes);
// Strict: the standard alphabet, padding required to a multiple of four, no whitespace.
std::optional<Bytes> base64Decode(std::string_view text);
// Lenient: characters outside the standard alphabet (line breaks, spaces, "-", "_", ...) are skipped;
// "=" may only end the text and its count is not checked. A final group of one digit answers no value.
std::optional<Bytes> base64DecodeIgnoringUnknownCharacters(std::string_view text);

// RFC 4648 base64url, written without padding.
std::string base64UrlEncode(const Bytes& bytes);
// Strict: the url-safe alphabet only, no padding, no whitespace, and a length that is not 1 modulo 4.
std::optional<Bytes> base64UrlDecodeStrict(std::string_view text);
// The parts of a compact token as peers write them: either alphabet; the "=" that complete the text to a multiple
// of four may be missing, and those present count ("ab=" decodes); the unused low bits of the last digit are
// ignored. Anything else outside the alphabet (whitespace included), misplaced padding and a length of 1 modulo
// 4 answer no value.
std::optional<Bytes> base64UrlDecodeCompletingPadding(std::string_view text);
// Lenient: either alphabet, and every other character but "=" skipped, as base64DecodeIgnoringUnknownCharacters.
std::optional<Bytes> base64UrlDecodeIgnoringUnknownCharacters(std::string_view text);

// Hexadecimal.
std::string hexLower(const Bytes& bytes);
std::string hexUpper(const Bytes& bytes);
// Either case; an odd length or a non-hex character answers no value.
std::optional<Bytes> hexDecode(std::string_view text);

// RFC 4648 Base32 (upper-case alphabet, with padding). The decoder that reads an org's secrets is the
// device SDK's Base32.
std::string base32Encode(const Bytes& bytes);

// UTF-8. The one validator and decoder of the code base: well-formed means no overlong form, no surrogate,
// nothing above U+10FFFF and no truncated sequence.
bool isValidUtf8(std::string_view text);
bool isValidUtf8(const Bytes& bytes);
// Decodes the scalar value that starts at position and moves position past it. A byte that does not start a
// well-formed sequence is consumed alone and decodes as no value. position must be before the end.
std::optional<char32_t> decodeUtf8Scalar(std::string_view text, std::size_t& position);
// The text with U+FFFD in place of every byte that does not start a well-formed sequence.
std::string repairedUtf8(std::string_view text);

}  // namespace platform::encoding

namespace platform {

// A random (version 4) UUID.
class Uuid {
public:
    Uuid();  // a new random UUID
    static std::optional<Uuid> fromString(std::string_view text);
    // Upper-case text "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool operator==(const Uuid&) const = default;

private:
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
    std::array<std::uint8_t, 16> bytes_{};
};

// Cryptographically secure random bytes (OpenSSL RAND_bytes); throws std::runtime_error on failure.
Bytes randomBytes(std::size_t count);

}  // namespace platform
