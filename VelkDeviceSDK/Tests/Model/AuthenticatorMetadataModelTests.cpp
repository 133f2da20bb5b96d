/*
 * Checks how the authenticator metadata and the app-authenticator configuration decode from JSON
 * and encode back to it. The tests start from two shared, constant samples and pass them, or
 * copies with a member replaced or removed, to fromJson. They then look at the decoded members, at
 * the DecodingError that was thrown, or at the text made from toJson. Written and expected texts
 * go in pairs to pythonSeesSameJson, either one pair at a time or as a list. Both models share the
 * settings and method types, so the metadata tests hold the detailed cases and the configuration
 * tests cover what differs.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/AuthenticatorMetaDataModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/PolicyAPIResponseModel.h"
#include "VelkDeviceSDK/Tests/Model/ModelTestSupport.h"

namespace velk::sdk {
namespace {

using platform::json::DecodingError;
using testing::pythonSeesSameJson;
using testing::testDataJson;
using testing::text;
using testing::with;
using testing::without;
using MethodSettings = MethodSettingsModel;
using UserVerification = AuthenticatorSettingsModel::UserVerificationSetting;

// The sample is loaded on the first call and kept in a function-local static, so the returned
// reference stays valid for later tests. It is const because tests share it: a test that needs
// other values has to work on a copy.
const nlohmann::json& metadataSample() {
    static const nlohmann::json sample = testDataJson("authenticator-metadata.json");
    return sample;
}

// Works as the metadata sample does. Loading happens inside the first test that asks for it, not
// during static initialization, and if loading threw, the next call would try again.
const nlohmann::json& configurationSample() {
    static const nlohmann::json sample = testDataJson("app-authenticator-configuration.json");
    return sample;
}

// The literals here repeat values from the sample document, so a change to that document has to be
// made here as well.
TEST(AuthenticatorMetaDataModelTest, TheOrgsShapeDecodesAndRoundTrips) {
    const auto model = AuthenticatorMetaDataModel::fromJson(metadataSample());

    EXPECT_EQ(model.id, "aut1a2b3c4d5e6f7g8");
    EXPECT_EQ(model.key, "velk_verify");
    EXPECT_EQ(model.status, AuthenticatorMetaDataModel::Status::active);
    // ASSERT rather than EXPECT, because the next line dereferences both optionals and the test
    // has to stop if either is empty.
    ASSERT_TRUE(model.settings && model.settings->userVerification);
    EXPECT_EQ(*model.settings->userVerification, UserVerification::Kind::preferred);
    ASSERT_TRUE(model._links.enroll);
    EXPECT_EQ(model._links.enroll->href, "https://acme.example.com/idp/authenticators");
    ASSERT_TRUE(model._links.logos);
    EXPECT_EQ(model._links.logos->at(0).type, "image/png");

    // Decoding keeps the order of the document: push at 0, TOTP at 1, signed nonce at 2. Other
    // tests rely on these positions in pointers such as
    // "/_embedded/methods/1/settings/passCodeLength".
    const auto& methods = model._embedded.methods;
    ASSERT_EQ(methods.size(), 3u);
    EXPECT_EQ(methods[0].type, AuthenticatorMethod::Kind::push);
    // The parentheses around the expected vector are needed: the preprocessor would otherwise take
    // the comma inside the braces as separating macro arguments.
    EXPECT_EQ(methods[0].settings->transactionTypes,
              (std::vector{MethodSettings::TransactionType::LOGIN, MethodSettings::TransactionType::CIBA}));
    EXPECT_EQ(methods[1].type, AuthenticatorMethod::Kind::totp);
    EXPECT_EQ(methods[1].settings->timeIntervalInSeconds, 30u);
    EXPECT_EQ(methods[1].settings->passCodeLength, 6u);
    EXPECT_EQ(methods[1].settings->algorithm, MethodSettings::TOTPAlgorithms::HMACSHA1);
    EXPECT_EQ(methods[2].type, AuthenticatorMethod::Kind::signedNonce);
    // A method's status is compared as plain text, unlike the record's own status, which is an
    // enumeration. An inactive method is decoded like the others and not filtered out.
    EXPECT_EQ(methods[2].status, "INACTIVE");
    EXPECT_EQ(methods[2].settings->keyProtection, MethodSettings::KeyProtection::HARDWARE);

    // This holds only while the sample has no members unknown to the model, because those are
    // dropped on encoding.
    EXPECT_TRUE(pythonSeesSameJson(text(model.toJson()), metadataSample().dump()));
}

// Apart from the last case, which replaces the whole document, every case spoils one place in a
// sample that otherwise decodes, so a throw can be put down to that place.
TEST(AuthenticatorMetaDataModelTest, ForbiddenValuesFailTheWholeRecord) {
    struct Case {
        const char* what;
        nlohmann::json document;
    };
    const auto& sample = metadataSample();
    // Status, algorithms, encoding, key protection and transaction types accept only listed texts
    // in exact letter case. Method type and userVerification are open to unfamiliar text, so for
    // them only a wrong JSON kind is tried. Counts must be non-negative JSON integers: -30, 30.5,
    // true and "6" are all refused rather than converted. An optional member may be absent, but a
    // wrong value in it still fails the record.
    const Case cases[] = {
        {"unknown status", with(sample, "/status", "DELETED")},
        {"status in lower case", with(sample, "/status", "active")},
        {"id missing", without(sample, "/id")},
        {"key null", with(sample, "/key", nullptr)},
        {"type a number", with(sample, "/type", 1)},
        {"_links missing", without(sample, "/_links")},
        {"_embedded missing", without(sample, "/_embedded")},
        {"_embedded without methods", with(sample, "/_embedded", nlohmann::json::object())},
        {"logo without type", without(sample, "/_links/logos/0/type")},
        {"enroll without href", with(sample, "/_links/enroll", nlohmann::json::object())},
        {"settings an array", with(sample, "/settings", nlohmann::json::array())},
        {"userVerification a number", with(sample, "/settings/userVerification", 1)},
        {"method without status", without(sample, "/_embedded/methods/1/status")},
        {"method type a number", with(sample, "/_embedded/methods/1/type", 0)},
        {"negative period", with(sample, "/_embedded/methods/1/settings/timeIntervalInSeconds", -30)},
        {"fractional period", with(sample, "/_embedded/methods/1/settings/timeIntervalInSeconds", 30.5)},
        {"Boolean digit count", with(sample, "/_embedded/methods/1/settings/passCodeLength", true)},
        {"digit count as text", with(sample, "/_embedded/methods/1/settings/passCodeLength", "6")},
        {"unlisted algorithm in a list",
         with(sample, "/_embedded/methods/0/settings/algorithms", nlohmann::json{"RS256", "PS256"})},
        {"encoding in lower case", with(sample, "/_embedded/methods/1/settings/encoding", "base32")},
        {"unlisted TOTP algorithm", with(sample, "/_embedded/methods/1/settings/algorithm", "HMACMD5")},
        {"unlisted key protection", with(sample, "/_embedded/methods/0/settings/keyProtection", "any")},
        {"unlisted transaction type",
         with(sample, "/_embedded/methods/0/settings/transactionTypes", nlohmann::json{"LOGIN", "PUSH"})},
        {"algorithms not a list", with(sample, "/_embedded/methods/0/settings/algorithms", "ES256")},
        {"not an object", nlohmann::json::array()},
    };
    for (const auto& testCase : cases) {
        // The assertions below are the same source lines for all cases, so this label is what
        // tells a reader which case failed.
        SCOPED_TRACE(testCase.what);
        EXPECT_THROW(AuthenticatorMetaDataModel::fromJson(testCase.document), DecodingError);
        // One bad record fails any list that holds it.
        EXPECT_THROW(AuthenticatorMetaDataModel::listFromJson(nlohmann::json{sample, testCase.document}),
                     DecodingError);
    }
    // The counterpart to the failing lists: two good records decode to two entries, with
    // duplicates kept, so the throws above come from the bad record and not from the list form. An
    // empty list is valid and gives no records.
    EXPECT_EQ(AuthenticatorMetaDataModel::listFromJson(nlohmann::json{sample, sample}).size(), 2u);
    EXPECT_TRUE(AuthenticatorMetaDataModel::listFromJson(nlohmann::json::array()).empty());
}

// The message has to lead to the bad value through the nested decoders. For -6 in the second
// method, it must contain the path from "_embedded" through "methods[1]" and "settings" to the
// member's name. Only that part is searched for, so the wording around it may change.
TEST(AuthenticatorMetaDataModelTest, ErrorsNameWhereTheBadValueWas) {
    try {
        AuthenticatorMetaDataModel::fromJson(
            with(metadataSample(), "/_embedded/methods/1/settings/passCodeLength", -6));
        // Reached only when nothing was thrown. Without it the test would pass silently if the
        // negative count were accepted.
        FAIL() << "decoded a negative digit count";
    } catch (const DecodingError& error) {
        EXPECT_NE(std::string(error.what()).find("_embedded: methods[1]: settings: member \"passCodeLength\""),
                  std::string::npos)
            << error.what();
    }
}

// Sixteen members are tried in two forms, removed and set to null, which makes 32 documents. Both
// forms must encode to the document without the member, so null and absence cannot be told apart
// after decoding.
TEST(AuthenticatorMetaDataModelTest, MissingAndNullOptionalMembersAreAbsentAndLeftOut) {
    const auto& sample = metadataSample();
    const char* optionalMembers[] = {
        "/status",
        "/name",
        "/settings",
        "/settings/appInstanceId",
        "/settings/userVerification",
        "/settings/oauthClientId",
        "/_links/enroll",
        "/_links/logos",
        "/_embedded/methods/0/settings",
        "/_embedded/methods/0/settings/algorithms",
        "/_embedded/methods/0/settings/keyProtection",
        "/_embedded/methods/0/settings/transactionTypes",
        "/_embedded/methods/1/settings/timeIntervalInSeconds",
        "/_embedded/methods/1/settings/encoding",
        "/_embedded/methods/1/settings/algorithm",
        "/_embedded/methods/1/settings/passCodeLength",
    };
    // The pairs are compared in one call after the loop. The trace for the member is out of scope
    // by then, so a mismatch reported there does not carry the member's path.
    std::vector<std::pair<std::string, std::string>> encodings;
    for (const char* member : optionalMembers) {
        SCOPED_TRACE(member);
        const nlohmann::json expected = without(sample, member);
        for (const auto& document : {expected, with(sample, member, nullptr)}) {
            const auto decoded = AuthenticatorMetaDataModel::fromJson(document);
            encodings.emplace_back(text(decoded.toJson()), expected.dump());
        }
    }
    // The encoder leaves each absent member out rather than writing null.
    EXPECT_TRUE(pythonSeesSameJson(encodings));

    // Removes three members together, to show that they decode as empty optionals and not as
    // default values.
    const auto bare =
        AuthenticatorMetaDataModel::fromJson(without(without(without(sample, "/status"), "/name"), "/settings"));
    EXPECT_FALSE(bare.status);
    EXPECT_FALSE(bare.name);
    EXPECT_FALSE(bare.settings);

    // "_links" itself is required, but it may be an empty object. The same goes for "methods",
    // which must be there but may be an empty list.
    const auto noLinks = AuthenticatorMetaDataModel::fromJson(with(sample, "/_links", nlohmann::json::object()));
    EXPECT_FALSE(noLinks._links.enroll);
    EXPECT_FALSE(noLinks._links.logos);
    const auto noMethods =
        AuthenticatorMetaDataModel::fromJson(with(sample, "/_embedded/methods", nlohmann::json::array()));
    // The empty list has to be written out as well. If the encoder left it out, fromJson would
    // refuse the result, as the case "_embedded without methods" shows.
    EXPECT_TRUE(noMethods._embedded.methods.empty());
    EXPECT_EQ(noMethods.toJson()["_embedded"].dump(), R"({"methods":[]})");
}

// Extra members are tolerated at eight levels of the document but are not written back: the
// expected text is the untouched sample. What does survive the round trip is an unfamiliar method
// type.
TEST(AuthenticatorMetaDataModelTest, UnknownMembersAndMethodTypesAreKept) {
    nlohmann::json document = metadataSample();
    for (const char* pointer :
         {"/extra", "/settings/extra", "/_links/extra", "/_links/enroll/extra", "/_links/logos/0/extra",
          "/_embedded/extra", "/_embedded/methods/0/extra", "/_embedded/methods/0/settings/extra"}) {
        // Indexing a non-const document with a pointer creates the missing member. The value is an
        // object holding a list with a null in it, so skipping it must also work for nested
        // content.
        document[nlohmann::json::json_pointer(pointer)] = {{"nested", {1, 2, nullptr}}};
    }
    EXPECT_TRUE(
        pythonSeesSameJson(text(AuthenticatorMetaDataModel::fromJson(document).toJson()), metadataSample().dump()));

    // An unfamiliar method decodes as an unknown method carrying its name and writes it back.
    const auto webauthn = with(metadataSample(), "/_embedded/methods/2/type", "webauthn");
    const auto model = AuthenticatorMetaDataModel::fromJson(webauthn);
    EXPECT_EQ(model._embedded.methods[2].type, AuthenticatorMethod::unknown("webauthn"));
    EXPECT_TRUE(pythonSeesSameJson(text(model.toJson()), webauthn.dump()));
}

// Recognized texts are normalized on the way through: "rEqUiReD" decodes as required and is
// written as "required". Other texts keep their exact spelling, and nothing is trimmed, so
// "required " with its trailing space counts as unknown.
TEST(AuthenticatorMetaDataModelTest, UserVerificationIgnoresLetterCaseAndKeepsOtherText) {
    struct Case {
        const char* received;
        UserVerification expected;
        const char* written;
    };
    const Case cases[] = {
        {"preferred", UserVerification::Kind::preferred, "preferred"},
        {"REQUIRED", UserVerification::Kind::required, "required"},
        {"Preferred", UserVerification::Kind::preferred, "preferred"},
        {"rEqUiReD", UserVerification::Kind::required, "required"},
        {"Always", UserVerification::unknown("Always"), "Always"},
        {"required ", UserVerification::unknown("required "), "required "},
        {"", UserVerification::unknown(""), ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.received);
        const auto settings =
            AuthenticatorSettingsModel::fromJson(nlohmann::json{{"userVerification", testCase.received}});
        ASSERT_TRUE(settings.userVerification);
        EXPECT_EQ(*settings.userVerification, testCase.expected);
        EXPECT_EQ(settings.toJson().dump(), nlohmann::ordered_json({{"userVerification", testCase.written}}).dump());
    }
    // Unknown settings compare by exact text, without the case folding that decoding does. An
    // unknown setting that spells "required" is still not the required kind, so code that has a
    // text should go through fromJson to get the kind.
    EXPECT_NE(UserVerification::unknown("x"), UserVerification::unknown("X"));
    EXPECT_NE(UserVerification::unknown("required"), UserVerification(UserVerification::Kind::required));
}

// The configuration uses the same settings and method types as the metadata but carries them at
// the top level, under "supportedMethods" and next to the enroll endpoint.
TEST(PolicyAPIResponseModelTest, TheOrgsShapeDecodesAndRoundTrips) {
    const auto model = PolicyAPIResponseModel::fromJson(configurationSample());
    EXPECT_EQ(model.authenticatorId, "aut1a2b3c4d5e6f7g8");
    EXPECT_EQ(model.name, "Velk Verify");
    ASSERT_TRUE(model.settings);
    EXPECT_EQ(model.settings->userVerification, UserVerification(UserVerification::Kind::required));
    ASSERT_EQ(model.supportedMethods.size(), 2u);
    EXPECT_EQ(model.supportedMethods[1].settings->passCodeLength, 8u);
    EXPECT_EQ(model.app_authenticator_enroll_endpoint, "https://acme.example.com/idp/myaccount/app-authenticators");
    EXPECT_TRUE(pythonSeesSameJson(text(model.toJson()), configurationSample().dump()));

    // Letter case is ignored here too, and the extra member "x" inside the settings does not
    // disturb decoding.
    nlohmann::json loud = with(configurationSample(), "/settings", {{"userVerification", "REQUIRED"}, {"x", 1}});
    EXPECT_EQ(PolicyAPIResponseModel::fromJson(loud).settings->userVerification,
              UserVerification(UserVerification::Kind::required));
    // An empty settings object stays a present object with three absent members, which is
    // different from having no settings at all.
    const auto emptySettings =
        PolicyAPIResponseModel::fromJson(with(configurationSample(), "/settings", nlohmann::json::object()));
    ASSERT_TRUE(emptySettings.settings);
    EXPECT_FALSE(emptySettings.settings->appInstanceId || emptySettings.settings->userVerification ||
                 emptySettings.settings->oauthClientId);
    EXPECT_TRUE(
        PolicyAPIResponseModel::fromJson(with(configurationSample(), "/supportedMethods", nlohmann::json::array()))
            .supportedMethods.empty());
}

// Of the members at the top level, only name and settings are optional. As with the metadata, null
// and missing both lead to the member being left out.
TEST(PolicyAPIResponseModelTest, OptionalMembersMayBeMissingOrNull) {
    const auto& sample = configurationSample();
    std::vector<std::pair<std::string, std::string>> encodings;
    for (const char* member : {"/name", "/settings"}) {
        const nlohmann::json expected = without(sample, member);
        for (const auto& document : {expected, with(sample, member, nullptr)}) {
            encodings.emplace_back(text(PolicyAPIResponseModel::fromJson(document).toJson()), expected.dump());
        }
    }
    EXPECT_TRUE(pythonSeesSameJson(encodings));
}

TEST(PolicyAPIResponseModelTest, ForbiddenShapesFail) {
    const auto& sample = configurationSample();
    // Moves the endpoint's value under a camel-case name. The decoder must look for the exact
    // snake-case name, so this document counts as having no endpoint.
    nlohmann::json renamedEndpoint = without(sample, "/app_authenticator_enroll_endpoint");
    renamedEndpoint["appAuthenticatorEnrollEndpoint"] = "https://acme.example.com/enroll";
    // The metadata sample is among the cases, so one kind of document cannot be mistaken for the
    // other. Missing required members and bad values inside a method fail the whole configuration.
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"endpoint missing", without(sample, "/app_authenticator_enroll_endpoint")},
        {"endpoint under another name", renamedEndpoint},
        {"supportedMethods missing", without(sample, "/supportedMethods")},
        {"authenticatorId missing", without(sample, "/authenticatorId")},
        {"the metadata's shape", metadataSample()},
        {"a method without type", without(sample, "/supportedMethods/0/type")},
        {"an unlisted key protection", with(sample, "/supportedMethods/0/settings/keyProtection", "TPM")},
        {"a negative digit count", with(sample, "/supportedMethods/1/settings/passCodeLength", -8)},
    };
    for (const auto& [what, document] : cases) {
        SCOPED_TRACE(what);
        EXPECT_THROW(PolicyAPIResponseModel::fromJson(document), DecodingError);
    }
}

}  // namespace
}  // namespace velk::sdk
