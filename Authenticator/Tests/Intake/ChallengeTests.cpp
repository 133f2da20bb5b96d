/*
 * Checks how Challenge::fromToken turns the payload of a JWT-shaped text into a Challenge, or into
 * nothing when the payload cannot be used. The table test gathers the payloads of its cases, has a
 * Python helper mint them all in one run, and pairs tokens with cases by index, so payloads must
 * go in and tokens come out in the same order. A second test feeds hand-written texts whose middle
 * part holds no usable payload.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Authenticator/Manager/Challenge.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TestFiles.h"

namespace quarnel {
namespace {

using velk::sdk::_UserMediationType;
using velk::sdk::UserVerificationChallengeRequirement;

// Tokens made by PyJWT from the payloads, in order.
std::vector<std::string> mintTokens(const nlohmann::json& payloads) {
    // The payloads travel as one JSON array in a single argument, so Python starts once for the
    // whole table.
    const auto result = quarnel::testsupport::runCommand(
        {VELK_PYTHON, quarnel::testsupport::testDataPath("mint_tokens.py").string(), payloads.dump()},
        quarnel::testsupport::ErrorOutput::merge);
    if (!result.succeeded()) throw std::runtime_error("mint_tokens.py: " + result.output);
    std::vector<std::string> tokens;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) tokens.push_back(line);
    return tokens;
}

// Cuts at the last dot, so "h.p.s" becomes the two-part "h.p". A text without a dot comes back
// whole, because rfind then gives npos and substr reads that as the full length.
std::string withoutSignature(const std::string& token) {
    return token.substr(0, token.rfind('.'));
}

// The defaults are the outcome for a payload with nothing but orgId and iss, so a case names just
// the fields that differ. requestReferrerDomain stands apart from requestReferrer because a
// referrer can be present while no domain can be derived from it.
struct Expected {
    std::optional<std::string> appInstanceName = std::nullopt;
    std::optional<std::string> requestReferrer = std::nullopt;
    std::optional<std::string> requestReferrerDomain = std::nullopt;
    std::optional<std::string> transactionId = std::nullopt;
    std::string orgID = "00o-org";
    std::string orgURL = "https://org.example.test";
    _UserMediationType userMediation = _UserMediationType::unknown;
    UserVerificationChallengeRequirement userVerification = UserVerificationChallengeRequirement::unknown;
};

// One row of the table: signed_ set to false sends the minted token through withoutSignature
// before it is decoded.
struct PayloadCase {
    std::string name;
    nlohmann::json payload;
    bool signed_ = true;
    std::optional<Expected> expected;  // none: no challenge
};

TEST(ChallengeTest, decodesThePayloadOfPyJwtTokensStrictly) {
    const nlohmann::json base = {{"orgId", "00o-org"}, {"iss", "https://org.example.test"}};
    // update replaces top-level keys of the same name, which is how {"orgId", 42} displaces the
    // valid text. It works on a copy, so base stays as it is for the next row.
    const auto with = [&](nlohmann::json extra) {
        nlohmann::json payload = base;
        payload.update(extra);
        return payload;
    };
    const std::vector<PayloadCase> cases = {
        {"only orgId and iss", base, true, Expected{}},
        {"every key, upper-case texts",
         with({{"appInstanceName", "Mail"},
               {"requestReferrer", "https://app.example.test"},
               {"transactionId", "ftX1"},
               {"userMediation", "OPTIONAL"},
               {"userVerification", "REQUIRED"},
               {"aud", "ignored"},
               {"nonce", 42}}),
         true,
         Expected{"Mail", "https://app.example.test", "https://app.example.test", "ftX1", "00o-org",
                  "https://org.example.test", _UserMediationType::optional,
                  UserVerificationChallengeRequirement::required}},
        {"texts in lower case are unknown", with({{"userMediation", "required"}, {"userVerification", "required"}}),
         true, Expected{}},
        {"an http referrer in mixed case with path and query",
         with({{"requestReferrer", "http://Login.Example.COM:8443/Sign/In?next=%2Fapp&x=1"}}), true,
         Expected{.requestReferrer = "http://Login.Example.COM:8443/Sign/In?next=%2Fapp&x=1",
                  .requestReferrerDomain = "https://login.example.com:8443"}},
        {"a referrer that is no org URL", with({{"requestReferrer", "https://"}}), true,
         Expected{.requestReferrer = "https://"}},
        {"null under optional keys",
         with({{"appInstanceName", nullptr}, {"transactionId", nullptr}, {"userVerification", nullptr}}), true,
         Expected{}},
        {"two parts", base, false, std::nullopt},
        {"orgId a number", with({{"orgId", 42}}), true, std::nullopt},
        {"null under iss", with({{"iss", nullptr}}), true, std::nullopt},
        {"no iss", {{"orgId", "00o-org"}}, true, std::nullopt},
        {"a number under transactionId", with({{"transactionId", 7}}), true, std::nullopt},
        {"a Boolean under userMediation", with({{"userMediation", true}}), true, std::nullopt},
    };
    nlohmann::json payloads = nlohmann::json::array();
    for (const auto& c : cases) payloads.push_back(c.payload);
    const auto tokens = mintTokens(payloads);
    // Stops here if the helper printed a different number of lines, since tokens[index] below
    // would otherwise pair wrongly or run past the end.
    ASSERT_EQ(tokens.size(), cases.size());

    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.name);
        const auto challenge = Challenge::fromToken(c.signed_ ? tokens[index] : withoutSignature(tokens[index]));
        // Fatal on purpose: once both sides agree, the check for a missing challenge also protects
        // the reads through c.expected.
        ASSERT_EQ(challenge.has_value(), c.expected.has_value());
        if (!challenge) continue;
        EXPECT_EQ(challenge->appInstanceName, c.expected->appInstanceName);
        EXPECT_EQ(challenge->requestReferrer, c.expected->requestReferrer);
        EXPECT_EQ(challenge->requestReferrerDomain, c.expected->requestReferrerDomain);
        EXPECT_EQ(challenge->transactionId, c.expected->transactionId);
        EXPECT_EQ(challenge->orgID, c.expected->orgID);
        EXPECT_EQ(challenge->orgURL, c.expected->orgURL);
        EXPECT_EQ(challenge->userMediation, c.expected->userMediation);
        EXPECT_EQ(challenge->userVerification, c.expected->userVerification);
    }
}

// The texts fail at successive stages: no parts, two parts, a middle that is not base64url, a
// middle that decodes but is not JSON, and valid JSON that is an array instead of an object.
TEST(ChallengeTest, readsNothingFromTextsThatAreNoTokenPayload) {
    for (const std::string token :
         {"", "a.b", "a.!!!.c", "a.bm90IGpzb24.c" /* "not json" */, "a.WyJvcmdJZCJd.c" /* ["orgId"] */}) {
        EXPECT_FALSE(Challenge::fromToken(token)) << token;
    }
}

}  // namespace
}  // namespace quarnel
