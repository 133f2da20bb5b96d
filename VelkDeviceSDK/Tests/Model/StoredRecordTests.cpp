/*
 * Checks what enrollment records write to storage and what they accept back. A test builds a
 * record in memory, encodes it with toJson, passes the text through reread and decodes it with a
 * fromJson, then compares fields. Where the stored form itself matters, a separate Python reader
 * also gets the text, so our writer and parser cannot hide a shared mistake. EnrollmentFixture
 * supplies one full enrollment, and the failure tests break one member of a good document at a
 * time. Two rules run through the tests: secrets stay in memory and out of the document, and
 * malformed required data raises DecodingError.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Date.h"
#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkDeviceEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkEnrollmentMetadata.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataSignedNonce.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataTOTP.h"
#include "VelkDeviceSDK/Tests/Model/ModelTestSupport.h"

namespace velk::sdk {
namespace {

using platform::json::DecodingError;
using testing::pythonFindsNoMember;
using testing::pythonSeesSameJson;
using testing::testDataJson;
using testing::text;
using testing::with;
using testing::without;

// Decodes what was encoded, as a store reads back what it wrote.
nlohmann::json reread(const nlohmann::ordered_json& json) {
    // Going through text, instead of converting the object directly, puts the real writer and
    // parser in the path. The result is a plain json and no longer an ordered_json, so decoders
    // have to find members by name and not by position; it is also the type that with and without
    // take.
    return platform::json::parse(text(json));
}

// Pins the stored push form when the optional values are missing: the user-verification key and
// the transaction types are written as null, while pushToken and links are written empty. The
// decoder must then turn those nulls into an absent key tag and the LOGIN default.
TEST(VelkFactorMetadataTest, PushRecordsWriteTheirFixedKeysAndReadBackWithDefaults) {
    VelkFactorMetadataPush bare("opf1", "pop-tag", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(pythonSeesSameJson(text(bare.toJson()), R"({"id": "opf1", "type": 1, "pushToken": "", "links": {},
        "proofOfPossessionKeyTag": "pop-tag", "pushUserVerificationKey": null, "transactionTypes": null})"));

    const auto reread1 = VelkFactorMetadataPush::fromJson(reread(bare.toJson()));
    EXPECT_EQ(reread1->id(), "opf1");
    EXPECT_EQ(reread1->type(), AuthenticationMethodType::push);
    EXPECT_FALSE(reread1->userVerificationKeyTag());
    EXPECT_EQ(reread1->transactionTypes(), TransactionType::LOGIN);
    EXPECT_FALSE(reread1->pushLinks());

    // The pending link is not part of the stored record.
    VelkFactorMetadataPush full("opf2", "pop-tag", "uv-tag",
                                VelkFactorMetadataPush::Links{"https://acme.example.com/p"},
                                TransactionType{TransactionType::LOGIN, TransactionType::CIBA});
    EXPECT_EQ(full.toJson().at("links").dump(), "{}");
    const auto reread2 = VelkFactorMetadataPush::fromJson(reread(full.toJson()));
    EXPECT_EQ(reread2->userVerificationKeyTag(), "uv-tag");
    // The raw value 3 is LOGIN and CIBA combined, so both flags have survived the trip. LOGIN
    // alone would mean that the stored value was ignored and the default used.
    EXPECT_EQ(reread2->transactionTypes(), TransactionType(std::int64_t{3}));
    EXPECT_FALSE(reread2->pushLinks());

    // The links keep a JSON form of their own for the stores that have a column for them.
    const VelkFactorMetadataPush::Links links{"https://acme.example.com/p"};
    // Encoded on their own, links do keep the pending link, unlike the links member of a push
    // record. Empty links encode to {}, the same text that member holds.
    EXPECT_EQ(VelkFactorMetadataPush::Links::fromJson(reread(links.toJson())), links);
    EXPECT_EQ(text(VelkFactorMetadataPush::Links{}.toJson()), "{}");
}

// The record is given a secret, and the comparison with the complete expected JSON leaves no room
// for it: one extra member would make the Python check fail. Eight digits, 60 seconds and SHA-512
// all differ from the 6, 30 and SHA-1 that the server API falls back to, so a decoder that ignored
// the stored values would be noticed.
TEST(VelkFactorMetadataTest, OneTimePasswordRecordsNeverHoldTheSecret) {
    const platform::Bytes secret{0x48, 0x65, 0x6c, 0x6c, 0x6f, 0x21, 0xde, 0xad, 0xbe, 0xef};
    VelkFactorMetadataTOTP record("ost1", 8, 60, VelkTOTPAlgorithmType::hmacSha512, secret, "totp_ost1");
    EXPECT_TRUE(pythonSeesSameJson(text(record.toJson()), R"({"id": "ost1", "type": 0, "passCodeLength": 8,
        "timeIntervalInSeconds": 60, "algorithm": 2, "totpEnrollmentKey": "totp_ost1"})"));

    const auto back = VelkFactorMetadataTOTP::fromJson(reread(record.toJson()));
    EXPECT_FALSE(back->sharedSecret());
    EXPECT_EQ(back->id(), "ost1");
    EXPECT_EQ(back->type(), AuthenticationMethodType::totp);
    EXPECT_EQ(back->passcodeLength(), 8u);
    EXPECT_EQ(back->timeIntervalInSeconds(), 60u);
    EXPECT_EQ(back->algorithm(), VelkTOTPAlgorithmType::hmacSha512);
    EXPECT_EQ(back->totpEnrollmentKey(), "totp_ost1");
    // Writing the record leaves its own secret in place, so the object in memory still holds it
    // after being stored, while the one read back has none.
    EXPECT_EQ(record.sharedSecret(), secret);

    // A secret in a stored document is not read either.
    const auto withSecret = with(reread(record.toJson()), "/sharedSecret", "SGVsbG8h");
    EXPECT_FALSE(VelkFactorMetadataTOTP::fromJson(withSecret)->sharedSecret());
}

// Both base documents are valid, and with and without take their document by value, so each row
// carries one defect and the next starts from a whole copy. Algorithm 3 lies one past the 2 that
// SHA-512 is stored as. A lenient numeric conversion would truncate 30.5 to 30 or wrap -6 to a
// huge unsigned count, so both must be rejected before conversion.
TEST(VelkFactorMetadataTest, MalformedRecordsFail) {
    const nlohmann::json totp = reread(
        VelkFactorMetadataTOTP("ost1", 6, 30, VelkTOTPAlgorithmType::hmacSha1, std::nullopt, "totp_ost1").toJson());
    const nlohmann::json push =
        reread(VelkFactorMetadataPush("opf1", "pop", std::nullopt, std::nullopt, TransactionType::LOGIN).toJson());
    struct Case {
        const char* what;
        nlohmann::json document;
        // Picks the decoder, since the two fromJson functions belong to separate classes and the
        // document does not choose between them.
        bool asPush;
    };
    const Case cases[] = {
        {"type 7", with(totp, "/type", 7), false},
        {"type missing", without(totp, "/type"), false},
        {"algorithm 3", with(totp, "/algorithm", 3), false},
        {"negative digit count", with(totp, "/passCodeLength", -6), false},
        {"fractional period", with(totp, "/timeIntervalInSeconds", 30.5), false},
        {"digit count as text", with(totp, "/passCodeLength", "6"), false},
        {"enrollment key missing", without(totp, "/totpEnrollmentKey"), false},
        {"id a number", with(totp, "/id", 1), false},
        {"key tag missing", without(push, "/proofOfPossessionKeyTag"), true},
        {"transaction types a Boolean", with(push, "/transactionTypes", true), true},
        {"user-verification key a number", with(push, "/pushUserVerificationKey", 1), true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        if (testCase.asPush) {
            EXPECT_THROW(VelkFactorMetadataPush::fromJson(testCase.document), DecodingError);
        } else {
            EXPECT_THROW(VelkFactorMetadataTOTP::fromJson(testCase.document), DecodingError);
        }
    }
}

// The caller chooses the class, and fromJson does not hold the type key against that choice. A
// push record read as a signed nonce therefore decodes and still reports push from type(), so that
// value alone does not prove which class an object has.
TEST(VelkFactorMetadataTest, TheClassReadDecidesTheKindNotTheTypeKey) {
    VelkFactorMetadataPush push("opf1", "pop-push", "uv-push", std::nullopt, TransactionType::LOGIN);
    const auto asSignedNonce = VelkFactorMetadataSignedNonce::fromJson(reread(push.toJson()));
    EXPECT_EQ(asSignedNonce->proofOfPossessionKeyTag(), "pop-push");
    EXPECT_EQ(asSignedNonce->type(), AuthenticationMethodType::push);
    // The push record's user-verification key travels under another name.
    EXPECT_FALSE(asSignedNonce->userVerificationKeyTag());

    VelkFactorMetadataSignedNonce signedNonce("sig1", "pop-sn", "uv-sn");
    // The reverse reading works too, because both kinds store the proof-of-possession tag under
    // the same key. The signed-nonce record was built without transaction types, and the push
    // decoder answers LOGIN. The last read, with the matching class, shows that the
    // user-verification tag was in the document all along.
    const auto asPush = VelkFactorMetadataPush::fromJson(reread(signedNonce.toJson()));
    EXPECT_EQ(asPush->proofOfPossessionKeyTag(), "pop-sn");
    EXPECT_EQ(asPush->transactionTypes(), TransactionType::LOGIN);
    EXPECT_EQ(VelkFactorMetadataSignedNonce::fromJson(reread(signedNonce.toJson()))->userVerificationKeyTag(), "uv-sn");
}

// An enrollment as the store builds it from the org's answer: two one-time-password methods, each with a
// secret in the answer and in its record.
struct EnrollmentFixture {
    // The byte ranges 1 to 10 and 11 to 20 differ, so the two one-time-password records can be
    // told apart. They also differ from the Base32 secrets in the server answer, which gives the
    // stored document two sources of secrets to leave out.
    const platform::Bytes firstSecret{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const platform::Bytes secondSecret{11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // Points to a non-const record, so a test can change the enrollment first, as the description
    // test does.
    std::shared_ptr<VelkEnrollmentMetadata> record;

    EnrollmentFixture() {
        // The record copies its enrollment, user and device ids and its username from this answer.
        // Expected values such as pfd1a2b3c4d5e6f7g8 in the tests below therefore have to change
        // together with enroll-response.json.
        auto answer = EnrolledAuthenticatorModel::fromJson(testDataJson("enroll-response.json"));
        auto metadata = AuthenticatorMetaDataModel::fromJson(testDataJson("authenticator-metadata.json"));
        // A bare base-class record is none of the three kinds that are stored. It stands between
        // the others, so the round trip must skip it without disturbing its neighbours: five
        // records go in, four come back.
        auto unknownKind = std::make_shared<VelkFactorMetadata>("unk1");
        // The factors go in as push, one-time password, unknown, signed nonce, one-time password.
        // That differs from the order they are read back in, so the read-back test shows the
        // grouping by kind and not just the order of insertion.
        record = std::make_shared<VelkEnrollmentMetadata>(
            *platform::Url::parse("https://acme.example.com"), "00o1a2b3c4d5e6f7g8",
            ServerErrorCode(ServerErrorCode::Kind::enrollmentSuspended), answer.id, answer.user.id,
            answer.user.username, answer.device.id, *platform::iso8601::parse("2024-01-31T08:15:00.250Z"), answer,
            metadata,
            std::vector<std::shared_ptr<VelkFactorMetadata>>{
                std::make_shared<VelkFactorMetadataPush>("opf1a2b3c4d5e6f7g8", "pop-push", "uv-push",
                                                         VelkFactorMetadataPush::Links{"https://p"},
                                                         TransactionType::LOGIN),
                std::make_shared<VelkFactorMetadataTOTP>("ost1a2b3c4d5e6f7g8", 6, 30, VelkTOTPAlgorithmType::hmacSha1,
                                                         firstSecret, "totp_ost1a2b3c4d5e6f7g8"),
                unknownKind,
                std::make_shared<VelkFactorMetadataSignedNonce>("sig1a2b3c4d5e6f7g8", "pop-sn", std::nullopt),
                std::make_shared<VelkFactorMetadataTOTP>("ost9z8y7x6w5v4u3t2", 8, 60, VelkTOTPAlgorithmType::hmacSha256,
                                                         secondSecret, "totp_ost9z8y7x6w5v4u3t2"),
            });
    }
};

// Searches the encoded text directly and then again through Python. The second pass looks at
// decoded names and strings at any depth, so it would also find a secret whose characters had been
// written as JSON escapes.
TEST(VelkEnrollmentMetadataTest, NoSharedSecretEntersTheStoredDocument) {
    EnrollmentFixture fixture;
    const std::string document = text(fixture.record->toJson());

    EXPECT_EQ(document.find("sharedSecret"), std::string::npos) << document;
    EXPECT_EQ(document.find("JBFHX9CSUMMI2IFV"), std::string::npos);
    EXPECT_EQ(document.find("GEZDGNBVGY3TQOJQ"), std::string::npos);
    EXPECT_TRUE(pythonFindsNoMember(document, "sharedSecret",
                                    {"JBFHX9CSUMMI2IFV", "GEZDGNBVGY3TQOJQ", "AQIDBAUGBwgJCg==", "CwwNDg8QERITFA=="}));

    // The record in memory keeps what it holds.
    EXPECT_EQ(fixture.record->authenticatorModel.methods->at(2).sharedSecret, "JBFHX9CSUMMI2IFV");
    EXPECT_EQ(fixture.record->authenticatorModel.methods->at(3).sharedSecret, "GEZDGNBVGY3TQOJQ");
    // Index 1 is the first one-time-password record in the fixture's own order. The static cast
    // relies on that position without checking it, so this line must follow any reordering of the
    // fixture's factors.
    EXPECT_EQ(std::static_pointer_cast<VelkFactorMetadataTOTP>(fixture.record->factors[1])->sharedSecret(),
              fixture.firstSecret);
    EXPECT_EQ(fixture.record->description().find("JBFHX9CSUMMI2IFV"), std::string::npos);
}

TEST(VelkEnrollmentMetadataTest, ReadsBackWhatItWrote) {
    EnrollmentFixture fixture;
    const auto back = VelkEnrollmentMetadata::fromJson(reread(fixture.record->toJson()));

    EXPECT_EQ(back->orgHost.string(), "https://acme.example.com");
    EXPECT_EQ(back->orgId, "00o1a2b3c4d5e6f7g8");
    EXPECT_EQ(back->serverError, ServerErrorCode(ServerErrorCode::Kind::enrollmentSuspended));
    EXPECT_EQ(back->enrollmentId, "pfd1a2b3c4d5e6f7g8");
    EXPECT_EQ(back->userId, "00u1a2b3c4d5e6f7g8");
    EXPECT_EQ(back->username, "ada@acme.example.com");
    EXPECT_EQ(back->deviceId, "guo1a2b3c4d5e6f7g8");
    // The fraction .250 is part of the expected instant, so the trip through text has to keep it.
    EXPECT_EQ(back->creationDate, *platform::iso8601::parse("2024-01-31T08:15:00.250Z"));
    EXPECT_EQ(back->metadata().key, "velk_verify");

    // Signed nonce, push, then the one-time-password methods in their order; the record of unknown kind is
    // not kept, and no secret comes back from the document.
    ASSERT_EQ(back->factors.size(), 4u);
    EXPECT_EQ(back->factors[0]->id(), "sig1a2b3c4d5e6f7g8");
    EXPECT_EQ(back->factors[1]->id(), "opf1a2b3c4d5e6f7g8");
    EXPECT_EQ(back->factors[2]->id(), "ost1a2b3c4d5e6f7g8");
    EXPECT_EQ(back->factors[3]->id(), "ost9z8y7x6w5v4u3t2");
    // The ids alone would not show that a record was decoded with the class of its own kind, so
    // the dynamic casts check the concrete type as well.
    EXPECT_NE(std::dynamic_pointer_cast<VelkFactorMetadataSignedNonce>(back->factors[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<VelkFactorMetadataPush>(back->factors[1]), nullptr);
    const auto totp = std::dynamic_pointer_cast<VelkFactorMetadataTOTP>(back->factors[3]);
    // Stops the test on a failed cast, because the next lines would dereference a null pointer.
    ASSERT_NE(totp, nullptr);
    EXPECT_EQ(totp->algorithm(), VelkTOTPAlgorithmType::hmacSha256);
    EXPECT_FALSE(totp->sharedSecret());
    for (const auto& method : *back->authenticatorModel.methods) EXPECT_FALSE(method.sharedSecret) << method.id;
}

// The date follows createdDate inside the stored server answer, so replacing that one member is
// enough to move it. For example, 09:15 at +01:00 is the same instant as 08:15 UTC. A date without
// a time, a null or a missing member gives distantPast instead of failing, which keeps the
// enrollment readable.
TEST(VelkEnrollmentMetadataTest, CreationDateComesFromTheAnswerWithOrWithoutFractions) {
    EnrollmentFixture fixture;
    const nlohmann::json document = reread(fixture.record->toJson());
    const auto distantPast = platform::Date::distantPast();
    const std::pair<nlohmann::json, platform::Date> cases[] = {
        {"2024-01-31T08:15:00.250Z", *platform::iso8601::parse("2024-01-31T08:15:00.250Z")},
        // Valid internet date-times without a fraction name a real instant, not the distant past.
        {"2024-01-31T08:15:00Z", *platform::iso8601::parse("2024-01-31T08:15:00Z")},
        {"2024-01-31T09:15:00+01:00", *platform::iso8601::parse("2024-01-31T08:15:00Z")},
        {"2024-01-31", distantPast},
        {nullptr, distantPast},
    };
    for (const auto& [createdDate, expected] : cases) {
        SCOPED_TRACE(createdDate.dump());
        const auto back =
            VelkEnrollmentMetadata::fromJson(with(document, "/authenticatorData/createdDate", createdDate));
        EXPECT_EQ(back->creationDate, expected);
    }
    EXPECT_EQ(VelkEnrollmentMetadata::fromJson(without(document, "/authenticatorData/createdDate"))->creationDate,
              distantPast);
}

// An unusable server error is dropped and decoding goes on, unlike the required keys in the next
// test. A known code maps to its kind, an unrecognised text is kept as unknown together with that
// text, and a number, null or object reads as no error.
TEST(VelkEnrollmentMetadataTest, ABadServerErrorNeverCostsTheEnrollment) {
    EnrollmentFixture fixture;
    const nlohmann::json document = reread(fixture.record->toJson());
    const std::pair<nlohmann::json, std::optional<ServerErrorCode>> cases[] = {
        {"E0000180", ServerErrorCode(ServerErrorCode::Kind::enrollmentSuspended)},
        {"E9999999", ServerErrorCode::unknown("E9999999")},
        {154, std::nullopt},
        {nullptr, std::nullopt},
        {nlohmann::json::object(), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(VelkEnrollmentMetadata::fromJson(with(document, "/serverError", value))->serverError, expected);
    }
    const auto withoutError = VelkEnrollmentMetadata::fromJson(without(document, "/serverError"));
    EXPECT_FALSE(withoutError->serverError);
    // An absent error is left out on writing and not stored as null, so rewriting the record adds
    // no key.
    EXPECT_FALSE(reread(withoutError->toJson()).contains("serverError"));
}

// A factor list may not be missing or null, even when the enrollment has no factor of that kind. A
// defect nested in the answer, the metadata or one factor fails the whole enrollment: algorithm 9
// in the first of two one-time-password records is enough, and no partial list comes back.
TEST(VelkEnrollmentMetadataTest, MissingOrMalformedRequiredKeysFail) {
    EnrollmentFixture fixture;
    const nlohmann::json document = reread(fixture.record->toJson());
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"no one-time-password list", without(document, "/totpFactors")},
        {"no push list", without(document, "/pushFactors")},
        {"signed-nonce list null", with(document, "/signedNonceFactors", nullptr)},
        {"orgHost missing", without(document, "/orgHost")},
        {"orgHost not a URL", with(document, "/orgHost", "acme example")},
        {"orgId missing", without(document, "/orgId")},
        {"answer missing", without(document, "/authenticatorData")},
        {"answer without device", without(document, "/authenticatorData/device")},
        {"metadata missing", without(document, "/metadata")},
        {"metadata with a bad status", with(document, "/metadata/status", "DELETED")},
        {"a bad factor", with(document, "/totpFactors/0/algorithm", 9)},
    };
    for (const auto& [what, broken] : cases) {
        SCOPED_TRACE(what);
        EXPECT_THROW(VelkEnrollmentMetadata::fromJson(broken), DecodingError);
    }
}

// Looks for fragments instead of the whole text, so new members can be added to the description
// without touching this test. The space after each colon belongs to the fragments, so a change of
// formatting does break it.
TEST(VelkEnrollmentMetadataTest, DescriptionSummarisesTheEnrollment) {
    EnrollmentFixture fixture;
    const auto description = fixture.record->description();
    for (const char* expected :
         {R"("id": "pfd1a2b3c4d5e6f7g8")", R"("userId": "00u1a2b3c4d5e6f7g8")", R"("diskEncryption": "FULL")",
          R"("secureHardwarePresent": false)", R"("lastUpdated": "2024-01-31T08:15:00.000Z")",
          R"("type": "signed_nonce")", R"("userVerification": "preferred")"}) {
        EXPECT_NE(description.find(expected), std::string::npos) << expected << " in " << description;
    }
    // Members the answer lacks show as "-".
    fixture.record->authenticatorModel.lastUpdated.reset();
    // A default-constructed profile carries no model, which brings out the placeholder checked
    // below.
    fixture.record->authenticatorModel.device.profile = DeviceSignalsModel{};
    const auto sparse = fixture.record->description();
    EXPECT_NE(sparse.find(R"("model": "-")"), std::string::npos) << sparse;
    // With lastUpdated reset, device has to follow created directly. The fragment spans the end of
    // one member and the start of the next, so anything printed between them would break the
    // match.
    EXPECT_NE(sparse.find(R"("created": "2024-01-31T08:15:00.250Z", "device")"), std::string::npos) << sparse;
}

TEST(VelkDeviceEnrollmentTest, OptionalOrgKeysAreLeftOutAndReadAsAbsent) {
    const VelkDeviceEnrollment full("guo1", platform::Url::parse("https://acme.example.com"), "00o1", "cli1",
                                    "cik-tag");
    EXPECT_TRUE(pythonSeesSameJson(text(full.toJson()), R"({"id": "guo1", "orgURL": "https://acme.example.com",
        "orgId": "00o1", "clientInstanceId": "cli1", "clientInstanceKeyTag": "cik-tag"})"));
    const auto back = VelkDeviceEnrollment::fromJson(reread(full.toJson()));
    EXPECT_EQ(back.orgURL(), full.orgURL());
    EXPECT_EQ(back.orgId(), "00o1");
    EXPECT_EQ(back.clientInstanceKeyTag(), "cik-tag");

    // A missing orgURL and a null orgId are two forms of absence, and both read as empty
    // optionals. Writing the record again drops both keys, so the null does not return. The exact
    // text comparison also fixes the key order, which ordered_json preserves.
    const auto old = VelkDeviceEnrollment::fromJson(nlohmann::json{
        {"id", "guo1"}, {"clientInstanceId", "cli1"}, {"clientInstanceKeyTag", "cik-tag"}, {"orgId", nullptr}});
    EXPECT_FALSE(old.orgURL());
    EXPECT_FALSE(old.orgId());
    EXPECT_EQ(text(old.toJson()), R"({"id":"guo1","clientInstanceId":"cli1","clientInstanceKeyTag":"cik-tag"})");

    const nlohmann::json stored = reread(full.toJson());
    // Optional does not mean unchecked: orgURL and orgId may be missing, but a text that is no
    // URL, or a number in place of the org id, fails just like a missing required key.
    for (const auto& broken :
         {without(stored, "/id"), without(stored, "/clientInstanceId"), without(stored, "/clientInstanceKeyTag"),
          with(stored, "/orgURL", "not a url"), with(stored, "/orgId", 7)}) {
        SCOPED_TRACE(broken.dump());
        EXPECT_THROW(VelkDeviceEnrollment::fromJson(broken), DecodingError);
    }
}

}  // namespace
}  // namespace velk::sdk
