/*
 * Checks the base64, base32, hex and UTF-8 functions, the Uuid type and randomBytes by comparing
 * their results with fixed tables, with Python and with each other. The tables give exact answers
 * for known text and mark which decoder accepts which malformed form. For wider input, samples are
 * built by fixed arithmetic, passed as hex to a Python child process, and its printed answers are
 * compared one by one in the order of the samples. The identifier tests look at the text form and
 * also fork a child, which sends its identifier back through a pipe.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "IntegrationTests/Support/ChildProcess.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "Platform/Encoding.h"

using platform::Bytes;
using platform::bytesFromString;
using platform::randomBytes;
using platform::stringFromBytes;
using platform::Uuid;
using namespace platform::encoding;

namespace {

// One sample with its expected encodings. The input is read as a C string, so a row cannot hold a
// nul byte. The hex is upper case, and tests derive the lower-case and unpadded forms from these
// columns.
struct Vector {
    const char* input;
    const char* base64;
    const char* base32;
    const char* hex;
};

// RFC 4648, section 10.
const Vector kRfc4648[] = {
    {"", "", "", ""},
    {"f", "Zg==", "MY======", "66"},
    {"fo", "Zm8=", "MZXQ====", "666F"},
    {"foo", "Zm9v", "MZXW6===", "666F6F"},
    {"foob", "Zm9vYg==", "MZXW6YQ=", "666F6F62"},
    {"fooba", "Zm9vYmE=", "MZXW6YTB", "666F6F6261"},
    {"foobar", "Zm9vYmFy", "MZXW6YTBOI======", "666F6F626172"},
};

// Cuts at the first "=": "Zg==" becomes "Zg". Where there is none, find gives npos and substr
// keeps the whole text, so "Zm9v" stays as it is.
std::string unpadded(std::string text) {
    return text.substr(0, text.find('='));
}

// Runs a Python script with the samples as its one argument (comma-separated hex) and answers what it printed.
std::string runPythonOverSamples(const std::string& script, const std::vector<Bytes>& samples) {
    // An empty sample adds only its comma, so an empty sample followed by the byte 0x15 gives
    // ",15", which Python's split turns back into two entries.
    std::string input;
    for (const auto& sample : samples) input += hexLower(sample) + ",";
    // Without this the trailing comma would make split yield one more, empty, entry and the script
    // would answer for a sample that does not exist.
    if (!input.empty()) input.pop_back();
    const auto python = quarnel::testsupport::runCommand({VELK_PYTHON, "-c", script, input});
    // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. The caller
    // therefore goes on with whatever was printed and has to check its length itself.
    EXPECT_EQ(python.exitStatus, 0) << python.output;
    return python.output;
}

std::string lowercased(std::string text) {
    // tolower is undefined for a negative char, so the byte goes through unsigned char first.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

TEST(Encoding, Rfc4648VectorsEncodeAndDecodeInEveryAlphabet) {
    for (const auto& vector : kRfc4648) {
        SCOPED_TRACE(vector.input);
        Bytes input = bytesFromString(vector.input);
        EXPECT_EQ(base64Encode(input), vector.base64);
        EXPECT_EQ(base64Decode(vector.base64), input);
        // The test strings use no character where the two base64 alphabets differ.
        EXPECT_EQ(base64UrlEncode(input), unpadded(vector.base64));
        EXPECT_EQ(base64UrlDecodeStrict(unpadded(vector.base64)), input);
        // This decoder takes the text with its padding and without it, unlike the strict one
        // above, which is given only the unpadded text.
        EXPECT_EQ(base64UrlDecodeCompletingPadding(vector.base64), input);
        EXPECT_EQ(base64UrlDecodeCompletingPadding(unpadded(vector.base64)), input);
        EXPECT_EQ(base64UrlDecodeIgnoringUnknownCharacters(vector.base64), input);
        EXPECT_EQ(base32Encode(input), vector.base32);
        EXPECT_EQ(hexUpper(input), vector.hex);
        EXPECT_EQ(hexLower(input), lowercased(vector.hex));
        EXPECT_EQ(hexDecode(vector.hex), input);
        // Hex is written in one case by each encoder but read in both.
        EXPECT_EQ(hexDecode(lowercased(vector.hex)), input);
    }
}

TEST(Encoding, AlphabetsDifferOnlyInTheLastTwoDigits) {
    // The 24 bits split into 111110 111111 111110 111111, that is 62, 63, 62, 63: just the two
    // digits on which the alphabets disagree.
    const Bytes bytes = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64Encode(bytes), "+/+/");
    EXPECT_EQ(base64UrlEncode(bytes), "-_-_");
    // Two bytes leave a last group of 1111 filled up with two zero bits, 60, which is "8" in both
    // alphabets. Only the standard form then adds "=".
    EXPECT_EQ(base64Encode({0xfb, 0xff}), "+/8=");
    EXPECT_EQ(base64UrlEncode({0xfb, 0xff}), "-_8");

    // The standard and the strict decoder each refuse the other's digits, even where the length
    // and padding suit them.
    EXPECT_EQ(base64Decode("+/8="), (Bytes{0xfb, 0xff}));
    EXPECT_EQ(base64Decode("-_8="), std::nullopt);
    EXPECT_EQ(base64UrlDecodeStrict("-_8"), (Bytes{0xfb, 0xff}));
    EXPECT_EQ(base64UrlDecodeStrict("+/8"), std::nullopt);
    // The two lenient decoders read both alphabets, even mixed within one text, and with or
    // without padding.
    for (const char* either : {"+/8=", "-_8", "+_8", "-/8="}) {
        EXPECT_EQ(base64UrlDecodeCompletingPadding(either), (Bytes{0xfb, 0xff})) << either;
        EXPECT_EQ(base64UrlDecodeIgnoringUnknownCharacters(either), (Bytes{0xfb, 0xff})) << either;
    }
}

// Each text is tried on three decoders, since the same text may be right for one and wrong for
// another. In "Zh==" the digit "h" is 33, 100001: its top two bits complete the byte 0x66 and the
// remaining 0001 is not zero, whereas "g" is 32 and leaves 0000. In "Zm9=" the digit "9" is 61,
// 111101, which leaves 01.
TEST(Encoding, DecodersRefuseMalformedText) {
    struct Case {
        const char* text;
        bool base64;
        bool urlStrict;
        bool urlCompletingPadding;
    };
    // clang-format off
    const Case cases[] = {
        // text          base64  strict  completing padding
        {"Zg==",         true,   false,  true},   // padding is for the standard form only
        {"Zg",           false,  true,   true},   // unpadded is for base64url only
        {"Zg=",          false,  false,  true},   // padding that does not reach a multiple of four; completed
        {"Zg===",        false,  false,  false},
        {"Z===",         false,  false,  false},
        {"Z",            false,  false,  false},  // one character cannot hold a byte
        {"Zm9vY",        false,  false,  false},  // length 1 modulo 4
        {"Zh==",         false,  false,  true},   // unused bits must be zero (canonical form), but for tokens
        {"Zm9=",         false,  false,  true},
        {"Zm9v\n",       false,  false,  false},  // no whitespace anywhere
        {" Zm9v",        false,  false,  false},
        {"Zm 9v",        false,  false,  false},
        {"Zm9v!",        false,  false,  false},
        {"Zg==Zg==",     false,  false,  false},  // padding only at the end
        {"Zm9v=",        false,  false,  false},
        {"====",         false,  false,  false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Only acceptance is compared here, not the decoded bytes.
        EXPECT_EQ(base64Decode(c.text).has_value(), c.base64);
        EXPECT_EQ(base64UrlDecodeStrict(c.text).has_value(), c.urlStrict);
        EXPECT_EQ(base64UrlDecodeCompletingPadding(c.text).has_value(), c.urlCompletingPadding);
    }
}

TEST(Encoding, IgnoringUnknownCharactersSkipsWhatIsNotBase64) {
    struct Case {
        const char* text;
        // Empty means the text is refused, which differs from a text that decodes to no bytes,
        // such as "\n\t".
        std::optional<std::string> decoded;
    };
    // Skipping comes before the padding rules: " Zm9v YmE= " counts as "Zm9vYmE=". It does not
    // excuse a digit after padding, so "Zg=\n=g" is refused though the line break between is
    // skipped.
    const Case cases[] = {
        {"Zm9v\nYmFy", "foobar"},
        {" Zm9v YmE= ", "fooba"},
        {"-----\r\nZm9vYg==\r\n", "foob"},  // hyphens are not base64 digits
        {"Zm9vYg", "foob"},                 // padding may be missing
        {"Zm9vYg=", "foob"},                // or short
        {"Zm9vYmE\n=", "fooba"},
        {"Zh==", "f"},  // unused bits are not checked
        {"", ""},
        {"\n\t", ""},
        {"Zm9vY", std::nullopt},     // one digit cannot hold a byte
        {"Zg==Zg==", std::nullopt},  // padding only at the end
        {"Zg=\n=g", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = base64DecodeIgnoringUnknownCharacters(c.text);
        // Fatal, because the next step dereferences c.decoded whenever the decoder gave a result.
        ASSERT_EQ(decoded.has_value(), c.decoded.has_value());
        if (decoded) {
            EXPECT_EQ(stringFromBytes(*decoded), *c.decoded);
        }
        // The url-safe form skips alike wherever the text holds no "-" or "_".
        if (std::string_view(c.text).find_first_of("-_") == std::string_view::npos) {
            EXPECT_EQ(base64UrlDecodeIgnoringUnknownCharacters(c.text), base64DecodeIgnoringUnknownCharacters(c.text));
        }
    }
    // There they are digits.
    EXPECT_EQ(base64UrlDecodeIgnoringUnknownCharacters("-_8\r\n="), (Bytes{0xfb, 0xff}));
    // In this alphabet "-" is a digit and not a character to skip, so here a digit follows the
    // padding and the text is refused.
    EXPECT_EQ(base64UrlDecodeIgnoringUnknownCharacters("Zg=-"), std::nullopt);
}

TEST(Encoding, HexRefusesMalformedText) {
    // "6" and "666" have an odd number of digits. "6G" and "0x66" have an even length and are
    // refused for the letter, so no "0x" prefix is accepted.
    for (const char* text : {"6", "666", "6G", "6 6", "0x66", "66\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(hexDecode(text), std::nullopt);
    }
}

TEST(Encoding, Utf8ValidatorAcceptsExactlyTheWellFormedSequences) {
    struct Case {
        // A std::string and not a C string, so that the sample with a nul inside keeps all its 12
        // bytes.
        std::string bytes;
        bool valid;
    };
    // Overlong and out-of-range rows sit just past a boundary: E0 9F BF would be U+07FF, which
    // fits in two bytes, and F4 90 80 80 would be U+110000. The literal before "a" is split
    // because "a" is a hex digit and would otherwise be read as part of the \x82 escape.
    const Case cases[] = {
        {"", true},
        {"plain ASCII \x7f", true},
        {"\xc2\x80 \xdf\xbf", true},                  // the two-byte range
        {"\xe0\xa0\x80 \xef\xbf\xbf", true},          // three bytes, U+0800 to U+FFFF
        {"\xed\x9f\xbf \xee\x80\x80", true},          // either side of the surrogates
        {"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", true},  // U+10000 to U+10FFFF
        {std::string("nul \0 inside", 12), true},
        {"\x80", false},              // a lone continuation byte
        {"\xc0\xaf", false},          // overlong "/"
        {"\xc1\xbf", false},          // overlong two-byte
        {"\xe0\x9f\xbf", false},      // overlong three-byte
        {"\xf0\x8f\xbf\xbf", false},  // overlong four-byte
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xed\xbf\xbf", false},
        {"\xf4\x90\x80\x80", false},      // above U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},  // five-byte form
        {"\xfe", false},
        {"\xff", false},
        {"ab\xe2\x82", false},  // truncated at the end
        {"\xe2\x82"
         "a",
         false},  // truncated before another character
        {"\xc3", false},
    };
    for (const auto& c : cases) {
        // Traced as hex, since many of these samples are not printable text.
        SCOPED_TRACE(hexLower(bytesFromString(c.bytes)));
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
        // The string and the byte overload must give the same verdict.
        EXPECT_EQ(isValidUtf8(bytesFromString(c.bytes)), c.valid);
    }
}

TEST(Encoding, Utf8DecoderConsumesOneByteOfABrokenSequence) {
    // The bytes are "a", the three of U+20AC, the first two of a three-byte sequence cut short by
    // "z", and the four of U+1F600.
    const std::string text = "a\xe2\x82\xac\xe2\x82z\xf0\x9f\x98\x80";
    std::vector<std::optional<char32_t>> decoded;
    // The loop has no step of its own: decodeUtf8Scalar moves position forward, here through 0, 1,
    // 4, 5, 6, 7 to 11. It has to advance on a broken sequence too, or the loop would not end.
    for (std::size_t position = 0; position < text.size();) decoded.push_back(decodeUtf8Scalar(text, position));
    // The broken sequence gives two empty results, one for E2 and one for 82. The "z" after it is
    // not swallowed.
    const std::vector<std::optional<char32_t>> expected = {U'a',         U'\u20ac', std::nullopt,
                                                           std::nullopt, U'z',      U'\U0001F600'};
    EXPECT_EQ(decoded, expected);
}

// Python's strict UTF-8 decoder is the independent judge: boundary sequences, every two-byte pair with a
// lead byte from 0xC0 up, and pseudo-random byte strings.
TEST(Encoding, Utf8ValidatorAgreesWithPython) {
    std::vector<Bytes> samples;
    for (unsigned lead = 0xc0; lead <= 0xff; ++lead) {
        // These values lie on both sides of each limit for a second byte: 80 to BF in general,
        // from A0 after E0, up to 9F after ED, from 90 after F0 and up to 8F after F4.
        for (unsigned next : {0x00u, 0x7fu, 0x80u, 0x8fu, 0x90u, 0x9fu, 0xa0u, 0xbfu, 0xc0u}) {
            // Four bytes complete a four-byte lead, and the shorter sample below completes a
            // three-byte one. E0 A0 80 is valid, while E0 A0 80 80 has a byte left over.
            samples.push_back({static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(next), 0x80, 0x80});
            samples.push_back({static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(next), 0x80});
        }
    }
    // A fixed start value and arithmetic that wraps at 32 bits give the same samples on each run,
    // so a failure can be repeated.
    std::uint32_t state = 0x2545f491;
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 1 to 9 and start again, so no sample is empty.
        Bytes bytes(1 + i % 9);
        for (auto& byte : bytes) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<std::uint8_t>(state >> 16);
            // Bits 8 and 9 of the state choose about one byte in four and set its top bit, which
            // makes non-ASCII bytes more frequent.
            if ((state >> 8) % 4 == 0) byte |= 0x80;
        }
        samples.push_back(bytes);
    }
    // Prints one digit per sample with nothing between, so the digit at index i belongs to
    // samples[i].
    const std::string script =
        "import sys\n"
        "def valid(b):\n"
        "    try:\n"
        "        b.decode('utf-8')\n"
        "        return '1'\n"
        "    except UnicodeDecodeError:\n"
        "        return '0'\n"
        "print(''.join(valid(bytes.fromhex(h)) for h in sys.argv[1].split(',')))\n";
    const std::string verdicts = runPythonOverSamples(script, samples);
    // At least as many, not exactly as many, because print ends with a newline. Fatal, since the
    // loop below indexes the verdicts by sample.
    ASSERT_GE(verdicts.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(hexLower(samples[i]));
        EXPECT_EQ(isValidUtf8(samples[i]), verdicts[i] == '1');
    }
}

// Every length from 0 to 40 with all byte values, checked against Python's base64 and binascii.
TEST(Encoding, AgreesWithPythonOnEveryTailLength) {
    std::vector<Bytes> samples;
    // These lengths cover each remainder modulo 3 and modulo 5, the group sizes of base64 and
    // base32, and so each amount of padding.
    for (std::size_t length = 0; length <= 40; ++length) {
        Bytes bytes(length);
        for (std::size_t i = 0; i < length; ++i) {
            // For length 2 this gives 74 + 240 = 314, kept as 0x3A, and then 101 more, 415, kept
            // as 0x9F.
            bytes[i] = static_cast<std::uint8_t>((length * 37 + i * 101 + 0xf0) & 0xff);
        }
        samples.push_back(bytes);
    }
    // The script prints one line per sample, "-" standing for an empty encoding.
    const std::string script =
        "import base64, binascii, sys\n"
        "for h in sys.argv[1].split(','):\n"
        "    b = bytes.fromhex(h)\n"
        "    print(base64.b64encode(b).decode() or '-', base64.urlsafe_b64encode(b).decode().rstrip('=') or '-',\n"
        "          base64.b32encode(b).decode() or '-', binascii.hexlify(b).decode().upper() or '-')\n";
    std::istringstream lines(runPythonOverSamples(script, samples));
    // The fields are read with >>, which skips blanks, so an empty encoding would shift the
    // others. The dash cannot be mistaken for a real result, as no base64url text is one character
    // long.
    auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    for (const auto& sample : samples) {
        // The length is enough to name a sample, as there is just one of each.
        SCOPED_TRACE(sample.size());
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream fields(line);
        std::string base64, base64url, base32, hex;
        fields >> base64 >> base64url >> base32 >> hex;
        EXPECT_EQ(orDash(base64Encode(sample)), base64);
        EXPECT_EQ(orDash(base64UrlEncode(sample)), base64url);
        EXPECT_EQ(orDash(base32Encode(sample)), base32);
        EXPECT_EQ(orDash(hexUpper(sample)), hex);
        auto emptyForDash = [](const std::string& text) { return text == "-" ? std::string() : text; };
        // The decoders get Python's text and not our encoder's, so that matching mistakes in
        // encoder and decoder cannot hide each other.
        EXPECT_EQ(base64Decode(emptyForDash(base64)), sample);
        EXPECT_EQ(base64UrlDecodeStrict(emptyForDash(base64url)), sample);
    }
}

TEST(Uuid, TextIsUpperCaseVersion4AndRoundTrips) {
    Uuid uuid;
    std::string text = uuid.uuidString();
    // Fatal, because fixed positions up to 23 are indexed below.
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(text[i], '-');
        } else {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i])) || (text[i] >= 'A' && text[i] <= 'F'))
                << text;
        }
    }
    EXPECT_EQ(text[14], '4');
    // The first digit of the fourth group holds the variant, whose top bits are 10, leaving 8, 9,
    // A or B. Position 14 above is the version digit.
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(Uuid::fromString(text), uuid);
    EXPECT_EQ(Uuid::fromString(lowercased(text)), uuid);

    // A set drops duplicates, so a repeated identifier would leave fewer than 100 entries.
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        seen.insert(Uuid().uuidString());
    }
    EXPECT_EQ(seen.size(), 100u);
}

// Identifiers draw their random bytes a block at a time: a forked child must not hand out the identifiers its parent
// has yet to hand out from the block it drew before the fork.
TEST(Uuid, AForkedChildNeverRepeatsItsParent) {
    const Uuid beforeFork;  // the parent's block is drawn
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int status = quarnel::testsupport::runInChildProcess([&] {
        const std::string text = Uuid().uuidString();
        // The 36 bytes fit in the pipe's buffer, so the child can write them and end before the
        // parent reads.
        const bool written = ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // _Exit leaves without running destructors or exit handlers, which the child has copied
        // from the test process. The status tells the parent whether the whole text was written.
        std::_Exit(written ? 0 : 1);
    });
    ::close(pipeEnds[1]);
    ASSERT_EQ(status, 0);
    std::string child(36, '\0');
    // One read suffices, as the child has already written the whole text. With the parent's write
    // end closed, an empty pipe would give end of file and not a wait.
    ASSERT_EQ(::read(pipeEnds[0], child.data(), child.size()), 36);
    ::close(pipeEnds[0]);
    // Drawn after the fork, this is the identifier the child would have produced too if it had
    // gone on using the copied block.
    const std::string parent = Uuid().uuidString();
    EXPECT_NE(child, parent);
    EXPECT_NE(child, beforeFork.uuidString());
}

TEST(Uuid, ParsesOnlyTheHyphenatedForm) {
    auto parsed = Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The last text still has 36 characters but its first hyphen is at index 7 and not 8. The
    // others are empty, lack hyphens, are one digit short or long, or hold a wrong character or
    // braces.
    for (const char* text : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                             "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
                             "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                             "E621E1F-8C36C-495A-93FC-0C247A3E6E5F"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Uuid::fromString(text), std::nullopt);
    }
}

TEST(RandomBytes, GivesTheAskedLengthAndDiffers) {
    EXPECT_TRUE(randomBytes(0).empty());
    Bytes first = randomBytes(32);
    Bytes second = randomBytes(32);
    EXPECT_EQ(first.size(), 32u);
    // Two independent draws of 32 bytes are equal with a chance of 1 in 2^256, so equality means
    // the source repeats itself.
    EXPECT_NE(first, second);
}
