/*
 * Checks the policy that combines an org's authenticator metadata with optional choices for user
 * verification and methods. A policy is built from decoded metadata, with or without those
 * choices, and is then asked for its effective setting, its method list and whether a method is
 * offered or active. It can also be encoded and read back, and there unreadable choices give way
 * to the metadata while unreadable metadata is an error. The setting type that the policy hands
 * out is tested separately for its reading, writing and comparison.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkDeviceSDK/Tests/Model/ModelTestSupport.h"

namespace velk::sdk {
namespace {

using platform::json::DecodingError;
using testing::pythonSeesSameJson;
using testing::testDataJson;
using testing::text;
using testing::with;
using testing::without;
using Setting = UserVerificationPolicySetting;
using MetadataSetting = AuthenticatorSettingsModel::UserVerificationSetting;

// Loaded once and shared as a constant, so variations are made on copies.
const nlohmann::json& metadataJson() {
    static const nlohmann::json sample = testDataJson("authenticator-metadata.json");
    return sample;
}

// Decodes anew on every call, so each policy gets its own model. A test passes a changed document
// to see how the policy reacts to other metadata.
AuthenticatorMetaDataModel metadata(const nlohmann::json& json = metadataJson()) {
    return AuthenticatorMetaDataModel::fromJson(json);
}

// Has to match the types and order of the methods in the sample document. It serves as the
// expected list both for default policies and for stored ones whose own list cannot be used.
const std::vector<AuthenticatorMethod> kSampleMethods{AuthenticatorMethod::Kind::push, AuthenticatorMethod::Kind::totp,
                                                      AuthenticatorMethod::Kind::signedNonce};

TEST(AuthenticatorPolicyTest, DefaultsComeFromTheMetadata) {
    // Every method of the metadata, the inactive one included, in the org's order.
    const AuthenticatorPolicy policy(metadata());
    // The list holds method types without their status, so an inactive method looks like any other
    // here. Finding out whether it is active takes isMethodActive.
    EXPECT_EQ(policy.methods(), kSampleMethods);
    EXPECT_EQ(policy._userVerification(), MetadataSetting(MetadataSetting::Kind::preferred));
    EXPECT_EQ(policy.userVerification(), Setting::Kind::preferred);

    const AuthenticatorPolicy required(metadata(with(metadataJson(), "/settings/userVerification", "REQUIRED")));
    EXPECT_EQ(required.userVerification(), Setting::Kind::required);

    // No setting from the org means preferred.
    for (const char* member : {"/settings", "/settings/userVerification"}) {
        // Covers both ways for the org to be silent: no settings object, and settings without the
        // member. The optional getter stays empty while the other one answers preferred, so a
        // caller can still tell silence from an explicit preference.
        const AuthenticatorPolicy silent(metadata(without(metadataJson(), member)));
        EXPECT_FALSE(silent._userVerification()) << member;
        EXPECT_EQ(silent.userVerification(), Setting::Kind::preferred) << member;
    }

    // What the caller gives wins over the metadata.
    const AuthenticatorPolicy given(metadata(), MetadataSetting::unknown("Always"),
                                    std::vector<AuthenticatorMethod>{AuthenticatorMethod::Kind::totp});
    // The text of an unknown setting survives the change from the metadata's setting type to the
    // policy's own.
    EXPECT_EQ(given.userVerification(), Setting::unknown("Always"));
    EXPECT_EQ(given.methods(), std::vector<AuthenticatorMethod>{AuthenticatorMethod::Kind::totp});
}

TEST(AuthenticatorPolicyTest, StoredPoliciesFallBackToTheMetadata) {
    const AuthenticatorPolicy stored(
        metadata(), MetadataSetting::Kind::required,
        std::vector<AuthenticatorMethod>{AuthenticatorMethod::Kind::push, AuthenticatorMethod::unknown("webauthn")});
    // Parsing the encoded text gives the document as a reader of stored text would see it, and the
    // cases below are derived from it.
    const nlohmann::json document = platform::json::parse(text(stored.toJson()));
    // The stored form holds the whole metadata next to the two choices, which is what makes the
    // fallback possible on reading.
    nlohmann::json expected = {
        {"metadata", metadataJson()}, {"_userVerification", "required"}, {"methods", {"push", "webauthn"}}};
    EXPECT_TRUE(pythonSeesSameJson(text(stored.toJson()), expected.dump()));

    const auto back = AuthenticatorPolicy::fromJson(document);
    EXPECT_EQ(back->userVerification(), Setting::Kind::required);
    EXPECT_EQ(back->methods(), stored.methods());

    struct Case {
        const char* what;
        nlohmann::json document;
        std::vector<AuthenticatorMethod> methods;
        Setting userVerification;
    };
    // A bad choice is replaced without an error and does not affect the other one. The method list
    // is replaced as a whole: ["push", 1] gives the three sample methods, not just push. Where the
    // setting is unusable the result is preferred, which is both what the sample says and the
    // default. The last case is used again by its index, 7, after the loop, so a case inserted
    // before it would shift that.
    const Case cases[] = {
        {"no methods", without(document, "/methods"), kSampleMethods, Setting::Kind::required},
        {"methods null", with(document, "/methods", nullptr), kSampleMethods, Setting::Kind::required},
        {"methods a text", with(document, "/methods", "push"), kSampleMethods, Setting::Kind::required},
        {"a method a number", with(document, "/methods", {"push", 1}), kSampleMethods, Setting::Kind::required},
        {"no setting", without(document, "/_userVerification"), stored.methods(), Setting::Kind::preferred},
        {"setting a number", with(document, "/_userVerification", 2), stored.methods(), Setting::Kind::preferred},
        {"setting in capitals", with(document, "/_userVerification", "REQUIRED"), stored.methods(),
         Setting::Kind::required},
        {"setting the org's own text", with(document, "/_userVerification", "Always"), stored.methods(),
         Setting::unknown("Always")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const auto policy = AuthenticatorPolicy::fromJson(testCase.document);
        EXPECT_EQ(policy->methods(), testCase.methods);
        EXPECT_EQ(policy->userVerification(), testCase.userVerification);
    }
    // The org's own text is written back as it came.
    EXPECT_EQ(AuthenticatorPolicy::fromJson(cases[7].document)->toJson().at("_userVerification"), "Always");
    // A policy without a setting writes none.
    EXPECT_FALSE(
        AuthenticatorPolicy(metadata(without(metadataJson(), "/settings"))).toJson().contains("_userVerification"));

    // The metadata has nothing to fall back on, so a policy without it, or with a required part of
    // it null, cannot be read.
    EXPECT_THROW(AuthenticatorPolicy::fromJson(without(document, "/metadata")), DecodingError);
    EXPECT_THROW(AuthenticatorPolicy::fromJson(with(document, "/metadata/_embedded", nullptr)), DecodingError);
}

TEST(AuthenticatorPolicyTest, UserVerificationSettingReadsTextWithoutRegardToCase) {
    const std::pair<const char*, Setting> cases[] = {
        {"required", Setting::Kind::required},  {"REQUIRED", Setting::Kind::required},
        {"Required", Setting::Kind::required},  {"PREFERRED", Setting::Kind::preferred},
        {"Always", Setting::unknown("Always")}, {" preferred", Setting::unknown(" preferred")},
    };
    for (const auto& [textValue, expected] : cases) {
        SCOPED_TRACE(textValue);
        const auto setting = Setting::fromJson(nlohmann::json(textValue));
        EXPECT_EQ(setting, expected);
        // Writing uses the text of the recognized kind, so "REQUIRED" and "Required" come out
        // alike, while unknown text keeps its spelling.
        EXPECT_EQ(setting.toJson(), expected.text());
    }
    EXPECT_EQ(Setting::unknown("Always").text(), "Always");
    EXPECT_EQ(Setting::unknown("x"), Setting::unknown("x"));
    EXPECT_NE(Setting::unknown("x"), Setting::unknown("X"));
    // Equality looks at the kind first: an unknown setting that happens to spell "required"
    // differs from the real one.
    EXPECT_NE(Setting::unknown("required"), Setting(Setting::Kind::required));
    // Read on its own, a setting that is not text is an error. Inside a stored policy the same
    // number is tolerated and replaced, as the case "setting a number" shows.
    EXPECT_THROW(Setting::fromJson(nlohmann::json(1)), DecodingError);
}

TEST(AuthenticatorPolicyTest, MethodQueriesDistinguishOfferedFromActive) {
    // The sample offers push and TOTP as active methods and signed nonce as an inactive one.
    const AuthenticatorPolicy policy(metadata());
    // Offered means that the method is in the policy's list, whatever its status. Active also
    // needs the status in the metadata.
    EXPECT_TRUE(policy.hasMethod(MethodType::signedNonceMethod));
    EXPECT_FALSE(policy.isMethodActive(MethodType::signedNonceMethod));
    EXPECT_TRUE(policy.hasMethod(MethodType::pushMethod));
    EXPECT_TRUE(policy.isMethodActive(MethodType::pushMethod));

    // "ACTIVE" is compared exactly.
    const AuthenticatorPolicy lowerCase(metadata(with(metadataJson(), "/_embedded/methods/1/status", "active")));
    EXPECT_FALSE(lowerCase.isMethodActive(MethodType::totpMethod));

    // With no methods in the metadata, both queries answer false for all three types instead of
    // failing.
    const AuthenticatorPolicy empty(metadata(with(metadataJson(), "/_embedded/methods", nlohmann::json::array())));
    for (auto type : {MethodType::totpMethod, MethodType::pushMethod, MethodType::signedNonceMethod}) {
        EXPECT_FALSE(empty.hasMethod(type));
        EXPECT_FALSE(empty.isMethodActive(type));
    }
    // A method the SDK does not know matches no kind.
    const AuthenticatorPolicy unknownOnly(metadata(), std::nullopt,
                                          std::vector<AuthenticatorMethod>{AuthenticatorMethod::unknown("webauthn")});
    // The metadata still offers push here. The answer is false because the list given by the
    // caller replaces the metadata's list and is not added to it.
    EXPECT_FALSE(unknownOnly.hasMethod(MethodType::pushMethod));

    // Raw numbers are checked, not just cast: 2 is signed nonce, while 3 and -1 give no value.
    EXPECT_EQ(methodTypeFromRawValue(2), MethodType::signedNonceMethod);
    EXPECT_FALSE(methodTypeFromRawValue(3));
    EXPECT_FALSE(methodTypeFromRawValue(-1));
}

}  // namespace
}  // namespace velk::sdk
