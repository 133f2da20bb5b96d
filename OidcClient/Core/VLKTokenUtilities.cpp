/*
 * Stateless helpers that encode bytes and form text, make random strings, hash, and shorten
 * secrets for printing. Redaction measures text in UTF-8 characters, while form encoding works on
 * single bytes, so one accented letter counts once in the first and becomes two escapes in the
 * second.
 */
#include "OidcClient/Core/VLKTokenUtilities.h"

#include <stdexcept>

#include "Platform/Crypto.h"
#include "Platform/Encoding.h"

namespace velk::oidc {

namespace {

// The kept length must stay below this limit, or a text just over it would be shown whole. With 8
// and 6, a text of nine characters still hides three.
constexpr std::size_t kLongestFullyRedacted = 8;
constexpr std::size_t kKeptCharacters = 6;

// Where the n-th UTF-8 character starts (the text's length when it has fewer), so a secret is never cut inside
// a character.
std::size_t offsetOfCharacter(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes look like 10xxxxxx, so this test passes only for bytes that
        // start a character. "é" is C3 A9: C3 counts, A9 does not.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == n) return i;
            ++seen;
        }
    }
    return text.size();
}

std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Space is accepted here although it is not sent as it is; formUrlEncode handles it before asking.
bool isFormUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string VLKTokenUtilities::encodeBase64urlNoPadding(const platform::Bytes& bytes) {
    return platform::encoding::base64UrlEncode(bytes);
}

std::optional<std::string> VLKTokenUtilities::randomURLSafeStringWithSize(std::size_t size) {
    // Only std::runtime_error becomes "no value"; other exceptions pass to the caller.
    try {
        return encodeBase64urlNoPadding(platform::randomBytes(size));
    } catch (const std::runtime_error&) {
        // The generator failed: there is no safe value to offer.
        return std::nullopt;
    }
}

platform::Bytes VLKTokenUtilities::sha256(std::string_view text) {
    const platform::Bytes bytes = platform::bytesFromString(text);
    return platform::crypto::digest(platform::crypto::DigestAlgorithm::sha256, bytes);
}

std::optional<std::string> VLKTokenUtilities::redact(const std::optional<std::string>& text) {
    if (!text || text->empty()) return text;
    if (characterCount(*text) <= kLongestFullyRedacted) return std::string("[redacted]");
    return text->substr(0, offsetOfCharacter(*text, kKeptCharacters)) + "...[redacted]";
}

std::string VLKTokenUtilities::formUrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char character : text) {
        // As a signed char, a byte above 7F could be negative and give a wrong index into kHex.
        // "é" becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(character);
        if (byte == ' ') {
            encoded += '+';
        } else if (isFormUnreserved(byte)) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

}  // namespace velk::oidc
