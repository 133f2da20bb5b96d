#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/OTP/Base32.h"

#include <string>
#include <vector>

#include "Platform/Encoding.h"
#include "Platform/SystemLog.h"

namespace velk::sdk {
namespace {

// The code points of a text; a byte that does not start a well-formed UTF-8 sequence stands for itself,
// above the table's range, so it is refused like any character outside the alphabet.
std::vector<std::uint32_t> codePoints(std::string_view text) {
    std::vector<std::uint32_t> points;
    points.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        points.push_back(platform::encoding::decodeUtf8Scalar(text, position).value_or(0x110000));
    }
    return points;
}

// Why a text was refused; never the text itself, which is a secret.
void logRefusal(std::string_view reason) {
    platform::SystemLog::write(platform::SystemLog::Priority::defaultPriority, "com.velk.quarnel", "DeviceSDK", reason);
}

std::size_t paddingLength(std::string_view text) {
    if (text.ends_with("======")) return 6;
    if (text.ends_with("====")) return 4;
    if (text.ends_with("===")) return 3;
    if (text.ends_with("=")) return 1;
    return 0;
}

}  // namespace

const Base32::DecodingTable& Base32::standardDecodingTable() {
    static const DecodingTable table = [] {
        DecodingTable entries;
        entries.fill(0xFF);
        for (int i = 0; i < 26; ++i) {
            entries[static_cast<std::size_t>('A' + i)] = static_cast<std::uint8_t>(i);
            entries[static_cast<std::size_t>('a' + i)] = static_cast<std::uint8_t>(i);
        }
        for (int i = 0; i < 6; ++i) entries[static_cast<std::size_t>('2' + i)] = static_cast<std::uint8_t>(26 + i);
        return entries;
    }();
    return table;
}

std::optional<platform::Bytes> Base32::decode(std::string_view text, const DecodingTable& decodingTable) {
    const std::vector<std::uint32_t> points = codePoints(text);
    const std::size_t count = points.size();
    if (count == 0) return platform::Bytes{};

    // Accepted only when exactly the characters before the padding are in the alphabet.
    const std::size_t padding = paddingLength(text);
    std::size_t firstInvalid = count;
    for (std::size_t i = 0; i < count; ++i) {
        if (points[i] > 255 || decodingTable[points[i]] > 31) {
            firstInvalid = i;
            break;
        }
    }
    if (firstInvalid != count && firstInvalid != count - padding) {
        logRefusal("string contains some invalid characters.");
        return std::nullopt;
    }

    const std::size_t length = count - padding;
    const std::size_t remainder = length % 8;
    if (remainder == 1 || remainder == 3 || remainder == 6) {
        logRefusal("string length is invalid.");
        return std::nullopt;
    }

    platform::Bytes out;
    out.reserve(length * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < length; ++i) {
        buffer = (buffer << 5) | decodingTable[points[i]];
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    return out;
}

}  // namespace velk::sdk
