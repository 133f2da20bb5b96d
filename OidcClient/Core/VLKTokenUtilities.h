#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Bytes.h"

namespace velk::oidc {

// Encodings, random texts, digests and redaction shared by the requests and responses of the core.
class VLKTokenUtilities {
public:
    VLKTokenUtilities() = delete;

    // RFC 4648 base64url without padding.
    [[nodiscard]] static std::string encodeBase64urlNoPadding(const platform::Bytes& bytes);

    // base64url text of `size` cryptographically secure random bytes (32 bytes give 43 characters); no value
    // when the random generator fails.
    [[nodiscard]] static std::optional<std::string> randomURLSafeStringWithSize(std::size_t size);

    // The SHA-256 digest of the text's UTF-8 bytes.
    [[nodiscard]] static platform::Bytes sha256(std::string_view text);

    // What a log line may show of a secret: up to 8 characters become "[redacted]"; a longer text keeps its
    // first six characters, followed by "...[redacted]". No value and the empty text stay as they are.
    [[nodiscard]] static std::optional<std::string> redact(const std::optional<std::string>& text);

    // application/x-www-form-urlencoded text: every byte outside " *-._", letters and digits becomes %XX, then
    // every space becomes "+".
    [[nodiscard]] static std::string formUrlEncode(std::string_view text);
};

}  // namespace velk::oidc
