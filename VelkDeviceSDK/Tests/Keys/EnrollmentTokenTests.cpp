/*
 * Builds tokens from stored enrollments and has PyJWT verify them in a separate process. The
 * fixture generates EC keys in the in-memory keychain under fixed tags, factor records refer to
 * those tags, and an enrollment carries the factors in a chosen order. The builder gets that
 * enrollment and the same crypto manager, and the token it returns is checked against the JWK of
 * the expected signer. The keys have to exist before a token is built, because the
 * proof-of-possession factors here hold tags and not key material.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/Json.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkAuthenticationTokenBuilder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWKGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"
#include "VelkDeviceSDK/Sources/VelkFactorTOTP.h"
#include "VelkDeviceSDK/Tests/Keys/KeysTestSupport.h"

namespace velk::sdk {
namespace {

// The token builder signs for a stored enrollment as it comes: its identifier, its org's URL exactly as
// stored, its user, and the first method in list order that holds a proof-of-possession key.
class EnrollmentTokenTest : public testing::KeychainTest {
protected:
    EnrollmentTokenTest()
        : crypto_(std::make_shared<VelkCryptoManager>(testing::kGroupA, std::make_shared<SecKeyHelper>(), logger_)) {}

    VelkJWK makeKey(const std::string& tag) {
        // The private half stays in the keychain under the tag, and the returned public half
        // becomes the JWK. The tag is also passed as the key's identifier, which lets the test
        // compare the token's "kid" with a tag.
        const auto publicKey =
            crypto_->generate(platform::kSecAttrKeyTypeECSECPrimeRandom, tag, false, false, false, std::nullopt);
        return VelkJWKGenerator(nullptr).generate(publicKey, tag);
    }

    // A TOTP factor rests on a shared secret and has no proof-of-possession key, so it stands for
    // the method the builder must step over.
    std::shared_ptr<VelkFactor> totpFactor() {
        const std::string secret = "12345678901234567890";
        auto record =
            std::make_shared<VelkFactorMetadataTOTP>("totp-1", 6, 30, VelkTOTPAlgorithmType::hmacSha1,
                                                     platform::Bytes(secret.begin(), secret.end()), "totp-key");
        return VelkFactorTOTP::make(record, crypto_, nullptr, logger_, false);
    }

    std::shared_ptr<AuthenticatorEnrollment> enrollment(const std::string& orgUrl,
                                                        AuthenticatorEnrollment::Factors factors) {
        // The parsed URL is dereferenced at once, so orgUrl must be one that Url::parse accepts.
        return std::make_shared<AuthenticatorEnrollment>(
            Organization{"org-1", *platform::Url::parse(orgUrl)}, User{"user-1", std::string("user@example.com")},
            "enr-1", "device-1", std::nullopt, platform::Date(0), std::move(factors), crypto_, nullptr, nullptr,
            nullptr, logger_);
    }

    quarnel::testsupport::TemporaryDirectory folder_;
    std::shared_ptr<VelkCryptoManager> crypto_;
};

TEST_F(EnrollmentTokenTest, SignsForAStoredEnrollmentWithItsFirstProofOfPossessionKey) {
    // Keyed by tag, so a row's signer picks the JWK to verify with and is also the "kid" to
    // expect.
    const std::map<std::string, VelkJWK> keys = {{"nonce-pop", makeKey("nonce-pop")},
                                                 {"push-pop", makeKey("push-pop")}};
    const auto signedNonce = std::make_shared<VelkFactorSignedNonce>(
        std::make_shared<VelkFactorMetadataSignedNonce>("nonce-1", "nonce-pop", std::nullopt), crypto_, nullptr,
        logger_);
    // The record also names "push-uv", but no key is generated under that tag. A token can verify
    // here just with "push-pop".
    const auto push = std::make_shared<VelkFactorPush>(
        std::make_shared<VelkFactorMetadataPush>("push-1", "push-pop", "push-uv", std::nullopt, std::nullopt), crypto_,
        nullptr, logger_);
    ASSERT_TRUE(totpFactor());

    struct Row {
        std::string orgUrl;
        AuthenticatorEnrollment::Factors factors;
        std::string signer;
    };
    // The first URL ends in a slash and the second has a port and a path, so a builder that tidied
    // the URL would fail the audience check. In the first row the TOTP factor is skipped and push
    // comes before the signed nonce, giving "push-pop"; the second row swaps the two and gives
    // "nonce-pop".
    const std::vector<Row> rows = {
        // A method without a key is passed over; then list order decides.
        {"https://acme.example.com/", {totpFactor(), push, signedNonce}, "push-pop"},
        {"https://acme.example.com:8443/tenant", {signedNonce, push}, "nonce-pop"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.orgUrl);
        const auto stored = enrollment(row.orgUrl, row.factors);
        const std::string token = VelkAuthenticationTokenBuilder(crypto_, logger_, "velk-enrollmentupdate+jwt")
                                      .buildAndSignBasedOnEnrollment(*stored);

        const auto verified = testing::verifyWithPyJWT(folder_.path(), token, keys.at(row.signer), row.orgUrl);
        // Stops the test here, because the output is JSON just on success; on failure it holds the
        // script's error text, which is printed instead.
        ASSERT_EQ(verified.exitStatus, 0) << verified.output;
        const auto decoded = platform::json::parse(verified.output);
        EXPECT_EQ(decoded["header"]["kid"], row.signer);
        EXPECT_EQ(decoded["payload"]["iss"], "enr-1");
        EXPECT_EQ(decoded["payload"]["aud"], row.orgUrl) << "the org's URL exactly as stored";
        EXPECT_EQ(decoded["payload"]["sub"], "user-1");
    }

    // An enrollment left with methods without keys has nothing to sign with.
    EXPECT_THROW(VelkAuthenticationTokenBuilder(crypto_, logger_, "velk-enrollmentupdate+jwt")
                     .buildAndSignBasedOnEnrollment(*enrollment("https://acme.example.com", {totpFactor()})),
                 DeviceAuthenticatorError);
}

}  // namespace
}  // namespace velk::sdk
