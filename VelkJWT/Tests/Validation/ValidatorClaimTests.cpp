// The validator's checks before the signature: tokens are made here, and the signature bit is cleared unless
// a case says otherwise, so no key and no network is involved.

#include <gtest/gtest.h>

#include <functional>

#include "IntegrationTests/Support/ManualClock.h"
#include "VelkJWT/Tests/Validation/ValidationTestSupport.h"
#include "VelkJWT/VelkJWTValidator.h"
#include "VelkJWT/VelkJWTVerificationError.h"

namespace velk::jwt {
namespace {

using platform::Value;
using platform::ValueDictionary;
using testing::compactToken;
using testing::Json;
using Code = VelkJWTVerificationError::Code;

// A supported algorithm and the usual type, but no "kid": a token made with it can pass the claim
// checks, yet not the signature check, which needs to know its key.
const Json kHeader = {{"alg", "RS256"}, {"typ", "JWT"}};

// Runs the validation; answers the failure's code, or no value when the token passed.
std::optional<Code> failure(const VelkJWTValidator& validator, const std::string& token) {
    // Only the validator's own error becomes a value to compare. Any other exception leaves this
    // function and fails the running test, so it cannot pass for an expected code.
    try {
        // A false result is recorded as a test failure although nullopt is still returned.
        // ASSERT_TRUE would not compile here, as it needs a function returning void.
        EXPECT_TRUE(validator.isValid(token));
        return std::nullopt;
    } catch (const VelkJWTVerificationError& error) {
        return error.errorCode();
    }
}

// Taking the signature bit out of the default set leaves 63 & ~32 = 31, the five claim checks. An
// empty set stays empty, which lets a case show what is checked with no bit on.
VelkJWTValidator claimsOnly(ValueDictionary options, ValidationOptions set = ValidationOptions::allOptions) {
    VelkJWTValidator validator(std::move(options));
    validator.validationOptionsSet = set.subtracting(ValidationOptions::signature);
    return validator;
}

TEST(VelkJWTValidatorTest, ConstructionRenamesIssuerAndAudienceAndTurnsDateChecksOff) {
    // Both "issuer" and "iss" are given to show that the long name wins: "replaced" must not
    // survive. "client//" loses a single slash and becomes "client/".
    const VelkJWTValidator validator(
        {{"issuer", "https://org.example.com/"}, {"audience", "client//"}, {"iss", "replaced"}, {"sub", "user"}});
    // "exp" and "iat" appear as false although neither was passed, and "sub" is kept as it is. The
    // whole dictionary is compared, so a leftover "issuer" or "audience" entry would fail too.
    EXPECT_EQ(
        validator.validatorOptions(),
        (ValueDictionary{
            {"iss", "https://org.example.com"}, {"aud", "client/"}, {"exp", false}, {"iat", false}, {"sub", "user"}}));
    EXPECT_EQ(validator.validationType(), VelkJWTVerificationType::JWK);
    EXPECT_EQ(validator.validationOptionsSet, ValidationOptions::allOptions);
    EXPECT_FALSE(validator.keyStorageManager);
    EXPECT_FALSE(validator.jwk());

    // Dates given as true are not overwritten by the false defaults. An issuer that is not text
    // moves to "iss" unchanged, as the number 5.
    const VelkJWTValidator explicitDates({{"exp", true}, {"iat", true}, {"issuer", 5}});
    EXPECT_EQ(explicitDates.validatorOptions(), (ValueDictionary{{"exp", true}, {"iat", true}, {"iss", 5}}));
    EXPECT_EQ(VelkJWTValidator({}, JWKDictionary{{"kid", "k"}}).validationType(), VelkJWTVerificationType::JWK);
}

TEST(VelkJWTValidatorTest, ChecksRunInOrderAndTheFirstFailureIsReported) {
    const double now = 1'700'000'000;
    const Json fresh = {
        {"sub", "user-1"}, {"aud", {"other", "client"}}, {"exp", now + 60}, {"iat", now - 60}, {"nonce", "n-1"}};
    // Edits a copy of the payload, so a claim erased for one case is still there for the others.
    const auto with = [&](std::function<void(Json&)> change) {
        Json payload = fresh;
        change(payload);
        return payload;
    };
    // Expiry and issue time need a true option besides their bit: the cases that pair a bad date
    // with empty options pass although both bits are on.
    const ValueDictionary dates = {{"exp", true}, {"iat", true}};

    struct Case {
        std::string name;
        std::string token;
        ValueDictionary options;
        ValidationOptions set;
        std::optional<Code> expected;
    };
    const auto all = ValidationOptions::allOptions;
    // The algorithm and the demanded "sub" are also tried with an empty set and still fail, so no
    // bit switches those checks off. Absent claims are not treated alike: a missing "aud" fails
    // when an audience is expected and a missing "sub" fails when demanded, while a missing "exp"
    // or "nonce" passes even though the options ask for it.
    const std::vector<Case> cases = {
        {"passes",
         compactToken(kHeader, fresh),
         {{"audience", "client"}, {"nonce", "n-1"}, {"exp", true}, {"iat", true}},
         all,
         std::nullopt},
        {"not three parts", "a.b", {}, all, Code::malformedJWT},
        {"payload not JSON",
         compactToken(kHeader, fresh).substr(0, compactToken(kHeader, fresh).find('.')) + ".bm90IGpzb24.c2ln",
         {},
         all,
         Code::malformedJWT},
        {"typ differs in case only", compactToken({{"alg", "RS256"}, {"typ", "jwt"}}, fresh), {}, all, std::nullopt},
        {"typ as the options ask",
         compactToken({{"alg", "RS256"}, {"typ", "velk-devicebind+jwt"}}, fresh),
         {{"typ", "velk-devicebind+jwt"}},
         all,
         std::nullopt},
        {"typ another than asked",
         compactToken(kHeader, fresh),
         {{"typ", "velk-devicebind+jwt"}},
         all,
         Code::malformedJWT},
        {"no typ passes", compactToken({{"alg", "RS256"}}, fresh), {{"typ", "velk-devicebind+jwt"}}, all, std::nullopt},
        {"HS256 even with no checks",
         compactToken({{"alg", "HS256"}}, fresh),
         {},
         ValidationOptions(),
         Code::nonSupportedAlg},
        {"none", compactToken({{"alg", "none"}}, fresh, ""), {}, all, Code::nonSupportedAlg},
        {"NONE in any case", compactToken({{"alg", "NONE"}}, fresh, ""), {}, all, Code::nonSupportedAlg},
        {"rs256 is no algorithm", compactToken({{"alg", "rs256"}}, fresh), {}, all, Code::malformedJWT},
        {"audience second of two", compactToken(kHeader, fresh), {{"audience", "client"}}, all, std::nullopt},
        {"audience missing",
         compactToken(kHeader, with([](Json& p) { p.erase("aud"); })),
         {{"audience", "client"}},
         all,
         Code::invalidAudience},
        {"audience empty array",
         compactToken(kHeader, with([](Json& p) { p["aud"] = Json::array(); })),
         {{"audience", "client"}},
         all,
         Code::invalidAudience},
        {"no audience expected", compactToken(kHeader, with([](Json& p) { p.erase("aud"); })), {}, all, std::nullopt},
        {"audience bit off",
         compactToken(kHeader, fresh),
         {{"audience", "someone"}},
         all.subtracting(ValidationOptions::audience),
         std::nullopt},
        {"expired", compactToken(kHeader, with([&](Json& p) { p["exp"] = now - 1; })), dates, all, Code::expiredJWT},
        {"expired without exp option",
         compactToken(kHeader, with([&](Json& p) { p["exp"] = now - 1; })),
         {},
         all,
         std::nullopt},
        {"no exp passes", compactToken(kHeader, with([](Json& p) { p.erase("exp"); })), dates, all, std::nullopt},
        {"issued in future", compactToken(kHeader, with([&](Json& p) { p["iat"] = now + 1; })), dates, all,
         Code::issuedInFuture},
        {"issued in future without iat option",
         compactToken(kHeader, with([&](Json& p) { p["iat"] = now + 1; })),
         {},
         all,
         std::nullopt},
        {"nonce differs", compactToken(kHeader, fresh), {{"nonce", "n-2"}}, all, Code::invalidNonce},
        {"token without nonce",
         compactToken(kHeader, with([](Json& p) { p.erase("nonce"); })),
         {{"nonce", "n-2"}},
         all,
         std::nullopt},
        {"claim demanded", compactToken(kHeader, fresh), {{"sub", "user-2"}}, ValidationOptions(), Code::invalidClaim},
        {"claim missing",
         compactToken(kHeader, with([](Json& p) { p.erase("sub"); })),
         {{"sub", "user-1"}},
         ValidationOptions(),
         Code::invalidClaim},
        {"claim not text",
         compactToken(kHeader, with([](Json& p) { p["sub"] = 5; })),
         {{"sub", "5"}},
         all,
         Code::invalidClaim},
        {"claim matches", compactToken(kHeader, fresh), {{"sub", "user-1"}}, all, std::nullopt},
        {"audience is checked before expiry",
         compactToken(kHeader, with([&](Json& p) {
                          // This token breaks two rules at once, since a single fault could not
                          // show the order. It is one second past its expiry and names the wrong
                          // audience; getting invalidAudience back means that check ran first.
                          p["exp"] = now - 1;
                          p["aud"] = "other";
                      })),
         {{"audience", "client"}, {"exp", true}},
         all,
         Code::invalidAudience},
    };
    for (const auto& c : cases) {
        VelkJWTValidator validator = claimsOnly(c.options, c.set);
        // The clock stands at the instant the payloads were built from, so "exp" at now - 1 is
        // past and "iat" at now + 1 is ahead by exactly one second, however slowly the test runs.
        validator.clock = std::make_shared<quarnel::testsupport::ManualClock>(platform::Date(now));
        EXPECT_EQ(failure(validator, c.token), c.expected) << c.name;
    }
}

// Time claims must be NumericDates when present (read as absent, "exp" as text made a token that never
// expires), "nbf" is honoured whatever the options (with their leeway), and a header naming critical
// extensions is refused, since none is understood here.
TEST(VelkJWTValidatorTest, TimeClaimsAndCriticalHeadersFollowTheRfcs) {
    const double now = 1'700'000'000;
    const Json fresh = {{"sub", "user-1"}, {"exp", now + 60}, {"iat", now - 60}};
    const auto with = [&](const std::string& name, const Json& value) {
        Json payload = fresh;
        payload[name] = value;
        return compactToken(kHeader, payload);
    };
    // A payload written as given, for numbers that no JSON value here can hold.
    const auto rawPayload = [](const std::string& json) {
        // Header and payload are encoded separately and joined afterwards, because the dots must
        // stay outside the encoding. The header is the accepted one, so a refusal comes from the
        // payload.
        return platform::encoding::base64UrlEncode(platform::bytesFromString(kHeader.dump())) + "." +
               platform::encoding::base64UrlEncode(platform::bytesFromString(json)) + ".c2ln";
    };
    const ValueDictionary dates = {{"exp", true}, {"iat", true}};
    // The leeway is in seconds: with 180, an "nbf" of now + 180 still passes and now + 181 is
    // refused, whereas without it now + 1 is already too early.
    const ValueDictionary leeway = {{"exp", true}, {"iat", true}, {"leeway", 180}};

    struct Case {
        std::string name;
        std::string token;
        ValueDictionary options;
        std::optional<Code> expected;
    };
    // A wrong type is refused even with empty options, as "exp" and "nbf" given as text show:
    // leaving the date comparison off does not turn off the check of the claim's form. A token
    // used too early by "nbf" reports issuedInFuture, the same code as a future "iat".
    const std::vector<Case> cases = {
        {"exp as text", with("exp", "1"), dates, Code::malformedJWT},
        {"exp as array", with("exp", Json::array({now + 60})), dates, Code::malformedJWT},
        {"exp as object", with("exp", Json::object()), dates, Code::malformedJWT},
        {"exp as boolean", with("exp", true), dates, Code::malformedJWT},
        {"exp as null", with("exp", nullptr), dates, Code::malformedJWT},
        {"exp as text without the exp option", with("exp", "1"), {}, Code::malformedJWT},
        {"exp beyond a double", rawPayload(R"({"exp":1e999})"), dates, Code::malformedJWT},
        {"iat as text", with("iat", std::to_string(now + 3600)), dates, Code::malformedJWT},
        {"nbf as text", with("nbf", "soon"), {}, Code::malformedJWT},
        {"no exp still passes", compactToken(kHeader, {{"sub", "user-1"}}), dates, std::nullopt},
        {"fractional exp", with("exp", now + 0.5), dates, std::nullopt},
        {"nbf reached", with("nbf", now), {}, std::nullopt},
        {"nbf one second ahead", with("nbf", now + 1), {}, Code::issuedInFuture},
        {"nbf within the leeway", with("nbf", now + 180), leeway, std::nullopt},
        {"nbf beyond the leeway", with("nbf", now + 181), leeway, Code::issuedInFuture},
        {"crit naming an extension",
         compactToken({{"alg", "RS256"}, {"crit", {"exp"}}, {"exp", now}}, fresh),
         {},
         Code::malformedJWT},
        {"crit empty", compactToken({{"alg", "RS256"}, {"crit", Json::array()}}, fresh), {}, Code::malformedJWT},
        {"other header members pass",
         compactToken({{"alg", "RS256"}, {"x5t", "abc"}, {"cty", "JWT"}}, fresh),
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        VelkJWTValidator validator = claimsOnly(c.options);
        validator.clock = std::make_shared<quarnel::testsupport::ManualClock>(platform::Date(now));
        EXPECT_EQ(failure(validator, c.token), c.expected) << c.name;
    }
}

TEST(VelkJWTValidatorTest, ErrorsCarryTheirPayloadAndText) {
    try {
        // The option is the number 5 and the claim is the text "5". They print alike, but neither
        // is converted to the other, so the demand is not met.
        claimsOnly({{"sub", 5}}).isValid(compactToken(kHeader, {{"sub", "5"}}));
        // Reached only when nothing was thrown. FAIL also returns from the test, so the second
        // half would not run.
        FAIL() << "a number cannot match a claim";
    } catch (const VelkJWTVerificationError& error) {
        EXPECT_EQ(error.errorCode(), Code::invalidClaim);
        // The error keeps the demanded value with its type, a number, while the description below
        // puts it in quotes as if it were text.
        EXPECT_EQ(error.demandedValue(), Value(5));
        EXPECT_EQ(error.description(), "JWT does not contain \"5\" in the payload");
    }
    try {
        claimsOnly({}).isValid(compactToken({{"alg", "ES384"}}, Json::object()));
        FAIL() << "ES384 is not supported";
    } catch (const VelkJWTVerificationError& error) {
        EXPECT_EQ(error.description(), "The JWT algorithm ES384 is not supported at this time");
    }
}

TEST(VelkJWTValidatorTest, WithoutTheSignatureBitAWrongSignatureWithoutKidIsValid) {
    // The third argument becomes the token's signature part. With the bit off, neither it nor the
    // missing "kid" matters.
    EXPECT_TRUE(claimsOnly({}).isValid(compactToken(kHeader, {{"sub", "x"}}, "bm90LWEtc2lnbmF0dXJl")));

    // With it, a token without "kid" has no key.
    VelkJWTValidator validator({});
    // This bit alone turns the claim checks off, so the failure has to come from the signature
    // step.
    validator.validationOptionsSet = ValidationOptions::signature;
    EXPECT_EQ(failure(validator, compactToken(kHeader, {{"sub", "x"}})), Code::noKIDFromJWT);
}

TEST(VelkJWTValidatorTest, AHeldKeyWithAnotherKidIsRefusedBeforeAnyLookup) {
    // The key store fails on every call: reaching it would surface as another error.
    struct UnusableStore : PublicKeyStorageProtocol {
        void save(const platform::Bytes&, const std::string&) override { throw platform::Error("test", 1); }
        platform::Bytes data(const std::string&) override { throw platform::Error("test", 1); }
        void deleteWith(const std::string&) override { throw platform::Error("test", 1); }
    };
    // The validator keeps its default set here, which has the signature bit on; with claimsOnly
    // the two identifiers would not be compared.
    VelkJWTValidator validator({}, JWKDictionary{{"kid", "held"}, {"kty", "RSA"}, {"n", "AQAB"}, {"e", "AQAB"}});
    validator.keyStorageManager = std::make_shared<UnusableStore>();
    EXPECT_EQ(failure(validator, compactToken({{"alg", "RS256"}, {"kid", "other"}}, Json::object())), Code::invalidKID);

    // A held key without "n" cannot be built.
    testing::InMemoryKeychain keychain;
    // Now the identifiers agree, so validation gets past the refusal tested above and as far as
    // building the key, where the absent "n" is reported.
    VelkJWTValidator noModulus({}, JWKDictionary{{"kid", "held"}, {"e", "AQAB"}});
    EXPECT_EQ(failure(noModulus, compactToken({{"alg", "RS256"}, {"kid", "held"}}, Json::object())),
              Code::invalidModulusOrExponent);
}

}  // namespace
}  // namespace velk::jwt
