#include "Platform/Encoding.h"

#include <openssl/rand.h>
#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace platform::encoding {

namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64UrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::string base64EncodeWith(const Bytes& bytes, std::string_view alphabet, bool pad) {
    const std::size_t whole = bytes.size() / 3;
    const std::size_t rest = bytes.size() - whole * 3;
    std::string text(whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '=');
    char* out = text.data();
    const std::uint8_t* in = bytes.data();
    for (std::size_t group = 0; group < whole; ++group, in += 3, out += 4) {
        const std::uint32_t value = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        out[0] = alphabet[(value >> 18) & 0x3f];
        out[1] = alphabet[(value >> 12) & 0x3f];
        out[2] = alphabet[(value >> 6) & 0x3f];
        out[3] = alphabet[value & 0x3f];
    }
    if (rest != 0) {
        const std::uint32_t value = (std::uint32_t{in[0]} << 16) | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0);
        out[0] = alphabet[(value >> 18) & 0x3f];
        out[1] = alphabet[(value >> 12) & 0x3f];
        if (rest == 2) out[2] = alphabet[(value >> 6) & 0x3f];
        // With padding, the "=" the text was made of stay.
    }
    return text;
}

// The value of every character in each of the three base64 alphabets the decoders admit, -1 for the rest.
struct Base64DigitTable {
    std::array<std::int8_t, 256> values;
    constexpr Base64DigitTable(bool standard, bool urlSafe) : values() {
        for (auto& value : values) value = -1;
        for (int i = 0; i < 26; ++i) {
            values['A' + i] = static_cast<std::int8_t>(i);
            values['a' + i] = static_cast<std::int8_t>(26 + i);
        }
        for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::int8_t>(52 + i);
        if (standard) {
            values['+'] = 62;
            values['/'] = 63;
        }
        if (urlSafe) {
            values['-'] = 62;
            values['_'] = 63;
        }
    }
};

// The value of one base64 character, or -1. `standard` admits "+" and "/", `urlSafe` admits "-" and "_".
int base64Digit(char c, bool standard, bool urlSafe) {
    static constexpr Base64DigitTable kTables[2][2] = {{{false, false}, {false, true}}, {{true, false}, {true, true}}};
    return kTables[standard][urlSafe].values[static_cast<unsigned char>(c)];
}

// Decodes unpadded base64 digits. A final group of one character is refused; so are unused low bits
// that are not zero when `canonical` is set, so that every text has exactly one decoding.
std::optional<Bytes> base64DecodeDigits(std::string_view digits, bool standard, bool urlSafe, bool canonical = true) {
    if (digits.size() % 4 == 1) {
        return std::nullopt;
    }
    Bytes bytes(digits.size() * 3 / 4);
    std::uint8_t* out = bytes.data();
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (char c : digits) {
        int digit = base64Digit(c, standard, urlSafe);
        if (digit < 0) {
            return std::nullopt;
        }
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<std::uint8_t>((accumulator >> bits) & 0xff);
        }
    }
    if (canonical && (accumulator & ((1u << bits) - 1)) != 0) {
        return std::nullopt;
    }
    return bytes;
}

// Splits off trailing "=" padding; answers no value when the padding is longer than two characters
// or does not complete the text to a multiple of four.
std::optional<std::string_view> strippedPadding(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '=') {
        --end;
    }
    std::size_t padding = text.size() - end;
    if (padding == 0) {
        return text;
    }
    if (padding > 2 || text.size() % 4 != 0) {
        return std::nullopt;
    }
    return text.substr(0, end);
}

// Skips every character that is neither a digit of the alphabets nor "=", which may only end the text (its count
// is not checked). Unused low bits are not checked either: leniency is the point of this decoding.
std::optional<Bytes> decodeIgnoringUnknownCharacters(std::string_view text, bool urlSafe) {
    std::string digits;
    digits.reserve(text.size());
    bool padding = false;
    for (char c : text) {
        if (c == '=') {
            padding = true;
        } else if (base64Digit(c, true, urlSafe) >= 0) {
            if (padding) {
                return std::nullopt;  // padding in the middle
            }
            digits += c;
        }
    }
    return base64DecodeDigits(digits, true, urlSafe, false);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hexWith(const Bytes& bytes, const char* digits) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

}  // namespace

std::string base64Encode(const Bytes& bytes) {
    return base64EncodeWith(bytes, kBase64Alphabet, true);
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    auto digits = strippedPadding(text);
    if (!digits) {
        return std::nullopt;
    }
    return base64DecodeDigits(*digits, true, false);
}

std::optional<Bytes> base64DecodeIgnoringUnknownCharacters(std::string_view text) {
    return decodeIgnoringUnknownCharacters(text, false);
}

std::string base64UrlEncode(const Bytes& bytes) {
    return base64EncodeWith(bytes, kBase64UrlAlphabet, false);
}

std::optional<Bytes> base64UrlDecodeStrict(std::string_view text) {
    return base64DecodeDigits(text, false, true);
}

std::optional<Bytes> base64UrlDecodeCompletingPadding(std::string_view text) {
    const std::string_view digits = text.substr(0, text.find_last_not_of('=') + 1);
    const std::size_t written = text.size() - digits.size();
    const std::size_t missing = (4 - text.size() % 4) % 4;
    if (written + missing > 2) {
        return std::nullopt;
    }
    return base64DecodeDigits(digits, true, true, false);
}

std::optional<Bytes> base64UrlDecodeIgnoringUnknownCharacters(std::string_view text) {
    return decodeIgnoringUnknownCharacters(text, true);
}

std::string hexLower(const Bytes& bytes) {
    return hexWith(bytes, "0123456789abcdef");
}
std::string hexUpper(const Bytes& bytes) {
    return hexWith(bytes, "0123456789ABCDEF");
}

std::optional<Bytes> hexDecode(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hexDigit(text[i]);
        int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>((high << 4) | low));
    }
    return bytes;
}

std::string base32Encode(const Bytes& bytes) {
    std::string text;
    text.reserve((bytes.size() + 4) / 5 * 8);
    std::uint64_t accumulator = 0;
    int bits = 0;
    for (std::uint8_t byte : bytes) {
        accumulator = (accumulator << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            text += kBase32Alphabet[(accumulator >> bits) & 0x1f];
        }
    }
    if (bits > 0) {
        text += kBase32Alphabet[(accumulator << (5 - bits)) & 0x1f];
    }
    while (text.size() % 8 != 0) {
        text += '=';
    }
    return text;
}

std::optional<char32_t> decodeUtf8Scalar(std::string_view text, std::size_t& position) {
    const auto lead = static_cast<unsigned char>(text[position]);
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    std::size_t length = 0;
    char32_t scalar = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        ++position;
        return std::nullopt;
    }
    if (text.size() - position < length) {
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

bool isValidUtf8(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size()) {
        if (!decodeUtf8Scalar(text, position)) return false;
    }
    return true;
}

bool isValidUtf8(const Bytes& bytes) {
    return isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string repairedUtf8(std::string_view text) {
    std::string repaired;
    repaired.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = position;
        if (decodeUtf8Scalar(text, position)) {
            repaired.append(text.substr(start, position - start));
        } else {
            repaired.append("\xEF\xBF\xBD");
        }
    }
    return repaired;
}

}  // namespace platform::encoding

namespace platform {

namespace {

// Random bytes for identifiers, drawn from the kernel's generator (getrandom) a block at a time: a system call of
// its own per identifier costs more than the identifier's use. Not through OpenSSL: the first identifier is made
// while the application starts (the installation's trace identifier), and loading and setting up libcrypto there
// would hold up the tray item; the key step loads it on its own queue. Per thread, so no lock; a forked child never
// hands out what its parent had already drawn.
class IdentifierRandomness {
public:
    void fill(std::uint8_t* out, std::size_t count) {
        if (count > kBlock) throw std::logic_error("identifier too long for the random block");
        if (used_ + count > kBlock || drawnInFork_ != forks()) {
            drawFromKernel(block_.data(), kBlock);
            used_ = 0;
            drawnInFork_ = forks();
        }
        std::copy_n(block_.data() + used_, count, out);
        std::fill_n(block_.data() + used_, count, std::uint8_t{0});  // handed out once only
        used_ += count;
    }

    static IdentifierRandomness& forThisThread() {
        thread_local IdentifierRandomness randomness;
        return randomness;
    }

private:
    static constexpr std::size_t kBlock = 512;

    // Blocks only until the kernel's generator is first seeded, as RAND_bytes would; a signal may cut a draw short.
    static void drawFromKernel(std::uint8_t* out, std::size_t count) {
        std::size_t filled = 0;
        while (filled < count) {
            const ssize_t drawn = ::getrandom(out + filled, count - filled, 0);
            if (drawn < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error("Secure random bytes are not available.");
            }
            filled += static_cast<std::size_t>(drawn);
        }
    }

    // Raised in every child a fork makes, so that each thread's block drawn before it is thrown away.
    static std::uint64_t forks() {
        static const bool registered = [] {
            pthread_atfork(nullptr, nullptr, [] { forkCount().fetch_add(1, std::memory_order_relaxed); });
            return true;
        }();
        (void)registered;
        return forkCount().load(std::memory_order_relaxed);
    }
    static std::atomic<std::uint64_t>& forkCount() {
        static std::atomic<std::uint64_t> count{0};
        return count;
    }

    std::array<std::uint8_t, kBlock> block_{};
    std::size_t used_ = kBlock;
    std::uint64_t drawnInFork_ = 0;
};

}  // namespace

Uuid::Uuid() {
    IdentifierRandomness::forThisThread().fill(bytes_.data(), bytes_.size());
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0f) | 0x40);  // version 4
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3f) | 0x80);  // RFC 4122 variant
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    // 8-4-4-4-12 hex digits, either case.
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    std::size_t index = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        int high = encoding::hexDigit(text[i]);
        int low = encoding::hexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[index++] = static_cast<std::uint8_t>((high << 4) | low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::uuidString() const {
    std::string hex = encoding::hexUpper(Bytes(bytes_.begin(), bytes_.end()));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

Bytes randomBytes(std::size_t count) {
    Bytes bytes(count);
    constexpr std::size_t kChunk = 1 << 20;
    for (std::size_t offset = 0; offset < count; offset += kChunk) {
        int length = static_cast<int>(std::min(kChunk, count - offset));
        if (RAND_bytes(bytes.data() + offset, length) != 1) {
            throw std::runtime_error("Secure random bytes are not available.");
        }
    }
    return bytes;
}

}  // namespace platform
