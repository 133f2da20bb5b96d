#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "IntegrationTests/Support/Subprocess.h"
#include "Platform/Encoding.h"

using namespace platform;
using namespace platform::encoding;

namespace {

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

std::string unpadded(std::string text) {
    return text.substr(0, text.find('='));
}

std::string lowercased(std::string text) {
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
        EXPECT_EQ(base64UrlDecodeLenient(vector.base64), input);
        EXPECT_EQ(base64UrlDecodeLenient(unpadded(vector.base64)), input);
        EXPECT_EQ(base32Encode(input), vector.base32);
        EXPECT_EQ(base32Decode(vector.base32), input);
        EXPECT_EQ(base32Decode(unpadded(vector.base32)), input);
        EXPECT_EQ(base32Decode(lowercased(vector.base32)), input);
        EXPECT_EQ(hexUpper(input), vector.hex);
        EXPECT_EQ(hexLower(input), lowercased(vector.hex));
        EXPECT_EQ(hexDecode(vector.hex), input);
        EXPECT_EQ(hexDecode(lowercased(vector.hex)), input);
    }
}

TEST(Encoding, AlphabetsDifferOnlyInTheLastTwoDigits) {
    const Bytes bytes = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64Encode(bytes), "+/+/");
    EXPECT_EQ(base64UrlEncode(bytes), "-_-_");
    EXPECT_EQ(base64Encode({0xfb, 0xff}), "+/8=");
    EXPECT_EQ(base64UrlEncode({0xfb, 0xff}), "-_8");

    EXPECT_EQ(base64Decode("+/8="), (Bytes{0xfb, 0xff}));
    EXPECT_EQ(base64Decode("-_8="), std::nullopt);
    EXPECT_EQ(base64UrlDecodeStrict("-_8"), (Bytes{0xfb, 0xff}));
    EXPECT_EQ(base64UrlDecodeStrict("+/8"), std::nullopt);
    EXPECT_EQ(base64UrlDecodeLenient("+/8="), (Bytes{0xfb, 0xff}));
    EXPECT_EQ(base64UrlDecodeLenient("-_8"), (Bytes{0xfb, 0xff}));
}

TEST(Encoding, DecodersRefuseMalformedText) {
    struct Case {
        const char* text;
        bool base64;
        bool urlStrict;
        bool urlLenient;
    };
    // clang-format off
    const Case cases[] = {
        // text          base64  strict  lenient
        {"Zg==",         true,   false,  true},   // padding is for the standard form only
        {"Zg",           false,  true,   true},   // unpadded is for base64url only
        {"Zg=",          false,  false,  false},  // padding that does not reach a multiple of four
        {"Zg===",        false,  false,  false},
        {"Z===",         false,  false,  false},
        {"Z",            false,  false,  false},  // one character cannot hold a byte
        {"Zm9vY",        false,  false,  false},  // length 1 modulo 4
        {"Zh==",         false,  false,  false},  // unused bits must be zero (canonical form)
        {"Zm9=",         false,  false,  false},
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
        EXPECT_EQ(base64Decode(c.text).has_value(), c.base64);
        EXPECT_EQ(base64UrlDecodeStrict(c.text).has_value(), c.urlStrict);
        EXPECT_EQ(base64UrlDecodeLenient(c.text).has_value(), c.urlLenient);
    }
}

TEST(Encoding, IgnoringUnknownCharactersSkipsWhatIsNotBase64) {
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    };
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
        ASSERT_EQ(decoded.has_value(), c.decoded.has_value());
        if (decoded) {
            EXPECT_EQ(stringFromBytes(*decoded), *c.decoded);
        }
    }
}

TEST(Encoding, HexAndBase32RefuseMalformedText) {
    for (const char* text : {"6", "666", "6G", "6 6", "0x66", "66\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(hexDecode(text), std::nullopt);
    }
    for (const char* text : {"MY=", "MY=====", "M", "MZX", "MZXW6Y", "MZXW6YTBO", "MY======A",
                             "MZ======",  // unused bits must be zero
                             "MY==============", "========", "MZXW 6YTB", "MZXW6YT1", "MZXW6YT8"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base32Decode(text), std::nullopt);
    }
    EXPECT_EQ(base32Decode("MzXw6"), bytesFromString("foo"));
    // The secret of the published one-time-password test vectors.
    EXPECT_EQ(base32Decode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), bytesFromString("12345678901234567890"));
}

// Every length from 0 to 40 with all byte values, checked against Python's base64 and binascii.
TEST(Encoding, AgreesWithPythonOnEveryTailLength) {
    std::vector<Bytes> samples;
    for (std::size_t length = 0; length <= 40; ++length) {
        Bytes bytes(length);
        for (std::size_t i = 0; i < length; ++i) {
            bytes[i] = static_cast<std::uint8_t>((length * 37 + i * 101 + 0xf0) & 0xff);
        }
        samples.push_back(bytes);
    }
    std::string input;
    for (const auto& sample : samples) {
        input += hexLower(sample) + ",";
    }
    input.pop_back();
    // The script prints one line per sample, "-" standing for an empty encoding.
    const std::string script =
        "import base64, binascii, sys\n"
        "for h in sys.argv[1].split(','):\n"
        "    b = bytes.fromhex(h)\n"
        "    print(base64.b64encode(b).decode() or '-', base64.urlsafe_b64encode(b).decode().rstrip('=') or '-',\n"
        "          base64.b32encode(b).decode() or '-', binascii.hexlify(b).decode().upper() or '-')\n";
    const auto python = quarnel::testsupport::runCommand({VELK_PYTHON, "-c", script, input});
    ASSERT_EQ(python.exitStatus, 0);
    std::istringstream lines(python.output);
    auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    for (const auto& sample : samples) {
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
        EXPECT_EQ(base64Decode(emptyForDash(base64)), sample);
        EXPECT_EQ(base64UrlDecodeStrict(emptyForDash(base64url)), sample);
        EXPECT_EQ(base32Decode(emptyForDash(base32)), sample);
    }
}

TEST(Uuid, TextIsUpperCaseVersion4AndRoundTrips) {
    Uuid uuid;
    std::string text = uuid.uuidString();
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
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(Uuid::fromString(text), uuid);
    EXPECT_EQ(Uuid::fromString(lowercased(text)), uuid);

    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        seen.insert(Uuid().uuidString());
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, ParsesOnlyTheHyphenatedForm) {
    auto parsed = Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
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
    EXPECT_NE(first, second);
}
