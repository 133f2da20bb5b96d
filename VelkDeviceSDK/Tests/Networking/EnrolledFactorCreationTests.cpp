/*
 * Checks how a server's enrollment answer becomes factor records on the device. Small helpers turn
 * short JSON texts into decoded models, so a test spells out little more than the members it is
 * about. A one-time-password method is combined with settings from the metadata, while push and
 * signed nonce take their key tags from the enrolling factor of their kind. A method that cannot
 * be completed yields null, and an answer with no usable method makes createEnrollmentSummary
 * throw. Answers are passed in directly without sending a request, and a recording logger shows
 * what was reported and what was kept out.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Encoding.h"
#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/LegacyServerAPI.h"
#include "VelkDeviceSDK/Sources/QuarnelServerAPI.h"
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"
#include "VelkDeviceSDK/Sources/VelkFactorTOTP.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk {
namespace {

using velk::logger::VelkLoggerLogLevel;
using velk::logger::testing::RecordingLogger;

// "12345678901234567890", the RFC 6238 SHA-1 seed, in Base32.
constexpr const char* kSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// methodsJson has to be the text of a JSON array, because it is pasted unquoted into the
// surrounding object. Passing "[]" gives metadata without methods, which leaves the
// one-time-password defaults in force.
AuthenticatorMetaDataModel metadataWithMethods(const char* methodsJson) {
    return AuthenticatorMetaDataModel::fromJson(platform::json::parse(
        std::string(R"({"id":"aut1","key":"k1","type":"app","_links":{},"_embedded":{"methods":)") + methodsJson +
        "}}"));
}

// Wraps one method object in a minimal valid answer, so it goes through the same decoder as a full
// server reply.
EnrolledAuthenticatorModel::AuthenticatorMethods method(const char* json) {
    auto answer = EnrolledAuthenticatorModel::fromJson(platform::json::parse(
        std::string(R"({"id":"aen1","authenticatorId":"aut1","key":"k1","status":"ACTIVE","user":{"id":"u1"},)"
                    R"("device":{"id":"d1","status":"ACTIVE","clientInstanceId":"c1"},"methods":[)") +
        json + "]}"));
    // Returned by value, so the method outlives the answer it was decoded from.
    return answer.methods->front();
}

// The factor gets LOGIN and CIBA whatever its kind, so a push record that reports both must have
// taken them from here. Passing no pop tag gives a factor that cannot enroll anything.
EnrollingFactor enrolling(AuthenticatorMethod type, std::optional<std::string> pop, std::optional<std::string> uv) {
    EnrollingFactor factor;
    factor.methodType = type;
    factor.proofOfPossessionKeyTag = std::move(pop);
    factor.userVerificationKeyTag = std::move(uv);
    factor.transactionTypes = TransactionType{TransactionType::LOGIN, TransactionType::CIBA};
    return factor;
}

// The status is fixed at 200, so the outcomes in the tests below depend on the body and not on the
// status.
std::shared_ptr<const HTTPURLResult> answerWith(const std::string& body) {
    HTTPURLResult result;
    result.response =
        HTTPURLResult::Response{*platform::Url::parse("https://org.example.com/idp/authenticators"), 200, {}};
    result.data = platform::bytesFromString(body);
    return std::make_shared<const HTTPURLResult>(std::move(result));
}

class EnrolledFactorCreationTest : public ::testing::Test {
protected:
    // Declared before api because members are initialised in declaration order and api's
    // initialiser passes the logger on. GoogleTest builds a new fixture object for every test, so
    // no log entries carry over from one test to another.
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<QuarnelServerAPI> api = std::make_shared<QuarnelServerAPI>(nullptr, nullptr, logger);
};

TEST_F(EnrolledFactorCreationTest, OneTimePasswordSettingsComeFromTheFirstMetadataMethod) {
    struct Row {
        const char* name;
        const char* metadataMethods;
        std::uint64_t digits;
        std::uint64_t period;
        VelkTOTPAlgorithmType algorithm;
    };
    // Settings that are missing fall back one by one to 6 digits, 30 seconds and SHA-1. In the
    // second row the first method wins although it is inactive: it gives 8 digits and SHA-256, and
    // its missing period becomes 30 and is not borrowed from the 60 of the method after it.
    const Row rows[] = {
        {"no one-time-password method", R"([{"type":"push","status":"ACTIVE"}])", 6, 30,
         VelkTOTPAlgorithmType::hmacSha1},
        {"first one counts",
         R"([{"type":"totp","status":"INACTIVE","settings":{"passCodeLength":8,"algorithm":"HMACSHA256"}},)"
         R"({"type":"totp","status":"ACTIVE","settings":{"passCodeLength":7,"timeIntervalInSeconds":60}}])",
         8, 30, VelkTOTPAlgorithmType::hmacSha256},
        {"without settings", R"([{"type":"totp","status":"ACTIVE"}])", 6, 30, VelkTOTPAlgorithmType::hmacSha1},
        {"SHA-512 and period",
         R"([{"type":"totp","status":"ACTIVE","settings":{"algorithm":"HMACSHA512",)"
         R"("timeIntervalInSeconds":45}}])",
         6, 45, VelkTOTPAlgorithmType::hmacSha512},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto record = api->createEnrolledTOTPFactor(method(R"({"id":"abc","type":"totp","sharedSecret":"GEZDGNBV"})"),
                                                    metadataWithMethods(row.metadataMethods));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->passcodeLength(), row.digits);
        EXPECT_EQ(record->timeIntervalInSeconds(), row.period);
        EXPECT_EQ(record->algorithm(), row.algorithm);
        // The key name is the method's id, here abc, with totp_ in front.
        EXPECT_EQ(record->totpEnrollmentKey(), "totp_abc");
        // Eight Base32 characters carry 5 bits each, so GEZDGNBV yields 40 bits, the five bytes of
        // "12345".
        EXPECT_EQ(record->sharedSecret(), platform::bytesFromString("12345"));
    }
}

// Secret texts: lower case and padding read like the plain form; anything outside the alphabet, and an empty
// secret (whose codes anyone could compute), enroll nothing.
TEST_F(EnrolledFactorCreationTest, SharedSecretForms) {
    const auto metadata = metadataWithMethods("[]");
    struct Row {
        const char* secretMember;
        std::optional<std::string> decoded;
        // Null just in the rows that decode. The failing branch builds a std::string from it,
        // which requires a non-null pointer, so a row without a decoded value has to name its
        // message.
        const char* logged;
    };
    // Seven characters before the padding hold 35 bits: four whole bytes, "1234", and 3 bits left
    // over. The digits 1 and 8 are outside the Base32 alphabet, and padding alone counts as an
    // empty secret. The last row puts a harmless member where the secret would be, to show that a
    // missing secret is reported differently from an undecodable one.
    const Row rows[] = {
        {R"("sharedSecret":"GEZDGNBV")", "12345", nullptr},
        {R"("sharedSecret":"gezdgnbv")", "12345", nullptr},
        {R"("sharedSecret":"GEZDGNA=")", "1234", nullptr},
        {R"("sharedSecret":"GEZDGNB1")", std::nullopt, "Failed to decode TOTP shared secret"},
        {R"("sharedSecret":"GEZDGNB8")", std::nullopt, "Failed to decode TOTP shared secret"},
        {R"("sharedSecret":"")", std::nullopt, "Failed to decode TOTP shared secret"},
        {R"("sharedSecret":"======")", std::nullopt, "Failed to decode TOTP shared secret"},
        {R"("status":"ACTIVE")", std::nullopt, "Server response doesn't contain TOTP shared secret"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.secretMember);
        // Without this, a message left by an earlier row could satisfy the check of a later one,
        // and the zero count would fail after the first bad secret.
        logger->clear();
        auto record = api->createEnrolledTOTPFactor(
            method((std::string(R"({"id":"m1","type":"totp",)") + row.secretMember + "}").c_str()), metadata);
        if (row.decoded) {
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->sharedSecret(), platform::bytesFromString(*row.decoded));
            EXPECT_EQ(logger->count(), 0u);
        } else {
            EXPECT_EQ(record, nullptr);
            EXPECT_TRUE(logger->contains(VelkLoggerLogLevel::error, "Create TOTP factor", std::string(row.logged)));
        }
    }
}

TEST_F(EnrolledFactorCreationTest, SignedNonceAndPushTakeTheFirstEnrollingFactorOfTheirKind) {
    // Push comes first, so taking the first factor without comparing kinds would give a signed
    // nonce the wrong tag. The two signed-nonce entries differ in both tags, which shows that sn1
    // and sn2 both take the first match and that an entry is not used up by the first method.
    const std::vector<EnrollingFactor> factors{
        enrolling(AuthenticatorMethod::Kind::push, "pop-push", std::nullopt),
        enrolling(AuthenticatorMethod::Kind::signedNonce, "pop-sn-1", "uv-sn-1"),
        enrolling(AuthenticatorMethod::Kind::signedNonce, "pop-sn-2", std::nullopt),
    };
    const auto metadata = metadataWithMethods("[]");
    for (const char* id : {"sn1", "sn2"}) {
        auto factor = std::dynamic_pointer_cast<VelkFactorSignedNonce>(api->createFactorMetadataBasedOnServerResponse(
            method((std::string(R"({"type":"signed_nonce","id":")") + id + "\"}").c_str()), metadata, factors));
        ASSERT_NE(factor, nullptr);
        EXPECT_EQ(factor->factorData()->id(), id);
        EXPECT_EQ(factor->factorData()->proofOfPossessionKeyTag(), "pop-sn-1");
        EXPECT_EQ(factor->factorData()->userVerificationKeyTag(), "uv-sn-1");
        EXPECT_EQ(factor->restAPIClient(), api);
    }

    auto push = std::dynamic_pointer_cast<VelkFactorPush>(api->createFactorMetadataBasedOnServerResponse(
        method(R"({"id":"p1","type":"push","links":{}})"), metadata, factors));
    ASSERT_NE(push, nullptr);
    // An empty links object in the answer gives links that are present but have no pending link,
    // which is a different state from having no links.
    ASSERT_TRUE(push->factorData()->pushLinks().has_value());
    EXPECT_FALSE(push->factorData()->pushLinks()->pendingLink.has_value());
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(push->factorData()->transactionTypes(), (TransactionType{TransactionType::LOGIN, TransactionType::CIBA}));

    // No enrolling factor of the kind, or one without a proof-of-possession key: nothing, and nothing logged.
    logger->clear();
    // The push entry matches by kind but lacks its key tag, and no entry matches the signed nonce.
    // Both methods give null without a log line, whereas the webauthn method below, whose kind is
    // not supported, gives null with a warning.
    const std::vector<EnrollingFactor> withoutKeys{
        enrolling(AuthenticatorMethod::Kind::push, std::nullopt, std::nullopt)};
    EXPECT_EQ(api->createFactorMetadataBasedOnServerResponse(method(R"({"id":"s","type":"signed_nonce"})"), metadata,
                                                             withoutKeys),
              nullptr);
    EXPECT_EQ(
        api->createFactorMetadataBasedOnServerResponse(method(R"({"id":"p","type":"push"})"), metadata, withoutKeys),
        nullptr);
    EXPECT_EQ(logger->count(), 0u);

    EXPECT_EQ(
        api->createFactorMetadataBasedOnServerResponse(method(R"({"id":"w","type":"webauthn"})"), metadata, factors),
        nullptr);
    // The log was empty just before that call, so the single entry must come from it.
    ASSERT_EQ(logger->count(), 1u);
    EXPECT_TRUE(logger->contains(VelkLoggerLogLevel::warning, "Create enrolled factors",
                                 std::string("Unexpected or unknown factor")));
}

// One usable method is enough for a summary: the push method becomes a factor, and the signed
// nonce is logged as an error and skipped without failing the enrollment. The user in this answer
// has no username, so the summary has none either.
TEST_F(EnrolledFactorCreationTest, TheBaseServerAPIMakesPushFactorsOnly) {
    auto legacy = std::make_shared<LegacyServerAPI>(nullptr, nullptr, logger);
    const std::vector<EnrollingFactor> factors{enrolling(AuthenticatorMethod::Kind::push, "pop-push", std::nullopt)};
    const auto summary = legacy->createEnrollmentSummary(
        answerWith(
            R"({"id":"aen1","authenticatorId":"aut1","key":"k1","status":"ACTIVE","user":{"id":"u1"},)"
            R"("device":{"id":"d1","status":"ACTIVE","clientInstanceId":"c1"},"createdDate":"2024-05-01T12:00:00Z",)"
            R"("methods":[{"id":"p1","type":"push"},{"id":"s1","type":"signed_nonce"}]})"),
        metadataWithMethods("[]"), factors);
    ASSERT_EQ(summary.factors.size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<VelkFactorPush>(summary.factors[0]), nullptr);
    EXPECT_EQ(summary.enrollmentId, "aen1");
    EXPECT_EQ(summary.clientInstanceId, "c1");
    EXPECT_FALSE(summary.username.has_value());
    // 1714564800 is 2024-05-01T12:00:00Z in seconds since 1970, the createdDate of the answer.
    EXPECT_EQ(summary.creationDate, platform::Date(1714564800));
    // The answer spells the type signed_nonce, while the log line prints the decoded kind as
    // signedNonce.
    EXPECT_TRUE(logger->contains(VelkLoggerLogLevel::error, "Enroll request",
                                 std::string("Failed to enroll server method with type: signedNonce")));
}

// An answer with no usable method fails; its log line names the methods by id and type and never carries the
// one-time-password secret the answer holds.
TEST_F(EnrolledFactorCreationTest, UnusableAnswerIsLoggedWithoutItsSecrets) {
    // The \n in the second type is a JSON escape, so the decoded type ends in a real line break.
    // Printed as it is, it would split the log entry in two.
    const std::string body =
        std::string(R"({"id":"aen1","authenticatorId":"aut1","key":"k1","status":"ACTIVE","user":{"id":"u1"},)"
                    R"("device":{"id":"d1","status":"ACTIVE","clientInstanceId":"c1"},"methods":[)"
                    R"({"id":"t1","type":"totp","sharedSecret":")") +
        kSecret + R"("},{"id":"w1","type":"webauthn\n"}]})";
    // Four digits: no generator can be made, so the one-time-password method gives no factor.
    const auto metadata = metadataWithMethods(R"([{"type":"totp","status":"ACTIVE","settings":{"passCodeLength":4}}])");
    try {
        // The list of enrolling factors is empty, but the one-time-password method does not depend
        // on it; its four-digit setting is what rules it out. The webauthn method has no supported
        // kind, so no factor is left.
        api->createEnrollmentSummary(answerWith(body), metadata, {});
        FAIL() << "an answer without usable methods must fail";
    } catch (const DeviceAuthenticatorError& error) {
        EXPECT_EQ(error.message(), "Server replied with unexpected enrollment data");
    }
    // Secrets and raw line breaks are looked for in every entry, but the line naming the methods
    // may be any one of them, so a flag collects that result across the loop.
    bool sawMethods = false;
    for (const auto& entry : logger->entries()) {
        ASSERT_TRUE(entry.message.has_value());
        EXPECT_EQ(entry.message->find(kSecret), std::string::npos) << entry.message.value();
        EXPECT_EQ(entry.message->find("webauthn\n"), std::string::npos) << "outside text must be escaped";
        // The doubled backslash stands for one backslash followed by the letter n, the escaped
        // form of the line break.
        if (entry.message->find("Enrolled methods: t1 (totp) w1 (webauthn\\n)") != std::string::npos) sawMethods = true;
    }
    EXPECT_TRUE(sawMethods);

    // An empty body is no answer at all; a body that is not JSON is the decoder's failure.
    EXPECT_THROW(
        {
            try {
                api->createEnrollmentSummary(answerWith(""), metadata, {});
            } catch (const DeviceAuthenticatorError& error) {
                // The message is checked here and the error thrown on, so that the surrounding
                // EXPECT_THROW still sees its type. An exception of another type would pass this
                // handler and fail the outer check.
                EXPECT_EQ(error.message(), "Server replied with an empty data");
                throw;
            }
        },
        DeviceAuthenticatorError);
    EXPECT_THROW(api->createEnrollmentSummary(answerWith("<html>"), metadata, {}), platform::json::DecodingError);
}

}  // namespace
}  // namespace velk::sdk
