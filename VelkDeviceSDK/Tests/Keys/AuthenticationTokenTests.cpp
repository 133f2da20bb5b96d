/*
 * Checks that tokens built from an enrollment are signed with the right proof-of-possession key,
 * carry the expected claims, and fail with the right error and log entry. Each test creates keys
 * in the fixture's keychain, describes an enrollment through a fake, and hands it to a builder
 * that shares the fixture's crypto manager and recording logger. Good tokens go to PyJWT, which
 * verifies them independently against the JWK of the expected signer. Failing cases clear the
 * logger first, because they count the entries that one attempt leaves behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/ASN1DERParsing.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkAuthenticationTokenBuilder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWKGenerator.h"
#include "VelkDeviceSDK/Tests/Keys/KeysTestSupport.h"

namespace velk::sdk {
namespace {

using velk::logger::VelkLoggerLogLevel;

constexpr const char* kEnrollmentUpdateType = "velk-enrollmentupdate+jwt";

// Plain fields that a test overwrites before it builds a token. The tag list starts empty, which
// stands for an enrollment with no usable key, so a test that expects success has to fill it.
struct FakeEnrollment : AuthenticationTokenEnrollment {
    std::string id = "enr-1";
    std::string url = "https://acme.example.com";
    std::string user = "user-1";
    // An empty element is a key slot without a tag. The builder passes over it, so {nullopt,
    // "push-pop"} signs with "push-pop".
    std::vector<std::optional<std::string>> tags;

    std::string enrollmentId() const override { return id; }
    std::string organizationUrl() const override { return url; }
    std::string userId() const override { return user; }
    std::vector<std::optional<std::string>> proofOfPossessionKeyTags() const override { return tags; }
};

// A signer that fails the way the test asks.
class FailingJWTGenerator : public VelkJWTGenerator {
public:
    FailingJWTGenerator(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger, std::function<void()> fail)
        : VelkJWTGenerator(std::move(logger)), fail_(std::move(fail)) {}
    std::string generate(const std::string&, const std::optional<std::string>&, const JSONEncodable&,
                         const platform::KeyRef&, platform::KeyAlgorithm) override {
        // The callable is expected to throw. If it returned normally, the caller would receive an
        // empty string as its token.
        fail_();
        return {};
    }

private:
    std::function<void()> fail_;
};

class AuthenticationTokenTest : public testing::KeychainTest {
protected:
    AuthenticationTokenTest()
        : crypto_(std::make_shared<VelkCryptoManager>(testing::kGroupA, std::make_shared<SecKeyHelper>(), logger_)) {}

    // The JWK gets the tag as its key id, the same value the tests expect in the token's "kid".
    // The JWK generator is given no logger, so this step adds nothing to the entries the tests
    // count.
    VelkJWK makeKey(const std::string& tag, bool useBiometrics = false) {
        const auto publicKey = crypto_->generate(platform::kSecAttrKeyTypeECSECPrimeRandom, tag, false, useBiometrics,
                                                 false, std::nullopt);
        return VelkJWKGenerator(nullptr).generate(publicKey, tag);
    }

    // With no generator passed in, signing goes through the real ES256 one, which the
    // cancelled-user row below depends on. Each call makes a new builder over the same keys and
    // logger.
    VelkAuthenticationTokenBuilder builder(std::shared_ptr<VelkJWTGenerator> jwtGenerator = nullptr) {
        return VelkAuthenticationTokenBuilder(crypto_, logger_, kEnrollmentUpdateType, std::move(jwtGenerator));
    }

    // Filters by event name, so an error logged by another layer, such as "JWT string error", does
    // not change the count.
    std::vector<velk::logger::testing::RecordingLogger::Entry> generatingErrors() {
        std::vector<velk::logger::testing::RecordingLogger::Entry> found;
        for (const auto& entry : logger_->entries(VelkLoggerLogLevel::error)) {
            if (entry.eventName == "JWT generating error") found.push_back(entry);
        }
        return found;
    }

    quarnel::testsupport::TemporaryDirectory folder_;
    std::shared_ptr<VelkCryptoManager> crypto_;
};

TEST_F(AuthenticationTokenTest, SignsWithTheFirstProofOfPossessionKeyAndVerifiesInPyJWT) {
    // Both keys exist before any row runs. A token signed with the wrong one is therefore still
    // well formed, and only verification against the expected signer's JWK exposes it.
    const std::map<std::string, VelkJWK> keys = {{"push-pop", makeKey("push-pop")},
                                                 {"nonce-pop", makeKey("nonce-pop")}};
    struct Row {
        std::vector<std::optional<std::string>> tags;
        std::string url;
        std::string signer;
    };
    // The first two rows put the missing tag before and after the real one. The third has two
    // usable tags, where list order must decide. The URLs vary in trailing slash, port and path,
    // to show that none of these is normalized.
    const std::vector<Row> rows = {
        {{std::nullopt, "push-pop"}, "https://acme.example.com", "push-pop"},
        {{"push-pop", std::nullopt}, "https://acme.example.com/", "push-pop"},
        {{"nonce-pop", "push-pop"}, "https://acme.example.com:8443/tenant", "nonce-pop"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        FakeEnrollment enrollment;
        enrollment.tags = row.tags;
        enrollment.url = row.url;
        const std::string token = builder().buildAndSignBasedOnEnrollment(enrollment);

        const auto verified = testing::verifyWithPyJWT(folder_.path(), token, keys.at(row.signer), row.url);
        // Stops here on failure, because the output is parsed as JSON next and would then hold an
        // error text.
        ASSERT_EQ(verified.exitStatus, 0) << verified.output;
        const auto decoded = platform::json::parse(verified.output);
        const auto& header = decoded["header"];
        const auto& payload = decoded["payload"];
        EXPECT_EQ(header["alg"], "ES256");
        EXPECT_EQ(header["typ"], kEnrollmentUpdateType);
        EXPECT_EQ(header["kid"], row.signer);
        EXPECT_EQ(payload["kid"], row.signer);
        EXPECT_EQ(payload["iss"], "enr-1");
        EXPECT_EQ(payload["aud"], row.url) << "the URL exactly as stored";
        EXPECT_EQ(payload["sub"], "user-1");
        // Together with the next check this fixes the window around the issue time: for iat 1000,
        // nbf is 700 and exp is 1300. The earlier nbf tolerates a verifier whose clock runs up to
        // five minutes behind.
        EXPECT_EQ(payload["exp"].get<std::int64_t>() - payload["iat"].get<std::int64_t>(), 300);
        EXPECT_EQ(payload["iat"].get<std::int64_t>() - payload["nbf"].get<std::int64_t>(), 300);
    }

    // Another audience is refused, so the check above means something.
    FakeEnrollment enrollment;
    enrollment.tags = {"push-pop"};
    const std::string token = builder().buildAndSignBasedOnEnrollment(enrollment);
    EXPECT_NE(
        testing::verifyWithPyJWT(folder_.path(), token, keys.at("push-pop"), "https://other.example.com").exitStatus,
        0);
    EXPECT_NE(token, builder().buildAndSignBasedOnEnrollment(enrollment)) << "each token has its own jti";
    EXPECT_TRUE(generatingErrors().empty());
}

TEST_F(AuthenticationTokenTest, EnrollmentWithoutProofOfPossessionKeyFails) {
    // An empty list and a list of only missing tags must end in the same error.
    for (const auto& tags : std::vector<std::vector<std::optional<std::string>>>{{}, {std::nullopt, std::nullopt}}) {
        FakeEnrollment enrollment;
        enrollment.tags = tags;
        logger_->clear();
        try {
            builder().buildAndSignBasedOnEnrollment(enrollment);
            ADD_FAILURE() << "a token without a key";
        } catch (const DeviceAuthenticatorError& error) {
            EXPECT_EQ(error.kind(), DeviceAuthenticatorError::Kind::internalError);
            EXPECT_EQ(error.message(), "Proof of possession key tag is not found");
        }
        const auto errors = generatingErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors.front().message, "internalError(\"Proof of possession key tag is not found\")");
    }
}

TEST_F(AuthenticationTokenTest, SigningFailuresBecomeSecurityErrors) {
    // Created with biometrics on, so signing with it asks for user presence and can be cancelled
    // by a queued outcome.
    makeKey("pop", true);
    struct Row {
        std::string name;
        std::string tag;
        std::shared_ptr<VelkJWTGenerator> jwtGenerator;
        std::function<void()> prepare;
        SecurityError::Kind kind;
        std::string logged;  // the "JWT generating error" message
        bool signerLogged;   // "JWT string error" from the ES256 generator first
    };
    const std::vector<Row> rows = {
        {"no key under the tag", "missing", nullptr, [] {}, SecurityError::Kind::jwtError,
         "jwtError(\"Failed to read private key\")", false},
        {"the user cancels", "pop", nullptr, [this] { presence_->enqueueOutcome(platform::LAErrorUserCancel); },
         SecurityError::Kind::localAuthenticationCancelled, "localAuthenticationCancelled(", true},
        {"the signature is malformed", "pop",
         std::make_shared<FailingJWTGenerator>(logger_, [] { throw ASN1DERParsingError::incorrectTLVLength(); }), [] {},
         SecurityError::Kind::jwtError, "jwtError(\"Failed to sign jwt\")", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Runs before the log is cleared and before signing, so the queued cancellation is waiting
        // when the key is used.
        row.prepare();
        logger_->clear();
        FakeEnrollment enrollment;
        try {
            // Passes the tag directly instead of letting the builder choose one from the
            // enrollment, which is how a row can name a key that was never created.
            builder(row.jwtGenerator).generateJWT(row.tag, enrollment);
            ADD_FAILURE() << "no error";
        } catch (const SecurityError& error) {
            EXPECT_EQ(error.kind(), row.kind);
        }
        const auto errors = logger_->entries(VelkLoggerLogLevel::error);
        // A cancelled signature is logged twice, first by the signer and then by the builder. The
        // other rows never reach the real signer's failure path, so they leave one entry. The
        // assertion also protects front() and back() below.
        ASSERT_EQ(errors.size(), row.signerLogged ? 2u : 1u);
        if (row.signerLogged) {
            EXPECT_EQ(errors.front().eventName, "JWT string error");
        }
        EXPECT_EQ(errors.back().eventName, "JWT generating error");
        // Only the start is compared, because the cancellation text continues with details of the
        // underlying error.
        EXPECT_THAT(*errors.back().message, ::testing::StartsWith(row.logged));
    }
}

}  // namespace
}  // namespace velk::sdk
