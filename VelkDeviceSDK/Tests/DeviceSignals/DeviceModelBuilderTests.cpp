/*
 * Builds device profiles for enrolling, updating and verifying, and checks which members each one
 * carries and that the client instance key really backs the attestation. builder() makes a new
 * VelkDeviceModelBuilder per call, but they share crypto_, so a key created for one profile is
 * found again by its tag when a later update signs with it. The update tests therefore call
 * buildForCreateEnrollment first. The signed token goes to PyJWT, which checks it with the public
 * key from the create step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceSignalsTestSupport.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/VelkDeviceModelBuilder.h"
#include "VelkDeviceSDK/Tests/Keys/KeysTestSupport.h"

namespace velk::sdk::testing {
namespace {

constexpr const char* kOrgHost = "https://acme.example.com";
// Passed through as opaque text: the update test only checks that it comes back unchanged.
constexpr const char* kManagementHint = "eyJhbGciOiJSUzI1NiJ9.hint.sig";

class DeviceModelBuilderTest : public KeychainTest {
protected:
    // Without biometrics, the password probe's true gives passcode as the screen lock value.
    DeviceModelBuilderTest() {
        presence_->setCanEvaluate(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics,
                                  platform::LAErrorBiometryNotAvailable);
    }

    VelkDeviceModelBuilder builder(std::vector<std::string> requested = {},
                                   std::optional<DeviceSignals> custom = std::nullopt) {
        return VelkDeviceModelBuilder(kOrgHost, config_, std::move(requested), std::move(custom), crypto_, nullptr,
                                      nullptr, logger_, DeviceSignalSources{device_, probe_}, clock_);
    }

    // The client instance the org assigned after a first enrollment whose key went under `tag`.
    VelkDeviceEnrollment storedDevice(const std::string& tag) {
        // The tag is the link to the stored key: it must equal the one given to
        // buildForCreateEnrollment, or the update finds no key to sign with.
        return VelkDeviceEnrollment("guo5a7b9c", platform::Url::parse(kOrgHost), "00o1a2b3", "cli9z8y7", tag);
    }

    // Now, so that an independent verifier accepts the attestation, with the fraction the payload must drop.
    quarnel::testsupport::ManualClock clock_{
        platform::Date(std::floor(platform::Clock::system().now().timeIntervalSince1970()) + 0.75)};
    std::shared_ptr<ApplicationConfig> config_ =
        std::make_shared<ApplicationConfig>("Quarnel", "1.4.0", "K4R8T2M6QZ.group.velk.macquarnel.shared");
    std::shared_ptr<VelkCryptoManager> crypto_ =
        std::make_shared<VelkCryptoManager>("", std::make_shared<SecKeyHelper>(), logger_);
    std::shared_ptr<CountingDeviceInfo> device_ = std::make_shared<CountingDeviceInfo>();
    std::shared_ptr<FakePasswordProbe> probe_ = std::make_shared<FakePasswordProbe>(true);
};

TEST_F(DeviceModelBuilderTest, ANewEnrollmentCarriesTheDefaultSignalsAndAFreshClientInstanceKey) {
    const auto profile = builder().buildForCreateEnrollment("cik-tag-1");
    EXPECT_EQ(profile.platform, PlatformValue::macOS);
    EXPECT_EQ(profile.manufacturer, "LENOVO");
    EXPECT_EQ(profile.clientInstanceDeviceSdkVersion, "DeviceAuthenticator 0.0.1");
    EXPECT_EQ(profile.clientInstanceBundleId, "Quarnel");
    EXPECT_EQ(profile.clientInstanceVersion, "1.4.0");
    EXPECT_EQ(profile.screenLockType, ScreenLockValue::passcode);
    // Disk encryption is not among the default signals, and the zero count below shows that the
    // volumes are not even read.
    EXPECT_FALSE(profile.diskEncryptionType);
    EXPECT_EQ(device_->reads().count("mountedVolumes"), 0u);
    // These identifiers belong to a stored enrollment, and a first one has none yet.
    EXPECT_FALSE(profile.id);
    EXPECT_FALSE(profile.clientInstanceId);
    // Fatal on failure, since the key is dereferenced on the next line.
    ASSERT_TRUE(profile.clientInstanceKey);
    const auto& jwk = *profile.clientInstanceKey;
    EXPECT_EQ(jwk.at("velk:kpr"), _VelkCodableArbitaryType("SOFTWARE"));
    EXPECT_EQ(jwk.at("kid"), _VelkCodableArbitaryType("cik-tag-1"));
    EXPECT_EQ(jwk.at("crv"), _VelkCodableArbitaryType("P-256"));
    // The kid in the JWK is also the key's storage tag, so the private half must be retrievable
    // under it.
    EXPECT_TRUE(crypto_->get(CryptoKeyType::privateKey, "cik-tag-1", std::make_shared<platform::LAContext>()));
}

TEST_F(DeviceModelBuilderTest, AnUpdateProvesTheClientInstanceKeyToAnIndependentVerifier) {
    // Keeps the public key from enrollment. The verifier below checks the update's signature with
    // this one, not with anything taken from the update.
    const auto created = builder().buildForCreateEnrollment("cik-tag-2");
    ASSERT_TRUE(created.clientInstanceKey);

    auto custom = DeviceSignals("Ada's laptop");
    custom.deviceAttestation = _VelkCodableArbitaryType::Dictionary{{"managementHint", kManagementHint}};
    const auto profile = builder({}, custom).buildForUpdateEnrollment(storedDevice("cik-tag-2"));
    EXPECT_EQ(profile.id, "guo5a7b9c");
    EXPECT_EQ(profile.clientInstanceId, "cli9z8y7");
    // An update does not send the public key again; it proves possession of the private one
    // through the attestation.
    EXPECT_FALSE(profile.clientInstanceKey);
    ASSERT_TRUE(profile.deviceAttestation);
    // The application's attestation members and the SDK's token must end up in one object, neither
    // replacing the other.
    EXPECT_EQ(profile.deviceAttestation->at("managementHint"), _VelkCodableArbitaryType(kManagementHint));
    // Points into profile, so profile has to stay alive and unchanged while the token is in use.
    const auto* token = profile.deviceAttestation->at("clientInstanceKeyAttestation").ifString();
    ASSERT_TRUE(token);

    const quarnel::testsupport::TemporaryDirectory folder("velk-attestation");
    const auto verified = verifyWithPyJWT(folder.path(), *token, *created.clientInstanceKey, kOrgHost);
    ASSERT_TRUE(verified.succeeded()) << verified.output;
    const auto answer = platform::json::parse(verified.output);
    const auto& payload = answer.at("payload");
    EXPECT_EQ(payload.at("iss"), "cli9z8y7");
    EXPECT_EQ(payload.at("sub"), "guo5a7b9c");
    // clock_ stands at a whole second plus 0.75, so a time of 1000.75 must give an iat of 1000; a
    // fractional or rounded-up value fails.
    EXPECT_EQ(payload.at("iat").get<double>(), std::floor(clock_.now().timeIntervalSince1970()));
    // The token's validity runs for 600 seconds from nbf.
    EXPECT_EQ(payload.at("exp").get<std::int64_t>() - payload.at("nbf").get<std::int64_t>(), 600);
    EXPECT_EQ(answer.at("header").at("kid"), "cik-tag-2");
    EXPECT_EQ(answer.at("header").at("alg"), "ES256");
}

TEST_F(DeviceModelBuilderTest, AnUpdateWhoseClientInstanceKeyIsGoneStillBuilds) {
    ASSERT_TRUE(builder().buildForCreateEnrollment("cik-tag-3").clientInstanceKey);
    // Removes the key while the stored enrollment still names its tag, so the update finds nothing
    // to sign with.
    ASSERT_TRUE(crypto_->deleteKeyPair("cik-tag-3"));
    // Drops what the create and delete steps logged, so the single error counted below belongs to
    // the update.
    logger_->clear();
    const auto profile = builder().buildForUpdateEnrollment(storedDevice("cik-tag-3"));
    EXPECT_EQ(profile.id, "guo5a7b9c");
    // A failed token leaves an empty object rather than no member, and the JSON must show it as
    // {}.
    EXPECT_EQ(profile.deviceAttestation, DeviceSignalsModel::JSONObject{});
    EXPECT_NE(profile.toJson().dump().find(R"("deviceAttestation":{})"), std::string::npos);
    const auto errors = logger_->entries(logger::VelkLoggerLogLevel::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().message, "Failed to build client instance key JWT");
}

TEST_F(DeviceModelBuilderTest, AVerifyAnswerHoldsExactlyTheKnownRequestedSignalsAndTheIdentifiers) {
    struct Case {
        std::vector<std::string> requested;
        std::vector<std::string> keys;
    };
    // Unknown names such as batteryLevel are dropped, and matching is case-sensitive, so
    // ScreenLockType is dropped too. id and clientInstanceId are present even when nothing is
    // requested, and asking for clientInstanceId changes nothing.
    const std::vector<Case> cases = {
        {{"screenLockType", "diskEncryptionType", "batteryLevel"},
         {"id", "screenLockType", "diskEncryptionType", "clientInstanceId"}},
        {{}, {"id", "clientInstanceId"}},
        {{"clientInstanceId", "ScreenLockType"}, {"id", "clientInstanceId"}},
    };
    for (const auto& c : cases) {
        const auto profile = builder(c.requested).buildForVerifyTransaction("guo5a7b9c", "cli-passed-in");
        const auto json = profile.toJson();
        // A vector, not a set, so the order of members in the JSON is checked as well: id first,
        // then the signals, clientInstanceId last.
        std::vector<std::string> keys;
        for (const auto& [key, value] : json.items()) keys.push_back(key);
        EXPECT_EQ(keys, c.keys) << json.dump();
        // The value comes from the call's argument, as no stored enrollment is involved.
        EXPECT_EQ(profile.clientInstanceId, "cli-passed-in");
    }
}

}  // namespace
}  // namespace velk::sdk::testing
