/*
 * Table-driven checks of the small pure rules that token validation rests on: text and base64url
 * handling, algorithm and key lookup, option sets, and the date and value comparisons. Input that
 * cannot be used is mostly expected to give an empty optional or false, so the tables pair good
 * input with malformed, empty and absent input. The tests share no state and need no network. The
 * date rules get a fixed time except in two closing checks, and the user agent test reads the
 * machine it runs on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/ProcessInfo.h"
#include "VelkJWT/JSONWebToken.h"
#include "VelkJWT/Tests/Validation/ValidationTestSupport.h"
#include "VelkJWT/Utils.h"
#include "VelkJWT/ValidationOptions.h"
#include "VelkJWT/VelkJWTVerifier.h"

namespace velk::jwt {
namespace {

using platform::Bytes;
using platform::bytesFromString;
using testing::Json;

// Just one slash goes, so "//" at the end keeps its first, and an empty string comes back
// unchanged.
TEST(UtilsTest, RemoveTrailingSlashRemovesOne) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://org.example.com/", "https://org.example.com"},
        {"https://org.example.com//", "https://org.example.com/"},
        {"https://org.example.com", "https://org.example.com"},
        {"/", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Utils::removeTrailingSlash(in), out) << in;
}

TEST(UtilsTest, LenientBase64URLDecoding) {
    const std::string payload = R"({"sub":"user-1","aud":["a","b"]}?>)";
    // The bytes "]}?" in this payload encode to "XX0_", so the round trip covers a character that
    // plain base64 writes differently.
    const std::string encoded = platform::encoding::base64UrlEncode(bytesFromString(payload));
    // The break falls after two full groups of four characters and must not change the decoded
    // bytes.
    const std::string withLineBreak = encoded.substr(0, 8) + "\n" + encoded.substr(8);

    struct Case {
        std::optional<std::string> text;
        std::optional<Bytes> bytes;
    };
    // "-_-_" holds the values 62, 63, 62, 63, whose 24 bits regroup as FB FF BF. Text without
    // padding is accepted. Empty text decodes to zero bytes, which is a success and distinct from
    // the empty optional that absent text gives.
    const std::vector<Case> cases = {
        {encoded, bytesFromString(payload)},
        {withLineBreak, bytesFromString(payload)},
        {"-_-_", Bytes{0xFB, 0xFF, 0xBF}},
        {"YQ", bytesFromString("a")},
        {"YWJjZA", bytesFromString("abcd")},
        {"YWJjZ", std::nullopt},  // length 1 modulo 4
        {"", Bytes{}},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::base64URLDecode(c.text), c.bytes) << c.text.value_or("<none>");

    // The token parts' own decoding refuses what the lenient decoder reads.
    EXPECT_FALSE(JSONWebToken::tokenDecoding(withLineBreak));
}

TEST(UtilsTest, OnlyRSAAlgorithmsHaveAHash) {
    EXPECT_EQ(Utils::rsaHashFunction("RS256"), HashFunction::sha256);
    EXPECT_EQ(Utils::rsaHashFunction("RS384"), HashFunction::sha384);
    EXPECT_EQ(Utils::rsaHashFunction("RS512"), HashFunction::sha512);
    // The name must match exactly, case included. PS256 also uses RSA keys, yet it gets no hash
    // here.
    for (const std::string name : {"rs256", "HS256", "PS256", "ES256", "none", "RS1024", ""}) {
        EXPECT_FALSE(Utils::rsaHashFunction(name)) << name;
    }
}

// A numeric "kid" is read as its decimal text, so 7 gives "7". A header that is not a JSON object,
// or not JSON at all, gives no identifier instead of an exception.
TEST(UtilsTest, KeyIdentifierOfAHeader) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"alg":"RS256","kid":"key-1"})", "key-1"},
        {R"({"alg":"RS256","kid":7})", "7"},
        {R"({"alg":"RS256"})", std::nullopt},
        {R"(["kid"])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [header, kid] : cases) EXPECT_EQ(Utils::keyIdentifier(bytesFromString(header)), kid) << header;
}

TEST(UtilsTest, KeyLookupInAKeySet) {
    // The string and the key without a "kid" come before the match, so the lookup has to step over
    // unusable entries rather than stop at them.
    const Json keys = Json::parse(R"([
        "not a key",
        {"kty": "RSA", "n": "no-kid", "e": "AQAB"},
        {"kty": "RSA", "kid": "one", "n": "first", "e": "AQAB", "use": "sig",
         "x5c": ["MIIC+zCCAeOgAwIBAgIJ"], "key_ops": ["verify"], "exp": 1700000000},
        {"kty": "RSA", "kid": "one", "n": "second", "e": "AQAB"},
        {"kty": "RSA", "kid": 2, "n": "numeric-kid", "e": "AQAB"}
    ])");
    // The first match, read by its text members: the x5c array and other members do not hide the key.
    EXPECT_EQ(Utils::key("one", keys),
              (JWKDictionary{{"kty", "RSA"}, {"kid", "one"}, {"n", "first"}, {"e", "AQAB"}, {"use", "sig"}}));
    EXPECT_FALSE(Utils::key("two", keys));
    // A numeric "kid" in a key set is not converted to text, unlike the one in a token header.
    EXPECT_FALSE(Utils::key("2", keys));
    EXPECT_FALSE(Utils::key("one", Json::array()));
    // A lone key object is not a key set, even when its "kid" matches.
    EXPECT_FALSE(Utils::key("one", Json::parse(R"({"kid": "one"})")));
}

TEST(UtilsTest, UserAgentNamesLibraryReleaseAndMachine) {
    const std::string agent = Utils::userAgent();
    // The pattern fixes the shape and the comparison below fixes the values. Both spell out the
    // release number, so a new release means changing both.
    EXPECT_THAT(agent, ::testing::MatchesRegex(R"(velk-ios-jwt/2\.3\.5 macOS/[0-9]+\.[0-9]+\.[0-9]+ Device/.+)"));
    const auto release = platform::ProcessInfo::operatingSystemVersion();
    // Stops the test here, because the next statement dereferences the optional.
    ASSERT_TRUE(release) << "this machine names no release";
    EXPECT_EQ(agent, "velk-ios-jwt/2.3.5 macOS/" + release->string() + " Device/" +
                         platform::ProcessInfo::machineHardwareName());
}

TEST(ValidationOptionsTest, RawValuesAndSetOperations) {
    EXPECT_EQ(ValidationOptions::issuer.rawValue(), 1u);
    EXPECT_EQ(ValidationOptions::signature.rawValue(), 32u);
    // The six flags together make 63, so taking out issuer (1) leaves 62 and taking out signature
    // (32) leaves 31.
    EXPECT_EQ(ValidationOptions({ValidationOptions::issuer, ValidationOptions::audience, ValidationOptions::expiration,
                                 ValidationOptions::issuedAt, ValidationOptions::nonce, ValidationOptions::signature}),
              ValidationOptions::allOptions);

    ValidationOptions options = ValidationOptions::allOptions;
    // The order of these calls matters: remove answers the member it took out, or nothing when it
    // was already gone, and insert is true only while the member is absent.
    EXPECT_EQ(options.remove(ValidationOptions::issuer), ValidationOptions::issuer);
    EXPECT_FALSE(options.remove(ValidationOptions::issuer));
    EXPECT_EQ(options.rawValue(), 62u);
    EXPECT_FALSE(options.contains(ValidationOptions::issuer));
    EXPECT_TRUE(options.insert(ValidationOptions::issuer));
    EXPECT_FALSE(options.insert(ValidationOptions::issuer));
    EXPECT_EQ(ValidationOptions::allOptions.subtracting(ValidationOptions::signature).rawValue(), 31u);
    EXPECT_EQ(ValidationOptions::issuer.symmetricDifference(ValidationOptions::allOptions).rawValue(), 62u);
    EXPECT_TRUE(ValidationOptions().isEmpty());
}

TEST(VelkJWTVerifierTest, DateRulesWithLeeway) {
    // A fixed time keeps the boundary cases exact.
    const platform::Date now(1'700'000'000);
    struct Case {
        double offset;  // the claim's date relative to now
        std::optional<std::int64_t> leeway;
        bool expired;
        bool issuedInFuture;
    };
    // A date has expired when date plus leeway is before now, and lies in the future when date
    // minus leeway is after now; no leeway counts as zero. So -180.5 + 180 = -0.5 is expired,
    // while 10 - 10 = 0 is not in the future but 10 - 9 = 1 is. The half second shows that
    // fractions count.
    const std::vector<Case> cases = {
        {-1, std::nullopt, true, false},
        {-1, 2, false, false},
        {0, std::nullopt, false, false},  // equality is neither
        {-180, 180, false, false},
        {-180.5, 180, true, false},
        {10, std::nullopt, false, true},
        {10, 10, false, false},
        {10, 9, false, true},
        {10, 11, false, false},
    };
    for (const auto& c : cases) {
        const platform::Date date = now.addingTimeInterval(c.offset);
        EXPECT_EQ(VelkJWTVerifier::hasExpired(date, c.leeway, now), c.expired) << c.offset;
        EXPECT_EQ(VelkJWTVerifier::hasIssuedInFuture(date, c.leeway, now), c.issuedInFuture) << c.offset;
    }
    // A missing date breaks neither rule, so these functions do not reveal an absent claim.
    EXPECT_FALSE(VelkJWTVerifier::hasExpired(std::nullopt, std::nullopt, now));
    EXPECT_FALSE(VelkJWTVerifier::hasIssuedInFuture(std::nullopt, 5, now));
    // Without "now" the system clock decides.
    EXPECT_TRUE(VelkJWTVerifier::hasExpired(platform::Date::now().addingTimeInterval(-60), std::nullopt));
    // The date is a minute in the past, so time spent running the test cannot change the answer.
    EXPECT_FALSE(VelkJWTVerifier::hasIssuedInFuture(platform::Date::now().addingTimeInterval(-60), std::nullopt));
}

TEST(VelkJWTVerifierTest, ValueRules) {
    using List = std::optional<std::vector<std::string>>;
    // An empty list and a missing one both fail once an audience is asked for; with none asked
    // for, a missing list passes.
    EXPECT_FALSE(VelkJWTVerifier::hasValidAudience(List(std::vector<std::string>{}), "app"));
    EXPECT_FALSE(VelkJWTVerifier::hasValidAudience(std::nullopt, "app"));
    EXPECT_TRUE(VelkJWTVerifier::hasValidAudience(std::nullopt, std::nullopt));
    // One matching entry is enough, wherever it stands in the list.
    EXPECT_TRUE(VelkJWTVerifier::hasValidAudience(List({"other", "app"}), "app"));
    EXPECT_FALSE(VelkJWTVerifier::hasValidAudience(List({"App"}), "app"));

    EXPECT_TRUE(VelkJWTVerifier::hasValidNonce("n", std::nullopt));
    EXPECT_TRUE(VelkJWTVerifier::hasValidNonce("n", "n"));
    EXPECT_FALSE(VelkJWTVerifier::hasValidNonce("n", "N"));

    // Stricter than the audience and issuer rules: two absent values do not match here.
    EXPECT_FALSE(VelkJWTVerifier::hasMatchingValue(std::nullopt, std::nullopt));
    EXPECT_FALSE(VelkJWTVerifier::hasMatchingValue("a", std::nullopt));
    EXPECT_TRUE(VelkJWTVerifier::hasMatchingValue("a", "a"));

    EXPECT_TRUE(VelkJWTVerifier::hasValidIssuer(std::nullopt, std::nullopt));
    EXPECT_FALSE(VelkJWTVerifier::hasValidIssuer(std::nullopt, "https://org.example.com"));
}

}  // namespace
}  // namespace velk::jwt
