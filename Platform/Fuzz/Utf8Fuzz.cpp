// libFuzzer target for the UTF-8 validator and decoder. A second, differently built judge (the table of
// well-formed byte sequences in the Unicode standard) must agree on every input, and every decoded scalar
// must encode back to the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/Encoding.h"

namespace {

// Both ends are inclusive.
struct Range {
    std::uint8_t low, high;
};

// The length of the well-formed sequence at data, or 0.
std::size_t wellFormedLength(const std::uint8_t* data, std::size_t size) {
    // A row shorter than four bytes leaves its last ranges zero; length keeps them from being
    // compared.
    struct Row {
        Range bytes[4];
        std::size_t length;
    };
    // The lead bytes of the rows do not overlap, so at most one row fits. Some second bytes are
    // narrowed: 0xE0 and 0xF0 raise the low end to refuse overlong forms, 0xED stops at 0x9F to
    // refuse surrogates, and 0xF4 stops at 0x8F to refuse anything above U+10FFFF.
    static constexpr Row kRows[] = {
        {{{0x00, 0x7F}}, 1},
        {{{0xC2, 0xDF}, {0x80, 0xBF}}, 2},
        {{{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}}, 3},
        {{{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
        {{{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}}, 3},
        {{{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
        {{{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
        {{{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
        {{{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
    };
    for (const auto& row : kRows) {
        // Checked before any byte is read; a sequence cut off by the end of the input fits no row
        // and gives 0.
        if (size < row.length) continue;
        bool matches = true;
        for (std::size_t i = 0; i < row.length && matches; ++i) {
            matches = data[i] >= row.bytes[i].low && data[i] <= row.bytes[i].high;
        }
        if (matches) return row.length;
    }
    return 0;
}

// U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, which is E2 82 AC.
std::string encoded(char32_t scalar) {
    std::string out;
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool judged = true;
    for (std::size_t position = 0; position < size;) {
        const std::size_t expected = wellFormedLength(data + position, size - position);
        // The decoder advances position itself, so the start is kept to measure its step.
        const std::size_t start = position;
        const auto scalar = platform::encoding::decodeUtf8Scalar(text, position);
        // On a malformed sequence the decoder must return nothing and step exactly one byte, which
        // also keeps this loop moving; one such byte makes the whole text invalid.
        if (expected == 0) {
            if (scalar || position != start + 1) std::abort();
            judged = false;
            continue;
        }
        if (!scalar || position != start + expected || encoded(*scalar) != text.substr(start, expected)) std::abort();
    }
    // Empty input skips the loop and so must count as valid.
    if (platform::encoding::isValidUtf8(text) != judged) std::abort();
    return 0;
}
