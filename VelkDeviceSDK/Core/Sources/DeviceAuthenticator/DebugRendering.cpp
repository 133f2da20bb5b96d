#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"

#include <cstdint>
#include <optional>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace velk::sdk::rendering {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the UTF-8 sequence at `position`; returns the code point and advances `position`. An invalid
// or truncated sequence consumes one byte and decodes as no code point.
std::optional<char32_t> decodeScalar(std::string_view text, std::size_t& position) {
    const auto lead = static_cast<unsigned char>(text[position]);
    std::size_t length = 0;
    char32_t scalar = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++position;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        ++position;
        return std::nullopt;
    }
    if (position + length > text.size()) {
        ++position;
        return std::nullopt;
    }
    for (std::size_t index = 1; index < length; ++index) {
        const auto continuation = static_cast<unsigned char>(text[position + index]);
        if ((continuation & 0xC0) != 0x80) {
            ++position;
            return std::nullopt;
        }
        scalar = (scalar << 6) | (continuation & 0x3F);
    }
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        ++position;
        return std::nullopt;
    }
    position += length;
    return scalar;
}

void appendHexEscape(std::string& out, char32_t scalar) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[scalar & 0xF]);
        scalar >>= 4;
    } while (scalar != 0);
    out += "\\u{" + digits + "}";
}

void appendUtf8(std::string& out, std::string_view text, std::size_t begin, std::size_t end) {
    out.append(text.substr(begin, end - begin));
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = position;
        const auto scalar = decodeScalar(text, position);
        if (!scalar) {
            appendHexEscape(out, kReplacementCharacter);
            continue;
        }
        switch (*scalar) {
            case U'"':
                out += "\\\"";
                break;
            case U'\'':
                out += "\\'";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\0':
                out += "\\0";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            default:
                if (*scalar < 0x20 || (*scalar >= 0x7F && *scalar <= 0x9F)) {
                    appendHexEscape(out, *scalar);
                } else {
                    appendUtf8(out, text, start, position);
                }
        }
    }
    out += "\"";
    return out;
}

std::string error(const platform::Error& value) {
    if (auto sdkError = dynamic_cast<const DeviceAuthenticatorError*>(&value)) {
        return sdkError->debugDescription();
    }
    if (auto securityError = dynamic_cast<const SecurityError*>(&value)) {
        return securityError->debugDescription();
    }
    if (auto storageError = dynamic_cast<const StorageError*>(&value)) {
        return storageError->debugDescription();
    }
    return "Error Domain=" + value.domain() + " Code=" + std::to_string(value.code()) + " " +
           quoted(value.description());
}

}  // namespace velk::sdk::rendering
