/*
 * Checks the small text helpers for tokens and scopes against fixed tables of input and expected
 * output. The tests call static functions and share no state, so they can run in any order. Only
 * the random text has no fixed answer; it is tested for its form and for repeats.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "OidcClient/Core/VLKScopeUtilities.h"
#include "OidcClient/Core/VLKTokenUtilities.h"
#include "Platform/Encoding.h"

namespace velk::oidc {
namespace {

TEST(TokenUtilitiesTest, Base64urlMatchesTheRfc4648VectorsWithoutPadding) {
    // RFC 4648 section 10, padding removed; and the two characters where base64url differs from base64.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"},
    };
    // The last vector traced: fb ff bf regroups into the six-bit values 62 63 62 63, which plain
    // base64 writes as "+/+/" and base64url as "-_-_".
    for (const auto& [bytes, encoded] : vectors) {
        EXPECT_EQ(VLKTokenUtilities::encodeBase64urlNoPadding(platform::bytesFromString(bytes)), encoded) << encoded;
    }
}

TEST(TokenUtilitiesTest, RandomTextsAre43UrlSafeCharactersFor32Bytes) {
    // 32 bytes are 256 bits, and at six bits a character that takes 43 characters, the last one
    // partly filled; padding would have added a "=".
    const std::regex urlSafe("^[A-Za-z0-9_-]{43}$");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto text = VLKTokenUtilities::randomURLSafeStringWithSize(32);
        ASSERT_TRUE(text);
        EXPECT_TRUE(std::regex_match(*text, urlSafe)) << *text;
        seen.insert(*text);
    }
    // The set drops duplicates, so a size of 20 means that no text came twice. With 256 random
    // bits a chance repeat is out of the question.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(TokenUtilitiesTest, Sha256DigestsTheUtf8Bytes) {
    EXPECT_EQ(platform::encoding::hexLower(VLKTokenUtilities::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(TokenUtilitiesTest, RedactKeepsSixCharactersOfTextsLongerThanEight) {
    // No value stays no value and an empty text stays empty, so a log still tells the two apart.
    // The limit lies between eight characters, hidden whole, and nine, of which six are shown.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {"", ""},
        {"a", "[redacted]"},
        {"12345678", "[redacted]"},
        {"123456789", "123456...[redacted]"},
        // Characters, not bytes: eight two-byte letters are still fully redacted, and nothing is cut in half.
        {"éééééééé", "[redacted]"},
        {"ééééééééé", "éééééé...[redacted]"},
    };
    for (const auto& [text, redacted] : cases) {
        EXPECT_EQ(VLKTokenUtilities::redact(text), redacted) << text.value_or("(none)");
    }
}

TEST(TokenUtilitiesTest, FormUrlEncodeKeepsTheUnreservedSetAndWritesSpacesAsPlus) {
    // A space becomes "+", so a real plus has to become %2B or it would be read back as a space.
    // "*" stays as it is while "~" is escaped, which differs from the unreserved set of RFC 3986.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},         {"aZ09*-._", "aZ09*-._"},       {"a b", "a+b"},
        {"a+b", "a%2Bb"}, {"user:pa ss", "user%3Apa+ss"}, {"~/%&=", "%7E%2F%25%26%3D"},
        {"é", "%C3%A9"},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(VLKTokenUtilities::formUrlEncode(text), encoded) << text;
}

TEST(ScopeUtilitiesTest, JoinsAndSplitsAtSingleSpaces) {
    EXPECT_EQ(VLKScopeUtilities::scopesWithArray({"openid", "profile"}), "openid profile");
    // Two spaces in a row give an empty element between them: splitting does not collapse
    // separators.
    EXPECT_EQ(VLKScopeUtilities::scopesArrayWithString("openid  profile"),
              (std::vector<std::string>{"openid", "", "profile"}));
    const auto disallowed = VLKScopeUtilities::disallowedScopeCharacters();
    for (char32_t c : {U' ', U'"', U'\\', U'\x7f', U'é'}) EXPECT_TRUE(disallowed.contains(c)) << int(c);
    // Most of these are direct neighbours of the refused characters, such as "!" and "#" on either
    // side of the double quote, so a range that is off by one shows up.
    for (char32_t c : {U'!', U'#', U'[', U']', U'~', U'a'}) EXPECT_FALSE(disallowed.contains(c)) << int(c);
}

}  // namespace
}  // namespace velk::oidc
