/*
 * Checks the two sides of enrolling an authenticator: the request body sent to the org and the
 * answer it gives. Requests are built member by member, with the methods made by
 * forEnrollingMethod, and the encoded JSON is compared with literal text. Answers start from one
 * shared sample, which is decoded whole, with members missing or null, with extra members, and
 * with forbidden shapes. The last test covers the reading of creation dates, where bad text gives
 * a fallback date and not an error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Date.h"
#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/EnrollAuthenticatorRequestModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/EnrolledAuthenticatorModel.h"
#include "VelkDeviceSDK/Tests/Model/ModelTestSupport.h"

namespace velk::sdk {
namespace {

using platform::json::DecodingError;
using testing::pythonSeesSameJson;
using testing::testDataJson;
using testing::text;
using testing::with;
using testing::without;
using Request = EnrollAuthenticatorRequestModel;
using Method = Request::AuthenticatorMethods;
using UserVerificationKey = SigningKeysModel::UserVerificationKey;

// Only x varies, so the keys in the expected body can be told apart: "pop" and "pop2" for proof of
// possession, "uv" for user verification.
SigningKeysModel::JWK jwk(const char* x) {
    return {{"kty", "EC"}, {"crv", "P-256"}, {"x", x}, {"y", "AQAB"}, {"kid", "default"}};
}

TEST(EnrollAuthenticatorRequestModelTest, WritesTheBodyTheOrgExpects) {
    Request body;
    body.authenticatorId = "aut1a2b3c4d5e6f7g8";
    body.key = "velk_verify";
    // The display name is absent here and therefore does not appear in the expected device object.
    body.device = DeviceSignalsModel(PlatformValue::macOS, "12.8.0", std::nullopt);
    body.device->secureHardwarePresent = false;
    body.appSignals =
        _VelkCodableArbitaryType::Dictionary{{"managed", true}, {"tags", _VelkCodableArbitaryType::Array{1, "two"}}};
    // Which arguments reach the body depends on the method type. Push keeps the token, the
    // environment and the transaction types; the other methods drop them even when they are given.
    // The two flags are support for user verification first and FIPS compliance second. Both are
    // passed as optional Booleans, so swapping them would still compile, and the differing values
    // in the signed-nonce method would reveal it.
    body.methods = {
        // A push method with CIBA, no FIPS flag, and an explicit "no user-verification key".
        Method::forEnrollingMethod(AuthenticatorMethod::Kind::push, "a1b2c3", APSEnvironment::production, true,
                                   std::nullopt, SigningKeysModel{jwk("pop"), UserVerificationKey::null()},
                                   TransactionType{TransactionType::LOGIN, TransactionType::CIBA}),
        // A signed-nonce method with both keys; push settings it was given stay out.
        Method::forEnrollingMethod(AuthenticatorMethod::Kind::signedNonce, "a1b2c3", APSEnvironment::development, false,
                                   true, SigningKeysModel{jwk("pop2"), UserVerificationKey::keyValue(jwk("uv"))},
                                   TransactionType::CIBA),
        // A one-time-password method sends no keys.
        Method::forEnrollingMethod(AuthenticatorMethod::Kind::totp, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, TransactionType::LOGIN),
        // A method the SDK does not know goes out under its own name, built like any non-push method.
        Method::forEnrollingMethod(AuthenticatorMethod::unknown("webauthn"), "a1b2c3", APSEnvironment::production,
                                   std::nullopt, std::nullopt, SigningKeysModel{std::nullopt, std::nullopt},
                                   TransactionType::CIBA),
    };

    // The user-verification key has three forms: an explicit null is written as null, a key as an
    // object, and an absent one not at all. Likewise, an empty set of keys is written as "keys":
    // {}, as for "webauthn", while TOTP, which was given none, has no "keys" member.
    EXPECT_TRUE(pythonSeesSameJson(text(body.toJson()), R"({
        "authenticatorId": "aut1a2b3c4d5e6f7g8",
        "key": "velk_verify",
        "device": {"platform": "MACOS", "osVersion": "12.8.0", "secureHardwarePresent": false},
        "appSignals": {"managed": true, "tags": [1, "two"]},
        "methods": [
            {"type": "push", "pushToken": "a1b2c3", "apsEnvironment": "production", "supportUserVerification": true,
             "keys": {"proofOfPossession": {"kty": "EC", "crv": "P-256", "x": "pop", "y": "AQAB", "kid": "default"},
                      "userVerification": null},
             "capabilities": {"transactionTypes": ["LOGIN", "CIBA"]}},
            {"type": "signed_nonce", "supportUserVerification": false, "isFipsCompliant": true,
             "keys": {"proofOfPossession": {"kty": "EC", "crv": "P-256", "x": "pop2", "y": "AQAB", "kid": "default"},
                      "userVerification": {"kty": "EC", "crv": "P-256", "x": "uv", "y": "AQAB", "kid": "default"}}},
            {"type": "totp"},
            {"type": "webauthn", "keys": {}}
        ]
    })"));
}

TEST(EnrollAuthenticatorRequestModelTest, AbsentMembersAreLeftOut) {
    Request bare;
    bare.authenticatorId = "aut1";
    bare.key = "velk_verify";
    // The method list is written even when it is empty, in contrast to the optional device and
    // appSignals, which disappear.
    EXPECT_EQ(text(bare.toJson()), R"({"authenticatorId":"aut1","key":"velk_verify","methods":[]})");

    // Without keys there is no "keys"; keys without a user-verification key have no such member.
    const auto noKeys = Method::forEnrollingMethod(AuthenticatorMethod::Kind::signedNonce, std::nullopt, std::nullopt,
                                                   std::nullopt, std::nullopt, std::nullopt, TransactionType());
    EXPECT_EQ(text(noKeys.toJson()), R"({"type":"signed_nonce"})");
    const auto popOnly = SigningKeysModel{SigningKeysModel::JWK{{"kid", "k"}}, std::nullopt};
    EXPECT_EQ(text(popOnly.toJson()), R"({"proofOfPossession":{"kid":"k"}})");
}

// LOGIN is stated whether or not it was asked for, and only once: an empty set gives LOGIN, CIBA
// alone gives LOGIN and CIBA, and asking for both gives the same two.
TEST(EnrollAuthenticatorRequestModelTest, PushCapabilitiesAlwaysStartWithLogin) {
    const std::pair<TransactionType, const char*> cases[] = {
        {TransactionType(), R"(["LOGIN"])"},
        {TransactionType::LOGIN, R"(["LOGIN"])"},
        {TransactionType::CIBA, R"(["LOGIN","CIBA"])"},
        {TransactionType{TransactionType::LOGIN, TransactionType::CIBA}, R"(["LOGIN","CIBA"])"},
        {TransactionType(std::int64_t{6}), R"(["LOGIN","CIBA"])"},
    };
    for (const auto& [types, expected] : cases) {
        // Labels a failure with the raw number of the set, since the cases have no names of their
        // own.
        SCOPED_TRACE(types.rawValue());
        // A push method without a token still states its capabilities.
        const auto method = Method::forEnrollingMethod(AuthenticatorMethod::Kind::push, std::nullopt, std::nullopt,
                                                       std::nullopt, std::nullopt, std::nullopt, types);
        const auto json = method.toJson();
        EXPECT_FALSE(json.contains("pushToken"));
        // Comparing the dumped list checks its order too, so LOGIN has to come first.
        EXPECT_EQ(json.at("capabilities").at("transactionTypes").dump(), expected);
    }
}

// Other spellings give no value, so a caller has to handle the empty result and cannot count on a
// default environment.
TEST(EnrollAuthenticatorRequestModelTest, APSEnvironmentTextsAreExact) {
    EXPECT_EQ(apsEnvironmentFromString("development"), APSEnvironment::development);
    EXPECT_EQ(apsEnvironmentFromString("production"), APSEnvironment::production);
    for (const char* other : {"Production", "DEVELOPMENT", "", "sandbox"}) {
        EXPECT_FALSE(apsEnvironmentFromString(other)) << other;
    }
}

// Loaded on first use and shared by the tests of the answer, which change only copies of it.
const nlohmann::json& responseSample() {
    static const nlohmann::json sample = testDataJson("enroll-response.json");
    return sample;
}

TEST(EnrolledAuthenticatorModelTest, TheOrgsAnswerDecodesAndRoundTrips) {
    const auto model = EnrolledAuthenticatorModel::fromJson(responseSample());
    EXPECT_EQ(model.id, "pfd1a2b3c4d5e6f7g8");
    EXPECT_EQ(model.user.username, "ada@acme.example.com");
    EXPECT_EQ(model.device.clientInstanceId, "cli1a2b3c4d5e6f7g8");
    // The assertions on the optionals stop the test before the lines that dereference them.
    ASSERT_TRUE(model.device.profile);
    EXPECT_EQ(model.device.profile->diskEncryptionType, DiskEncryptionValue::full);
    ASSERT_TRUE(model.methods);
    ASSERT_EQ(model.methods->size(), 4u);
    EXPECT_EQ(model.methods->at(0).links->pending->href,
              "https://acme.example.com/idp/authenticators/pfd1a2b3c4d5e6f7g8/transactions");
    EXPECT_EQ(model.methods->at(1).type, AuthenticatorMethod::Kind::signedNonce);
    EXPECT_EQ(model.methods->at(2).sharedSecret, "JBFHX9CSUMMI2IFV");
    // The fourth method has a links object with no pending link in it. That must stay different
    // from having no links, or the round trip below would lose the empty object.
    ASSERT_TRUE(model.methods->at(3).links);
    EXPECT_FALSE(model.methods->at(3).links->pending);

    EXPECT_TRUE(pythonSeesSameJson(text(model.toJson()), responseSample().dump()));
}

// Fourteen members are tried as missing and as null, which gives 28 pairs, and the document with
// the extra members adds one more. All are compared together after the loops.
TEST(EnrolledAuthenticatorModelTest, OptionalMembersMayBeMissingOrNullAndUnknownOnesAreIgnored) {
    const auto& sample = responseSample();
    std::vector<std::pair<std::string, std::string>> encodings;
    for (const char* member :
         {"/type", "/createdDate", "/lastUpdated", "/methods", "/user/username", "/device/createdDate",
          "/device/lastUpdated", "/device/profile", "/methods/0/links", "/methods/0/status", "/methods/0/createdDate",
          "/methods/0/lastUpdated", "/methods/2/sharedSecret", "/methods/0/links/pending"}) {
        const nlohmann::json expected = without(sample, member);
        for (const auto& document : {expected, with(sample, member, nullptr)}) {
            encodings.emplace_back(text(EnrolledAuthenticatorModel::fromJson(document).toJson()), expected.dump());
        }
    }
    // The extra members go into one copy at six levels at once. They must vanish on encoding, so
    // the expected text is the plain sample.
    nlohmann::json extra = sample;
    for (const char* pointer : {"/extra", "/user/extra", "/device/extra", "/methods/0/extra", "/methods/0/links/extra",
                                "/methods/0/links/pending/extra"}) {
        extra[nlohmann::json::json_pointer(pointer)] = {{"ignored", true}};
    }
    encodings.emplace_back(text(EnrolledAuthenticatorModel::fromJson(extra).toJson()), sample.dump());
    EXPECT_TRUE(pythonSeesSameJson(encodings));

    // A missing method list and an empty one stay apart: the first decodes to an empty optional,
    // the second to a present list with no entries.
    EXPECT_FALSE(EnrolledAuthenticatorModel::fromJson(without(sample, "/methods")).methods);
    const auto noMethods = EnrolledAuthenticatorModel::fromJson(with(sample, "/methods", nlohmann::json::array()));
    ASSERT_TRUE(noMethods.methods);
    EXPECT_TRUE(noMethods.methods->empty());
    EXPECT_FALSE(EnrolledAuthenticatorModel::fromJson(with(sample, "/user/username", nullptr)).user.username);
}

// Null counts as missing for required members, so a null user or id fails. An optional member may
// be null but may not be of another kind: a null username is accepted, while false is refused.
// Dates are expected as text, so a number of seconds fails as well.
TEST(EnrolledAuthenticatorModelTest, ForbiddenShapesFail) {
    const auto& sample = responseSample();
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"user missing", without(sample, "/user")},
        {"user null", with(sample, "/user", nullptr)},
        {"user without id", without(sample, "/user/id")},
        {"device without clientInstanceId", without(sample, "/device/clientInstanceId")},
        {"device without status", without(sample, "/device/status")},
        {"id null", with(sample, "/id", nullptr)},
        {"status missing", without(sample, "/status")},
        {"method type a number", with(sample, "/methods/1/type", 2)},
        {"method without id", without(sample, "/methods/1/id")},
        {"pending link without href", with(sample, "/methods/0/links/pending", nlohmann::json::object())},
        {"secret a number", with(sample, "/methods/2/sharedSecret", 12345)},
        {"username a Boolean", with(sample, "/user/username", false)},
        {"profile a string", with(sample, "/device/profile", "MACOS")},
        {"methods an object", with(sample, "/methods", nlohmann::json::object())},
        {"createdDate a number", with(sample, "/createdDate", 1706688900)},
    };
    for (const auto& [what, document] : cases) {
        SCOPED_TRACE(what);
        EXPECT_THROW(EnrolledAuthenticatorModel::fromJson(document), DecodingError);
    }
}

// Fractions of a second and offsets are both honored: 10:15:00.250+02:00 is the same moment as
// 08:15:00.250Z, a quarter of a second after the base time. A date without a time, other text and
// no text all give the distant past, so a caller cannot tell these three apart from the result.
TEST(EnrolledAuthenticatorModelTest, CreationDateReadsInternetDateTimesWithOrWithoutFractions) {
    const double expected = platform::iso8601::parse("2024-01-31T08:15:00Z")->timeIntervalSince1970();
    const std::pair<std::optional<std::string>, double> cases[] = {
        {"2024-01-31T08:15:00.250Z", expected + 0.25},
        {"2024-01-31T08:15:00Z", expected},
        {"2024-01-31T10:15:00.250+02:00", expected + 0.25},
        {"2024-01-31", platform::Date::distantPast().timeIntervalSince1970()},
        {"yesterday", platform::Date::distantPast().timeIntervalSince1970()},
        {std::nullopt, platform::Date::distantPast().timeIntervalSince1970()},
    };
    for (const auto& [textValue, seconds] : cases) {
        // The absent case has no text to show, so a placeholder keeps its failures recognizable.
        SCOPED_TRACE(textValue.value_or("(none)"));
        EXPECT_DOUBLE_EQ(creationDateFromText(textValue).timeIntervalSince1970(), seconds);
    }
}

}  // namespace
}  // namespace velk::sdk
