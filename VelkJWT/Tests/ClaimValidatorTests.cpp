/*
 * Tests claim checking at three levels: the ready-made validators for registered claims, a custom
 * validator with added checks, and the combinations of whole-token validators. Tokens are built
 * from JSON text without a signer, and results are mostly reduced to message texts that the
 * assertions compare. A fixed clock makes the date rows repeatable.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IntegrationTests/Support/ManualClock.h"
#include "Platform/Encoding.h"
#include "VelkJWT/ClaimValidator.h"
#include "VelkJWT/HMACSignature.h"
#include "VelkJWT/JSONWebTokenValidator.h"

namespace velk::jwt {
namespace {

using platform::Date;

// This is 2023-11-14 22:13:20 UTC, so the nbf row with 1700000060 expects 22:14:20 in its message.
constexpr double kNow = 1700000000;

// The text must be a JSON object: parse throws on malformed text, and get throws on another kind
// of value.
JSONWebToken tokenWithPayload(const std::string& json) {
    JSONWebToken::Payload payload(Json::parse(json).get<JSONObject>());
    return JSONWebToken(payload);
}

// The message of a failed result, or "success".
std::string outcome(const ValidationResult& result) {
    if (result.succeeded()) return "success";
    // An error of another class makes this cast null and is then shown by its domain, so an
    // unexpected kind still gives a readable mismatch.
    if (auto claim = std::dynamic_pointer_cast<const ClaimValidatorError>(result.error())) return claim->message;
    return "error of domain " + result.error()->domain();
}

// The rows cover a missing claim, a value of the wrong type and a date out of range. A null claim
// counts as missing, digits inside a text are not a number, and a Boolean is accepted for iat.
TEST(RegisteredClaimValidator, ChecksPresenceConversionAndDates) {
    const auto clock = std::make_shared<quarnel::testsupport::ManualClock>(Date(kNow));
    const auto expiry = RegisteredClaimValidator::expirationTime(clock);
    const auto notBefore = RegisteredClaimValidator::notBefore(clock);
    const auto audience = RegisteredClaimValidator::audience();
    const auto issuedAt = RegisteredClaimValidator::issuedAt();
    struct Row {
        std::string payload;
        // A reference to the common base lets one table mix date, text and audience validators.
        const JSONWebTokenValidatorType& validator;
        std::string expected;
    };
    // With the clock at 1700000000, exp fails one second earlier and nbf fails one minute later,
    // while a value equal to the clock passes for both.
    const Row rows[] = {
        {R"({})", expiry, "missing value for claim with key exp"},
        {R"({"exp":null})", expiry, "missing value for claim with key exp"},
        {R"({"exp":1700000001})", expiry, "success"},
        {R"({"exp":1700000000})", expiry, "success"},  // expiring this very second still passes
        {R"({"exp":1699999999})", expiry, "token is expired"},
        {R"({"exp":"1700000001"})", expiry, "1700000001 is not a Number type value"},
        {R"({"nbf":1700000060})", notBefore, "token cannot be used before 2023-11-14 22:14:20 +0000"},
        {R"({"nbf":1700000000})", notBefore, "success"},
        {R"({"aud":"x"})", audience, "success"},
        {R"({"aud":["x","y"]})", audience, "success"},
        {R"({"aud":5})", audience, "audience value 5 is not an array or string value"},
        {R"({"aud":["x",5]})", audience, "audience value [\"x\",5] is not an array or string value"},
        {R"({"iss":7.5})", RegisteredClaimValidator::issuer(), "7.5 is not a String type value"},
        {R"({"sub":"alice"})", RegisteredClaimValidator::subject(), "success"},
        {R"({"jti":"j"})", RegisteredClaimValidator::jwtIdentifier(), "success"},
        {R"({"iat":false})", issuedAt, "success"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(outcome(row.validator.validate(tokenWithPayload(row.payload))), row.expected) << row.payload;
    }
    // The same empty payload fails in the first row, so the different result comes from
    // allowingAbsence alone.
    EXPECT_EQ(outcome(expiry.allowingAbsence().validate(tokenWithPayload("{}"))), "success");
    // The shared validators read the real clock.
    EXPECT_EQ(outcome(RegisteredClaimValidator::expirationTime().validate(tokenWithPayload(R"({"exp":1})"))),
              "token is expired");
}

TEST(ClaimValidator, ChecksRunInOrderAndStopAtTheFirstFailure) {
    int secondRuns = 0;
    // A predicate answers only true or false, so its failure gets a generic message naming the
    // key. An added check returns its own result, whose error comes through as it is. "mallory"
    // fails at the first, "alice" passes it and fails at the second.
    const auto validator = ClaimValidator<std::string>("sub", transformString)
                               .addingPredicate([](const std::string& subject) { return subject != "mallory"; })
                               .addingCheck([&secondRuns](const std::string&) {
                                   ++secondRuns;
                                   return ValidationResult::failure(ClaimValidatorError("second check"));
                               });
    EXPECT_EQ(outcome(validator.validate(tokenWithPayload(R"({"sub":"mallory"})"))),
              "custom validation failed for key sub");
    // The message alone would not prove that the second check was skipped; the counter does.
    EXPECT_EQ(secondRuns, 0);
    EXPECT_EQ(outcome(validator.validate(tokenWithPayload(R"({"sub":"alice"})"))), "second check");
    EXPECT_EQ(secondRuns, 1);

    // A conversion's own error is passed on unchanged, and checks do not run on it.
    const auto arrays = ClaimValidator<std::vector<std::string>>(
        "roles", [](const Json& value) { return transformArray<std::string>(value, transformString); });
    // "admin" fails as a whole value, ["a",true] fails at its second element with that element's
    // message, and an empty array has no element to fail.
    EXPECT_EQ(outcome(arrays.validate(tokenWithPayload(R"({"roles":"admin"})"))), "admin is not an Array type value");
    EXPECT_EQ(outcome(arrays.validate(tokenWithPayload(R"({"roles":["a",true]})"))), "true is not a String type value");
    EXPECT_EQ(outcome(arrays.validate(tokenWithPayload(R"({"roles":[]})"))), "success");
}

TEST(JSONWebTokenValidator, CombinationsCollectErrorsInOrder) {
    const JSONWebToken token = tokenWithPayload(R"({"sub":"alice"})");
    // Stubs with fixed answers leave the combination logic as the only thing under test.
    const JSONWebTokenValidator pass([](const JSONWebToken&) { return ValidationResult::success(); });
    const JSONWebTokenValidator failA(
        [](const JSONWebToken&) { return ValidationResult::failure(ClaimValidatorError("A")); });
    const JSONWebTokenValidator failB(
        [](const JSONWebToken&) { return ValidationResult::failure(ClaimValidatorError("B")); });

    // Unpacks one level only. An empty list means that the result held no CombinedValidatorError,
    // which then differs from the expected texts.
    const auto messages = [](const ValidationResult& result) {
        std::vector<std::string> texts;
        auto combined = std::dynamic_pointer_cast<const CombinedValidatorError>(result.error());
        if (!combined) return texts;
        for (const auto& error : combined->errors) {
            auto claim = std::dynamic_pointer_cast<const ClaimValidatorError>(error);
            texts.push_back(claim ? claim->message : "combined");
        }
        return texts;
    };

    EXPECT_TRUE(both(pass, pass).validate(token).succeeded());
    EXPECT_EQ(messages(both(failA, failB).validate(token)), (std::vector<std::string>{"A", "B"}));
    // A single failure is still wrapped in the combined error; without the wrapper this list would
    // be empty.
    EXPECT_EQ(messages(both(pass, failB).validate(token)), (std::vector<std::string>{"B"}));
    EXPECT_EQ(messages(either(failA, failB).validate(token)), (std::vector<std::string>{"A", "B"}));
    // One success is enough for either, and the earlier error "A" is dropped.
    EXPECT_TRUE(either(failA, pass).validate(token).succeeded());
    // Nested combinations appear as one entry.
    EXPECT_EQ(messages(both(either(failA, failB), failA).validate(token)), (std::vector<std::string>{"combined", "A"}));

    int secondRuns = 0;
    const JSONWebTokenValidator counting([&secondRuns](const JSONWebToken&) {
        ++secondRuns;
        return ValidationResult::success();
    });
    // Here either stops at the first success, so the counter must stay at 0.
    EXPECT_TRUE(either(pass, counting).validate(token).succeeded());
    EXPECT_EQ(secondRuns, 0);
    // The result is ignored because the collected errors are covered above; only the counter
    // matters here.
    both(failA, counting).validate(token);
    EXPECT_EQ(secondRuns, 1);  // both always runs the second
}

}  // namespace
}  // namespace velk::jwt
