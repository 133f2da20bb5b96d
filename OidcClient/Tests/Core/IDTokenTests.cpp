/*
 * Checks how VLKIDToken splits and decodes a token, and how VLKDefaultTokenValidator judges its
 * dates. The tokens are made by PyJWT, so the parser is measured against another implementation's
 * encoding, and malformed ones are cut from a good token. Parsing yields a whole token or nothing.
 * The validator reads the time from a ManualClock, which makes the exact limits testable.
 */
#include <gtest/gtest.h>

#include "AuthorizationTestSupport.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "OidcClient/Core/VLKIDToken.h"
#include "OidcClient/Core/VLKLog.h"

namespace velk::oidc {
namespace {

using namespace quarnel::testsupport;

using testing::pyjwtTokens;

// Starts from a complete claim set and applies changes on top, so a case names just what differs.
// The cases below use null to stand for a claim that is missing.
Json claims(const Json& changes) {
    return testing::changed({{"iss", "https://org.example"},
                             {"sub", "00u1"},
                             {"aud", "client-1"},
                             {"exp", 1900000000},
                             {"iat", 1899999000},
                             {"nonce", "n-0S6_WzA2Mj"}},
                            changes);
}

TEST(IDTokenTest, ReadsTheClaimsOfTokensMadeByPyJWT) {
    struct Case {
        const char* what;
        Json changes;
        bool parses;
    };
    // The subject, issuer and issue time are required, while the nonce may be absent. An audience
    // may be one text or a list, and the issuer must parse as a URL. A number written as text is
    // not accepted as an expiry.
    const std::vector<Case> cases = {
        {"complete", Json::object(), true},           {"audience list", {{"aud", {"client-1", "client-2"}}}, true},
        {"no nonce", {{"nonce", nullptr}}, true},     {"fractional expiry", {{"exp", 1900000000.75}}, true},
        {"no subject", {{"sub", nullptr}}, false},    {"no issuer", {{"iss", nullptr}}, false},
        {"issuer a number", {{"iss", 12}}, false},    {"issuer no URL", {{"iss", "not a url"}}, false},
        {"audience a number", {{"aud", 5}}, false},   {"expiry as text", {{"exp", "1900000000"}}, false},
        {"no issue time", {{"iat", nullptr}}, false},
    };
    Json claimSets = Json::array();
    for (const auto& c : cases) claimSets.push_back(claims(c.changes));
    // The tokens are matched to their cases by index, so claimSets must be filled in the order of
    // cases.
    const auto tokens = pyjwtTokens(claimSets);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto token = VLKIDToken::fromString(tokens[i]);
        EXPECT_EQ(token.has_value(), cases[i].parses) << cases[i].what;
        if (!token) continue;
        EXPECT_EQ(token->issuer().string(), "https://org.example");
        EXPECT_EQ(token->subject(), "00u1");
        // The fractional case has an expiry of 1900000000.75 and still reads as 1900000000: the
        // date drops the fraction, while claims() keeps the value as it was sent.
        EXPECT_EQ(token->expiresAt().timeIntervalSince1970(), 1900000000) << cases[i].what;
        EXPECT_EQ(token->issuedAt().timeIntervalSince1970(), 1899999000);
        EXPECT_EQ(token->header().at("alg"), "HS256");
        EXPECT_EQ(token->claims(), claimSets[i]);
    }
    // An audience given as a single text is read as a list of one, so callers handle one shape.
    EXPECT_EQ(VLKIDToken::fromString(tokens[0])->audience(), std::vector<Json>{"client-1"});
    EXPECT_EQ(VLKIDToken::fromString(tokens[0])->nonce(), "n-0S6_WzA2Mj");
    EXPECT_EQ(VLKIDToken::fromString(tokens[1])->audience(), (std::vector<Json>{"client-1", "client-2"}));
    EXPECT_FALSE(VLKIDToken::fromString(tokens[2])->nonce());
}

TEST(IDTokenTest, NeedsTwoDecodableSectionsAndIgnoresTheSignature) {
    const std::string token = pyjwtTokens(Json::array({claims(Json::object())}))[0];
    const std::string headerAndClaims = token.substr(0, token.rfind('.'));
    const std::string header = token.substr(0, token.find('.'));
    std::string claimsSection = headerAndClaims.substr(header.size() + 1);
    // One character left over after groups of four carries 6 bits, too few for a byte, so a valid
    // section cannot have that length. Starting from any other length also makes the loop below
    // add at least one character: from a remainder of 2 it adds three.
    ASSERT_NE(claimsSection.size() % 4, 1u);

    // The signature may be missing or meaningless, so a token that parses has only been read, not
    // verified.
    EXPECT_TRUE(VLKIDToken::fromString(headerAndClaims));
    EXPECT_TRUE(VLKIDToken::fromString(headerAndClaims + ".sig.extra"));
    EXPECT_FALSE(VLKIDToken::fromString(header));
    EXPECT_FALSE(VLKIDToken::fromString(""));
    // A claims section one character longer than a multiple of four cannot be base64url.
    while (claimsSection.size() % 4 != 1) claimsSection += 'A';
    EXPECT_FALSE(VLKIDToken::fromString(header + "." + claimsSection));
    // A section outside the alphabet, and one that is JSON but not an object.
    EXPECT_FALSE(VLKIDToken::fromString(header + ".e30*"));
    EXPECT_FALSE(VLKIDToken::fromString(header + ".WzFd"));         // "[1]"
    EXPECT_FALSE(VLKIDToken::fromString(header + ".bm90IGpzb24"));  // "not json"
}

TEST(IDTokenTest, ASectionThatIsNotJsonIsLoggedByItsLengthOnly) {
    std::vector<std::string> lines;
    // The sink captures the local lines by reference, so the previous one is put back before the
    // first ASSERT, which could leave the test early.
    const auto previous =
        log::setSink([&](auto, std::string_view, std::string_view line) { lines.emplace_back(line); });
    // "{\"email\":\"jane.doe@example.com\"" (unterminated) as a claims section.
    const std::string section = "eyJlbWFpbCI6ImphbmUuZG9lQGV4YW1wbGUuY29tIg";
    EXPECT_FALSE(VLKIDToken::parseJWTSection(section));
    log::setSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    // Claims can hold personal data such as an e-mail address, so the log line gives the section's
    // length and none of its content.
    EXPECT_EQ(lines[0], "Error -7 parsing token payload of length " + std::to_string(section.size()));
}

TEST(IDTokenTest, Base64urlDecodingAcceptsPaddingAndBothAlphabets) {
    // Six characters are 36 bits: four bytes and 4 spare bits, hence "foob" with or without
    // padding. "-" and "+" both stand for 62, "_" and "/" for 63, so those two rows give the same
    // bytes. Five characters, a space inside the text, or "=" before the end give nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Zm9vYg", "foob"},      {"Zm9vYg==", "foob"},      {"-_-_", "\xfb\xff\xbf"}, {"+/+/", "\xfb\xff\xbf"},
        {"Zm9vY", std::nullopt}, {"Zm9v YQ", std::nullopt}, {"Zm=vYg", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) {
        const auto decoded = VLKIDToken::base64urlNoPaddingDecode(text);
        EXPECT_EQ(decoded ? std::optional(platform::stringFromBytes(*decoded)) : std::nullopt, bytes) << text;
    }
}

TEST(DefaultTokenValidatorTest, IssueTimesWithinTenMinutesAreValid) {
    const platform::Date now(1900000000);
    const ManualClock clock(now);
    const VLKDefaultTokenValidator validator(clock);
    // The window is closed at both ends and covers future dates as well as past ones: 600 seconds
    // away passes, 601 does not. The offset of 600.5 shows that fractions are not cut off before
    // comparing.
    const std::vector<std::pair<double, bool>> cases = {{0, true},    {600, true},   {-600, true},
                                                        {601, false}, {-601, false}, {600.5, false}};
    for (const auto& [offset, valid] : cases) {
        EXPECT_EQ(validator.isIssuedAtDateValid(now.addingTimeInterval(offset), VLKTokenKind::VLKTokenKindIDToken),
                  valid)
            << offset;
    }
    // A missing issue time counts as invalid, not as unchecked.
    EXPECT_FALSE(validator.isIssuedAtDateValid(std::nullopt, VLKTokenKind::VLKTokenKindIDToken));
}

TEST(DefaultTokenValidatorTest, AccessTokensExpireAtTheirDateAndIdTokensJustAfter) {
    // The fraction matters: now and now minus 0.001 lie in the same whole second, so a comparison
    // in whole seconds would fail the checks below.
    const platform::Date now(1900000000.25);
    const ManualClock clock(now);
    const VLKDefaultTokenValidator validator(clock);
    using enum VLKTokenKind;
    // At the exact moment of expiry an access token is already expired, while an ID token is still
    // good until time has moved past it.
    EXPECT_TRUE(validator.isDateExpired(now, VLKTokenKindAccessToken));
    EXPECT_FALSE(validator.isDateExpired(now, VLKTokenKindIDToken));
    EXPECT_TRUE(validator.isDateExpired(now.addingTimeInterval(-0.001), VLKTokenKindIDToken));
    EXPECT_FALSE(validator.isDateExpired(now.addingTimeInterval(0.001), VLKTokenKindAccessToken));
    // Without a date either kind counts as expired, so an unknown lifetime is never taken for a
    // valid token.
    EXPECT_TRUE(validator.isDateExpired(std::nullopt, VLKTokenKindAccessToken));
    EXPECT_TRUE(validator.isDateExpired(std::nullopt, VLKTokenKindIDToken));
}

}  // namespace
}  // namespace velk::oidc
