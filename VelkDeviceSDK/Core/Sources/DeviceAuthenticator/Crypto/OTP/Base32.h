#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Bytes.h"

namespace velk::sdk {

// Decoder for the Base32 text (RFC 4648 alphabet) in which an org hands out a TOTP secret.
struct Base32 {
    // 256 entries indexed by code point: the 5-bit value of each alphabet letter, 0xFF for anything else.
    using DecodingTable = std::array<std::uint8_t, 256>;

    // "A"-"Z" and "a"-"z" are 0-25, "2"-"7" are 26-31.
    static const DecodingTable& standardDecodingTable();

    // The decoded bytes; no value (and one line in the system log saying why) when the text is not
    // alphabet characters followed by 0, 1, 3, 4 or 6 "=", or leaves a partial group of 1, 3 or 6
    // characters. The empty text decodes to no bytes. Unused low bits of the last character are ignored.
    static std::optional<platform::Bytes> decode(std::string_view text, const DecodingTable& decodingTable);
};

}  // namespace velk::sdk
