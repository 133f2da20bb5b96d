/*
 * Renders text and errors for debug output. Text is quoted and escaped one Unicode scalar at a
 * time, so control characters and malformed bytes show up as visible escapes. Errors of the SDK's
 * own types supply their own debug text, and other errors get a generic line whose description
 * goes through the same quoting.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"

#include <cstdint>
#include <optional>

#include "Platform/Encoding.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace velk::sdk::rendering {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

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
        // Nothing else in the loop moves `position`, so the loop relies on this call advancing it,
        // even when the bytes are malformed.
        const auto scalar = platform::encoding::decodeUtf8Scalar(text, position);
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
                // Covers the remaining control characters: those below 0x20, then 0x7F to 0x9F.
                // Everything else is copied as its original bytes.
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

// The dynamic type decides the form, so an SDK error passed as the base type still renders in
// full.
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
           rendering::quoted(value.description());
}

}  // namespace velk::sdk::rendering
