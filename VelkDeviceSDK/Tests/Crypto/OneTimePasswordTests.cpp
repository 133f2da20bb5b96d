/*
 * Checks the one-time password generator against the published RFC values and against oathtool,
 * and checks the Base32 decoder that turns a secret's text into bytes. A Factor turns a moment or
 * a counter into a moving number, and the Generator hashes that with the secret and cuts it to the
 * wanted digits. Bad settings are refused when the generator is made, bad moments when a password
 * is asked for. The decoder returns no value for malformed text and logs the reason.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "Platform/Encoding.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/OTP/Base32.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/OTP/Generator.h"

namespace velk::sdk {
namespace {

using Algorithm = Generator::Algorithm;
using Factor = Generator::Factor;
using platform::Date;

// The RFC test seeds are ASCII digits, used as raw bytes and not as Base32. They are 20, 32 and 64
// bytes long, matching the output sizes of SHA-1, SHA-256 and SHA-512; another length gives other
// codes.
const platform::Bytes kSha1Seed = platform::bytesFromString("12345678901234567890");
const platform::Bytes kSha256Seed = platform::bytesFromString("12345678901234567890123456789012");
const platform::Bytes kSha512Seed =
    platform::bytesFromString("1234567890123456789012345678901234567890123456789012345678901234");

// Throws when the settings are refused, so a mistake in a test's setup fails that test instead of
// dereferencing an empty optional.
Generator makeGenerator(Factor factor, const platform::Bytes& secret, Algorithm algorithm, std::int64_t digits) {
    auto generator = Generator::make(factor, secret, algorithm, digits);
    if (!generator) throw std::logic_error("generator refused in test setup");
    return *generator;
}

TEST(OneTimePassword, HotpMatchesRfc4226AppendixD) {
    const char* const expected[] = {"755224", "287082", "359152", "969429", "338314",
                                    "254676", "287922", "162583", "399871", "520489"};
    for (std::uint64_t counter = 0; counter < 10; ++counter) {
        const Generator generator = makeGenerator(Factor::counter(counter), kSha1Seed, Algorithm::sha1, 6);
        // The list index is the counter. The moment passed is of no effect with a counter factor.
        EXPECT_EQ(generator.oneTimePassword(Date(0)), expected[counter]) << "counter " << counter;
    }
}

// RFC 6238 appendix B: 30-second period, 8 digits, one seed per hash. 07081804 also shows the
// leading zero being kept.
TEST(OneTimePassword, TotpMatchesRfc6238AppendixB) {
    struct Row {
        double time;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    // At 59 the count is 59 / 30 = 1, the same as HOTP counter 1, so the SHA-1 code 94287082 ends
    // in that test's 287082. The moments 1111111109 and 1111111111 lie on either side of a
    // period's start at 1111111110, so their codes differ. The last moment no longer fits in 32
    // bits.
    const Row rows[] = {
        {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
    };
    // One generator per hash serves the whole table, because the moment is passed with each call.
    const Generator sha1 = makeGenerator(Factor::timer(30), kSha1Seed, Algorithm::sha1, 8);
    const Generator sha256 = makeGenerator(Factor::timer(30), kSha256Seed, Algorithm::sha256, 8);
    const Generator sha512 = makeGenerator(Factor::timer(30), kSha512Seed, Algorithm::sha512, 8);
    for (const auto& row : rows) {
        EXPECT_EQ(sha1.oneTimePassword(Date(row.time)), row.sha1) << row.time;
        EXPECT_EQ(sha256.oneTimePassword(Date(row.time)), row.sha256) << row.time;
        EXPECT_EQ(sha512.oneTimePassword(Date(row.time)), row.sha512) << row.time;
    }
}

// What oathtool prints for the arguments, without the line end.
std::string runOathtool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "oathtool");
    // Only the output is used, not the exit status: a failed run shows up as text that does not
    // match. Error text is discarded so that it cannot mix with the code.
    std::string output = quarnel::testsupport::runCommand(arguments, quarnel::testsupport::ErrorOutput::discard).output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

// An independent implementation agrees on a fresh random secret, given to both as Base32 text.
TEST(OneTimePassword, AgreesWithOathtoolOnRandomSecret) {
    // Checked first, so a missing tool gives this clear message and not a long list of mismatches.
    ASSERT_FALSE(runOathtool({"--version"}).empty()) << "oathtool (scripts/install-deps) is needed";
    // 20 bytes are 160 bits, or exactly 32 Base32 characters, so the text needs no padding.
    const platform::Bytes secret = platform::randomBytes(20);
    const std::string base32 = platform::encoding::base32Encode(secret);
    const auto decoded = Base32::decode(base32, Base32::standardDecodingTable());
    ASSERT_TRUE(decoded.has_value());
    // Settles that both sides work on the same secret, so a later mismatch points to the password
    // and not to Base32.
    ASSERT_EQ(*decoded, secret);

    struct Mode {
        Algorithm algorithm;
        const char* name;
    };
    const Mode modes[] = {{Algorithm::sha1, "SHA1"}, {Algorithm::sha256, "SHA256"}, {Algorithm::sha512, "SHA512"}};
    // 59 is the last second of period 1. The two middle moments are 29 seconds apart but fall in
    // different periods, since a new one starts at 1700000010. The last exceeds a signed 32-bit
    // time and lies exactly on a period's start.
    const double moments[] = {59, 1700000000, 1700000029, 4102444800};
    for (const auto& mode : modes) {
        for (std::int64_t digits : {6, 8}) {
            const Generator generator = makeGenerator(Factor::timer(30), *decoded, mode.algorithm, digits);
            for (double moment : moments) {
                // "-b" tells oathtool that the secret is Base32. The cast to an integer matters,
                // as std::to_string would write the double as "59.000000".
                const std::vector<std::string> arguments = {std::string("--totp=") + mode.name,
                                                            "-b",
                                                            "-d",
                                                            std::to_string(digits),
                                                            "--now=@" + std::to_string(static_cast<long long>(moment)),
                                                            base32};
                EXPECT_EQ(generator.oneTimePassword(Date(moment)), runOathtool(arguments))
                    << mode.name << ", " << digits << " digits, at " << moment;
            }
        }
    }
}

TEST(OneTimePassword, RefusesInvalidSettingsAndMoments) {
    // The initialiser refuses bad periods and digit counts.
    EXPECT_FALSE(Generator::make(Factor::timer(0), kSha1Seed, Algorithm::sha1, 6));
    EXPECT_FALSE(Generator::make(Factor::timer(-30), kSha1Seed, Algorithm::sha1, 6));
    // NaN compares false with everything, so a test for "not above zero" written as period <= 0
    // would let it through.
    EXPECT_FALSE(Generator::make(Factor::timer(std::nan("")), kSha1Seed, Algorithm::sha1, 6));
    // 5 and 9 are the nearest counts outside the accepted range; 6 and 8 are used in the tests
    // above, and 7 is checked below.
    for (std::int64_t digits : {0, 5, 9, -6}) {
        EXPECT_FALSE(Generator::make(Factor::counter(1), kSha1Seed, Algorithm::sha1, digits)) << digits;
    }
    EXPECT_TRUE(Generator::make(Factor::counter(1), kSha1Seed, Algorithm::sha1, 7));

    // Gives no value if nothing was thrown, so the comparisons below fail in that case instead of
    // passing unnoticed.
    const auto errorAt = [](const Generator& generator, Date moment) -> std::optional<Generator::Error::Code> {
        try {
            generator.oneTimePassword(moment);
        } catch (const Generator::Error& error) {
            return error.errorCode();
        }
        return std::nullopt;
    };
    const Generator timer = makeGenerator(Factor::timer(30), kSha1Seed, Algorithm::sha1, 6);
    EXPECT_EQ(errorAt(timer, Date(-1)), Generator::Error::Code::invalidTime);
    EXPECT_EQ(errorAt(timer, Date(std::nan(""))), Generator::Error::Code::invalidTime);
    // A period so small that the count of periods overflows 64 bits is refused, not wrapped.
    const Generator tiny = makeGenerator(Factor::timer(1e-12), kSha1Seed, Algorithm::sha1, 6);
    // 1e9 / 1e-12 is 1e21, far above the 64-bit limit of about 1.8e19. The period itself is
    // positive and accepted by make(), so this shows only once a moment is given.
    EXPECT_EQ(errorAt(tiny, Date(1.0e9)), Generator::Error::Code::invalidPeriod);
    // A factor can be built with a period of 0; it is movingFactor() that throws, so using a
    // factor without a generator is covered too.
    EXPECT_THROW(Factor::timer(0).movingFactor(Date(100)), Generator::Error);

    // A counter generator ignores the moment, even one before 1970.
    const Generator counter = makeGenerator(Factor::counter(1), kSha1Seed, Algorithm::sha1, 6);
    EXPECT_EQ(counter.oneTimePassword(Date(-1.0e9)), "287082");
}

TEST(OneTimePassword, MovingFactorTruncatesTowardZero) {
    // 59.999 / 30 is just under 2 and must give 1; rounding would move to the next code too early.
    EXPECT_EQ(Factor::timer(30).movingFactor(Date(59.999)), 1u);
    EXPECT_EQ(Factor::timer(30).movingFactor(Date(60)), 2u);
    // Periods need not be whole seconds: 1.2 / 0.5 = 2.4, cut to 2.
    EXPECT_EQ(Factor::timer(0.5).movingFactor(Date(1.2)), 2u);
    // The largest counter must come back unchanged, which it would not after a detour through a
    // double.
    EXPECT_EQ(Factor::counter(UINT64_MAX).movingFactor(Date(0)), UINT64_MAX);
}

struct Base32Case {
    std::string text;
    std::optional<std::string> decoded;  // no value: refused
    std::string line;                    // what a refusal logs
};

TEST(Base32, DecodesRfc4648VectorsAndRefusesMalformedText) {
    const std::string invalidCharacters = "string contains some invalid characters.";
    const std::string invalidLength = "string length is invalid.";
    // Padding may be left out, but if present it must fit: "MZ" decodes, while "MZ==" is refused.
    // "MY" and "MZ" both give "f", since two characters carry 10 bits and the last two are
    // ignored. Lengths of 1, 3 and 6 characters cannot come from whole bytes and get the length
    // message.
    const Base32Case cases[] = {
        {"", "", ""},
        {"MY======", "f", ""},
        {"MZXQ====", "fo", ""},
        {"MZXW6===", "foo", ""},
        {"MZXW6YQ=", "foob", ""},
        {"MZXW6YQ", "foob", ""},
        {"MZXW6YTB", "fooba", ""},
        {"MZXW6YTBOI======", "foobar", ""},
        {"mzxw6ytboi======", "foobar", ""},
        {"MzXw6YtBoI", "foobar", ""},
        // Unused bits of the last character are not checked.
        {"MZ", "f", ""},
        {"MZ==", std::nullopt, invalidCharacters},
        {"MZXW6YQ1", std::nullopt, invalidCharacters},
        {"MZXW 6YQ=", std::nullopt, invalidCharacters},
        {"MZXW6YQ=\n", std::nullopt, invalidCharacters},
        {"M=======", std::nullopt, invalidCharacters},  // seven "=" count as six
        {"MZ=XW6YQ", std::nullopt, invalidCharacters},
        {"MZXW6Y\xC3\x84Q", std::nullopt, invalidCharacters},
        // A broken sequence is one character of its own; it never swallows the padding after it.
        {"MZXW6YQ\xC3=", std::nullopt, invalidCharacters},
        {"MZX", std::nullopt, invalidLength},
        {"M", std::nullopt, invalidLength},
        {"MZXW6Y", std::nullopt, invalidLength},
    };
    for (const auto& c : cases) {
        // Declared outside the inner block so that the results outlive the recorder, which is
        // there only while decode() runs.
        std::vector<std::string> logged;
        std::optional<platform::Bytes> decoded;
        {
            quarnel::testsupport::SystemLogRecorder systemLog;
            decoded = Base32::decode(c.text, Base32::standardDecodingTable());
            // Copied while the recorder still exists; the checks below then run without it.
            logged = systemLog.messages();
        }
        if (c.decoded) {
            // Stops before the next line dereferences an empty optional.
            ASSERT_TRUE(decoded.has_value()) << c.text;
            EXPECT_EQ(platform::stringFromBytes(*decoded), *c.decoded) << c.text;
        } else {
            EXPECT_FALSE(decoded.has_value()) << c.text;
        }
        // A refusal must log exactly one line, and a successful decode none at all.
        EXPECT_EQ(logged, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << c.text;
    }
}

}  // namespace
}  // namespace velk::sdk
