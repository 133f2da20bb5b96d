/*
 * Checks what the push, signed-nonce and TOTP methods report about themselves, which keys they
 * delete, what they log, and which one-time codes they produce. The methods come from the shared
 * fixture, so a deletion is seen by looking the tag up in the in-memory keychain and a log entry
 * by reading the recording logger. Most cases are tables of rows run through one loop. No
 * enrollment or transaction takes part; the factors are used directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EnrollmentTestSupport.h"

namespace velk::sdk::testing {
namespace {

using velk::logger::VelkLoggerLogLevel;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class FactorTest : public EnrollmentTest {};

// The test generates no keys, so a method counts as having a user-verification key on the strength
// of the tag in its record. The plain VelkFactor in the last row pins the base answers: no tag and
// no such key.
TEST_F(FactorTest, KeyTagsAndUserVerificationByMethodKind) {
    struct Row {
        std::string name;
        std::shared_ptr<VelkFactor> factor;
        // Optional, so that having no tag at all differs from having an empty one.
        std::optional<std::string> popTag;
        bool hasUserVerificationKey;
    };
    const std::vector<Row> rows = {
        {"push with uv", pushFactor("m1", "push-pop", "push-uv"), "push-pop", true},
        {"push without uv", pushFactor("m2", "push-pop2"), "push-pop2", false},
        {"signed nonce with uv", signedNonceFactor("m3", "sn-pop", "sn-uv"), "sn-pop", true},
        {"signed nonce without uv", signedNonceFactor("m4", "sn-pop2"), "sn-pop2", false},
        {"totp", totpFactor("m5"), std::nullopt, false},
        {"base", std::make_shared<VelkFactor>(logger_, crypto_, nullptr), std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Stops the whole test, not just this row, because the lines below dereference the factor
        // and totpFactor can return null.
        ASSERT_TRUE(row.factor);
        EXPECT_EQ(row.factor->proofOfPossessionKeyTag(), row.popTag);
        EXPECT_EQ(row.factor->hasUserVerificationKey(), row.hasUserVerificationKey);
    }
}

// Clean-up deletes the method's own keys from the keychain and nothing else, and forgets the
// user-verification tag in the shared record.
TEST_F(FactorTest, CleanupDeletesExactlyTheMethodsKeys) {
    // Two keys for each method, plus two that belong to no factor and must survive to the end.
    for (const char* tag : {"push-pop", "push-uv", "sn-pop", "sn-uv", "other-pop", "other-uv"}) generateKey(tag);
    auto push = pushFactor("m1", "push-pop", "push-uv");
    auto signedNonce = signedNonceFactor("m2", "sn-pop", "sn-uv");

    // Push is cleaned up alone first, while the signed-nonce keys still exist. That shows keys are
    // picked by the method's own tags and not by their kind.
    push->cleanup();
    EXPECT_FALSE(keyExists("push-pop"));
    EXPECT_FALSE(keyExists("push-uv"));
    EXPECT_TRUE(keyExists("sn-pop"));
    EXPECT_FALSE(push->factorData()->userVerificationKeyTag().has_value());
    EXPECT_FALSE(push->hasUserVerificationKey());

    signedNonce->cleanup();
    EXPECT_FALSE(keyExists("sn-pop"));
    EXPECT_FALSE(keyExists("sn-uv"));
    EXPECT_FALSE(signedNonce->factorData()->userVerificationKeyTag().has_value());

    // Looked at after both clean-ups, so neither of them may have touched the unrelated keys.
    EXPECT_TRUE(keyExists("other-pop"));
    EXPECT_TRUE(keyExists("other-uv"));

    // A TOTP method has no device keys: its clean-up touches nothing.
    totpFactor("m3")->cleanup();
    EXPECT_TRUE(keyExists("other-pop"));
}

// Keys that are already gone do not stop the clean-up from forgetting the user-verification tag.
TEST_F(FactorTest, CleanupWithoutKeysStillForgetsUserVerificationTag) {
    // No key is generated for any of the four tags, so each deletion finds nothing to delete.
    auto push = pushFactor("m1", "missing-pop", "missing-uv");
    auto signedNonce = signedNonceFactor("m2", "missing-pop2", "missing-uv2");
    push->cleanup();
    signedNonce->cleanup();
    EXPECT_FALSE(push->hasUserVerificationKey());
    EXPECT_FALSE(signedNonce->hasUserVerificationKey());
}

// Keys exist under all four tags beforehand, so the two that remain show that only the
// user-verification tag was acted on.
TEST_F(FactorTest, RemoveUserVerificationKeyKeepsProofOfPossessionKey) {
    for (const char* tag : {"push-pop", "push-uv", "sn-pop", "sn-uv"}) generateKey(tag);
    auto push = pushFactor("m1", "push-pop", "push-uv");
    auto signedNonce = signedNonceFactor("m2", "sn-pop", "sn-uv");

    push->removeUserVerificationKey();
    signedNonce->removeUserVerificationKey();

    EXPECT_TRUE(keyExists("push-pop"));
    EXPECT_TRUE(keyExists("sn-pop"));
    EXPECT_FALSE(keyExists("push-uv"));
    EXPECT_FALSE(keyExists("sn-uv"));
    EXPECT_FALSE(push->hasUserVerificationKey());
    EXPECT_FALSE(signedNonce->hasUserVerificationKey());
    // The record is shared with the enrollment's stored form, so the change shows there too.
    EXPECT_FALSE(signedNonce->factorData()->userVerificationKeyTag().has_value());
}

TEST_F(FactorTest, RemoveUserVerificationKeyWithoutOneDeletesNothingButSignedNonceStillLogs) {
    // Keys exist only under the proof-of-possession tags, so a deletion aimed at the wrong tag
    // would show in the lookups below.
    generateKey("push-pop");
    generateKey("sn-pop");
    pushFactor("m1", "push-pop")->removeUserVerificationKey();
    // The key manager writes to the same logger, so a count of zero also means that generating the
    // two keys logged nothing. The check on a single entry further down relies on this, as the
    // logger is not cleared in between.
    EXPECT_EQ(logger_->count(), 0u) << "the push method logs nothing";

    signedNonceFactor("m2", "sn-pop")->removeUserVerificationKey();
    EXPECT_TRUE(keyExists("push-pop"));
    EXPECT_TRUE(keyExists("sn-pop"));
    const auto entries = logger_->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, VelkLoggerLogLevel::info);
    EXPECT_EQ(entries[0].eventName, "SignedNonceFactor");
    EXPECT_EQ(entries[0].message, "RemoveUserVerificationKey method is called");
    EXPECT_EQ(entries[0].funcName, "removeUserVerificationKey()");
}

// Clean-up logs itself and then goes through removeUserVerificationKey, which adds the second
// entry. The keys do not exist here, so the exact count also shows that missing keys add no
// entries.
TEST_F(FactorTest, SignedNonceCleanupLogsBeforeRemovingTheUserVerificationKey) {
    signedNonceFactor("m1", "sn-pop", "sn-uv")->cleanup();
    const auto entries = logger_->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "Cleanup method is called");
    EXPECT_EQ(entries[0].funcName, "cleanup()");
    EXPECT_EQ(entries[1].message, "RemoveUserVerificationKey method is called");
}

TEST_F(FactorTest, Descriptions) {
    auto lostSecret = totpFactor("m6");
    // The secret is taken away after construction because a record without one gives no factor at
    // all. This is the way to reach the "<NULL>" text.
    lostSecret->factorData()->setSharedSecret(std::nullopt);
    struct Row {
        std::shared_ptr<VelkFactor> factor;
        std::string expected;
    };
    // The expected texts have their keys in alphabetical order, and a missing user-verification
    // tag appears as "" instead of being left out. In the last row the id holds a real carriage
    // return and line feed, while the raw string expects the visible characters \r\n, so the
    // description stays on one line.
    const std::vector<Row> rows = {
        {pushFactor("m1", "pop1", "uv1"), R"({"id": "m1", "popKey": "pop1", "type": "Push", "uvKey": "uv1"})"},
        {pushFactor("m2", "pop2"), R"({"id": "m2", "popKey": "pop2", "type": "Push", "uvKey": ""})"},
        {signedNonceFactor("m3", "pop3", "uv3"),
         R"({"id": "m3", "popKey": "pop3", "type": "SignedNonce", "uvKey": "uv3"})"},
        {totpFactor("m5"), R"({"id": "m5", "secret": "<REDACTED>", "type": "TOTP"})"},
        {lostSecret, R"({"id": "m6", "secret": "<NULL>", "type": "TOTP"})"},
        {std::make_shared<VelkFactor>(logger_, crypto_, nullptr), ""},
        // Outside text cannot break a log line.
        {pushFactor("m\r\n7", "pop"), R"({"id": "m\r\n7", "popKey": "pop", "type": "Push", "uvKey": ""})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.factor->description(), row.expected);
    }
    // Looks for the default secret itself, so this check does not depend on the wording of the
    // placeholder.
    EXPECT_EQ(std::string(totpFactor("m8")->description()).find("12345678901234567890"), std::string::npos);
}

// RFC 6238 appendix B, all three hashes, 8 digits, 30-second steps.
TEST_F(FactorTest, GeneratorAdapterProducesRfc6238Codes) {
    // The RFC repeats the digits 1 to 0 up to the output length of each hash: 20 bytes for SHA-1,
    // 32 for SHA-256 and 64 for SHA-512.
    const auto sha1Seed = bytes("12345678901234567890");
    const auto sha256Seed = bytes("12345678901234567890123456789012");
    const auto sha512Seed = bytes("1234567890123456789012345678901234567890123456789012345678901234");
    struct Row {
        double time;
        std::string sha1, sha256, sha512;
    };
    // Times are seconds since 1970, and the counter is the time divided by 30, rounded down.
    // 1111111109 gives 37037036 and 1111111111 gives 37037037, so these two rows lie on either
    // side of a step. 20000000000 does not fit in 32 bits and would expose a narrowed time.
    // "07081804" shows that leading zeros are kept.
    const std::vector<Row> rows = {
        {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
    };
    const auto sha1 = VelkTOTPGeneratorOneTimePassword::make(sha1Seed, 8, 30, VelkTOTPAlgorithmType::hmacSha1, false);
    const auto sha256 =
        VelkTOTPGeneratorOneTimePassword::make(sha256Seed, 8, 30, VelkTOTPAlgorithmType::hmacSha256, false);
    // The only generator here made with a last argument of true; with this 64-byte seed the rows
    // still expect the plain RFC codes from it.
    const auto sha512 =
        VelkTOTPGeneratorOneTimePassword::make(sha512Seed, 8, 30, VelkTOTPAlgorithmType::hmacSha512, true);
    // make can return null for settings it refuses, and the generators are dereferenced below.
    ASSERT_TRUE(sha1 && sha256 && sha512);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.time);
        EXPECT_EQ(sha1->generateOTP(platform::Date(row.time)), row.sha1);
        EXPECT_EQ(sha256->generateOTP(platform::Date(row.time)), row.sha256);
        EXPECT_EQ(sha512->generateOTP(platform::Date(row.time)), row.sha512);
    }
    // The adapter's token: empty name and issuer, a 30 s timer, the secret, SHA-1 and 8 digits.
    const auto& token = sha1->tokenGenerator();
    EXPECT_EQ(token.name, "");
    EXPECT_EQ(token.issuer, "");
    // The period goes in as the integer 30 and is held as a floating-point number of seconds.
    EXPECT_EQ(token.generator.factor(), Generator::Factor::timer(30.0));
    EXPECT_EQ(token.generator.secret(), sha1Seed);
    EXPECT_EQ(token.generator.algorithm(), Generator::Algorithm::sha1);
    EXPECT_EQ(token.generator.digits(), 8);

    // Six digits is the last six of the eight.
    const auto sixDigits =
        VelkTOTPGeneratorOneTimePassword::make(sha1Seed, 6, 30, VelkTOTPAlgorithmType::hmacSha1, false);
    ASSERT_TRUE(sixDigits);
    // Both lengths take the remainder of the same number, here by 1000000 instead of 100000000, so
    // 94287082 becomes 287082.
    EXPECT_EQ(sixDigits->generateOTP(platform::Date(59)), "287082");
}

// A record the generator refuses, or one without a secret, gives no factor, with an error log entry.
TEST_F(FactorTest, TotpFactorRefusesUnusableRecords) {
    struct Row {
        std::string name;
        std::uint64_t digits;
        std::uint64_t period;
        std::optional<platform::Bytes> secret;
        std::string errorMessage;
    };
    // 5 and 9 lie just outside the accepted 6 to 8 digits. UINT64_MAX would turn into -1 if it
    // were narrowed to a signed type, and a period of 0 cannot divide the time into steps. The
    // missing secret has a message of its own.
    const std::vector<Row> rows = {
        {"4 digits", 4, 30, bytes("secret"), "Failed to initialize TOTP generator"},
        {"5 digits", 5, 30, bytes("secret"), "Failed to initialize TOTP generator"},
        {"9 digits", 9, 30, bytes("secret"), "Failed to initialize TOTP generator"},
        {"huge digit count", UINT64_MAX, 30, bytes("secret"), "Failed to initialize TOTP generator"},
        {"period 0", 6, 0, bytes("secret"), "Failed to initialize TOTP generator"},
        {"no secret", 6, 30, std::nullopt, "Failed to construct TOTP factor. Not secret provided"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The logger collects over the whole test, so without this the second row would already
        // see two errors.
        logger_->clear();
        EXPECT_EQ(totpFactor("m1", row.digits, row.period, row.secret), nullptr);
        const auto errors = logger_->entries(VelkLoggerLogLevel::error);
        // Exactly one error, so a missing secret is not followed by the generator's message as
        // well.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].eventName, "TOTPFactor");
        EXPECT_EQ(errors[0].message, row.errorMessage);
        // The opening entry is written even for records that are then refused.
        EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::info, "TOTPFactor", "Initializing TOTP factor"));
    }
    // The accepted digit counts, so that the refusals above cannot pass merely because everything
    // is refused.
    for (std::uint64_t digits : {6, 7, 8}) {
        EXPECT_NE(totpFactor("m1", digits, 30), nullptr) << digits;
    }
    // The smallest period above the refused 0.
    EXPECT_NE(totpFactor("m1", 6, 1), nullptr);
}

TEST_F(FactorTest, TotpFactorUsesTheGeneratorTypeItIsGiven) {
    // The initial values differ from what the record carries, so the checks below fail if the
    // generator function is not called or an argument is lost.
    struct Seen {
        platform::Bytes secret;
        std::uint64_t digits = 0, period = 0;
        VelkTOTPAlgorithmType algorithm = VelkTOTPAlgorithmType::hmacSha1;
        bool keyStretching = false;
    } seen;
    // Its code does not depend on the secret or the time, so seeing "000000" at the end proves
    // that the factor uses this generator.
    class Fixed : public VelkTOTPGeneratorProtocol {
    public:
        std::string generateOTP(platform::Date) const override { return "000000"; }
    };
    // Digits, period and algorithm all differ from the fixture's defaults of 6, 30 and SHA-1, so a
    // default used by mistake would show.
    auto record = std::make_shared<VelkFactorMetadataTOTP>("m1", 7, 45, VelkTOTPAlgorithmType::hmacSha512,
                                                           bytes("s3cret"), "key");
    auto factor = VelkFactorTOTP::make(
        record, crypto_, nullptr, logger_,
        [&seen](const platform::Bytes& secret, std::uint64_t digits, std::uint64_t period,
                VelkTOTPAlgorithmType algorithm, bool keyStretching) -> std::unique_ptr<VelkTOTPGeneratorProtocol> {
            seen = {secret, digits, period, algorithm, keyStretching};
            return std::make_unique<Fixed>();
        },
        true);
    ASSERT_TRUE(factor);
    EXPECT_EQ(seen.secret, bytes("s3cret"));
    EXPECT_EQ(seen.digits, 7u);
    EXPECT_EQ(seen.period, 45u);
    EXPECT_EQ(seen.algorithm, VelkTOTPAlgorithmType::hmacSha512);
    EXPECT_TRUE(seen.keyStretching);
    // The secret is still available from the factor itself, although the generator that was passed
    // in ignores it.
    EXPECT_EQ(factor->secret(), bytes("s3cret"));
    EXPECT_EQ(factor->totpGenerator().generateOTP(platform::Date(0)), "000000");
}

// A plain test without the fixture, since the conversion needs no keychain or logger.
TEST(TOTPPersistenSecretTest, JsonFormIsStandardBase64AndStrict) {
    // The bytes ff fe 20 split into the six-bit values 63, 63, 56 and 32, which encode as "//4g".
    // The slash is one of the two characters in which the standard and the URL-safe alphabets
    // differ. Ten bytes leave one over after groups of three, hence the "==" at the end.
    const VelkFactorTOTP::TOTPPersistenSecret secret{bytes("\xff\xfe secret?")};
    const auto json = secret.toJson();
    EXPECT_EQ(json.dump(), R"({"sharedSecret":"//4gc2VjcmV0Pw=="})");
    EXPECT_EQ(VelkFactorTOTP::TOTPPersistenSecret::fromJson(nlohmann::json::parse(json.dump())), secret);

    // In order: no key, null, a number, the URL-safe alphabet, missing padding, and an array in
    // place of an object. Each must surface as DecodingError; an exception type of the JSON
    // library would fail the check.
    for (const char* bad : {R"({})", R"({"sharedSecret":null})", R"({"sharedSecret":5})", R"({"sharedSecret":"_-4g"})",
                            R"({"sharedSecret":"//4gc2VjcmV0Pw"})", R"([])"}) {
        EXPECT_THROW(VelkFactorTOTP::TOTPPersistenSecret::fromJson(nlohmann::json::parse(bad)),
                     platform::json::DecodingError)
            << bad;
    }
}

}  // namespace
}  // namespace velk::sdk::testing
