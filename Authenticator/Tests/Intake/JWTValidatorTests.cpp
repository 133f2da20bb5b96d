/*
 * Checks JWTValidator against an organization served by a local fake: which options it fixes,
 * which challenges it accepts, and how the org's signing key is cached through
 * OrgKeyStorageManager. The fixture shares one fake org among its tests but gives each test a
 * private home and an in-memory keychain, so a key cached by one test cannot satisfy another.
 * Tokens are minted by the fake org from claims whose times are relative to now, then handed to a
 * validator built the way one validation would build it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Authenticator/Manager/JWTValidator.h"
#include "Authenticator/Manager/OrgKeyStorageManager.h"
#include "Authenticator/Tests/Support/ApplicationStores.h"
#include "Authenticator/Tests/Support/FakeOrgDocuments.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/AppMetadata.h"
#include "Platform/Date.h"
#include "Platform/Keychain.h"
#include "Platform/KeychainStore.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"
#include "VelkJWT/RequestsAPI.h"
#include "VelkJWT/VelkJWTVerificationError.h"

namespace quarnel {
namespace {

using quarnel::testing::FakeOrgDocuments;
using velk::jwt::VelkJWTVerificationError;

// This group names both the folder and the plist inside it in suiteFile, and is also one of the
// two groups the fixture's keychain is made with.
constexpr const char* kAppGroup = "K4R8T2M6QZ.group.velk.macquarnel.shared";
constexpr const char* kKeychainGroup = "K4R8T2M6QZ.group.velk.quarnel.shared";

TEST(JWTValidatorOptionsTest, fixTheAudienceTimesAndLeewayAndCheckTheTypeOnlyWhenAsked) {
    const auto keyStore = std::make_shared<OrgKeyStorageManager>(testing::makeApplicationUserDefaults());
    const JWTValidator withoutType("https://org.example.test/", false, keyStore);
    const JWTValidator withType("https://org.example.test/", true, keyStore);
    // The whole dictionary is compared, so an option added to the validator fails the test just as
    // a changed one does.
    const platform::ValueDictionary expected{{"audience", platform::AppMetadata::publicClientIdentifier()},
                                             {"exp", true},
                                             {"iat", true},
                                             {"leeway", 180},
                                             {"issuer", "https://org.example.test/"}};
    EXPECT_EQ(withoutType.options, expected);
    auto typed = expected;
    // The type is the sole difference that the second constructor argument may make.
    typed["typ"] = "velk-devicebind+jwt";
    EXPECT_EQ(withType.options, typed);
    // Compares pointers: the validator must use the very store it was given, not another one over
    // the same defaults.
    EXPECT_EQ(withType.validator.keyStorageManager, keyStore);
    // The audience is the application's one public client: a short word, a dot and a lower-case UUID.
    EXPECT_TRUE(platform::AppMetadata::publicClientIdentifier().starts_with("quarnel."));
}

// A private home with the application group's suite, an in-memory keychain as the standard one, and the fake org.
class OrgKeyValidationTest : public ::testing::Test {
protected:
    // The org is a static shared by the tests of this fixture, so it is released here, with the
    // suite, rather than during static destruction.
    static void TearDownTestSuite() { org_.reset(); }

    void SetUp() override {
        // Has to come before the session is created, because a session can trust the org's
        // authority only if the org already exists.
        org_.get();
        // Sessions made now trust the fake org's authority.
        velk::jwt::RequestsAPI::setURLSession(platform::HttpSession::create());
    }
    // The session is set through a static function and would outlast the test, so it is taken back
    // here.
    void TearDown() override { velk::jwt::RequestsAPI::setURLSession(nullptr); }

    FakeOrgDocuments& org() { return org_.get(); }

    // A validator of the org's challenges with a key store of its own over the application group, as one made
    // for each validation would have.
    JWTValidator validatorForOrg() {
        // The true turns the type check on, which the "another type" case relies on.
        return JWTValidator(org().base(), true,
                            std::make_shared<OrgKeyStorageManager>(testing::makeApplicationUserDefaults()));
    }

    // Both offsets are seconds from now, cut to whole seconds. claims(-400, -200) is a token
    // issued 400 s ago that expired 200 s ago; the defaults give one issued now that lasts five
    // minutes.
    nlohmann::json claims(double issuedAtOffset = 0, double expiresInSeconds = 300) {
        const auto now = static_cast<std::int64_t>(platform::Date::now().timeIntervalSince1970());
        return {{"iss", org().base()},
                {"aud", platform::AppMetadata::publicClientIdentifier()},
                {"iat", now + static_cast<std::int64_t>(issuedAtOffset)},
                {"exp", now + static_cast<std::int64_t>(expiresInSeconds)},
                {"orgId", "00o-fake"},
                {"transactionId", "ftX1"}};
    }

    std::filesystem::path suiteFile() const {
        return home_.dataHome() / "quarnel" / kAppGroup / (std::string(kAppGroup) + ".plist");
    }

    static inline quarnel::testsupport::SuiteResource<FakeOrgDocuments> org_{
        [] { return std::make_unique<FakeOrgDocuments>(); }};
    // Googletest makes a new fixture object for each test, so the home and the keychain start
    // empty each time. The home is declared first and therefore outlives the keychain.
    quarnel::testsupport::PrivateXdgHome home_;
    platform::ScopedStandardKeychain keychain_{std::make_shared<platform::Keychain>(
        platform::makeInMemoryKeychainStore(), std::vector<std::string>{kKeychainGroup, kAppGroup})};
};

TEST_F(OrgKeyValidationTest, acceptsTheOrgsChallengeAndRefusesWhatTheOptionsRuleOut) {
    struct Case {
        std::string name;
        nlohmann::json claims;
        nlohmann::json headers;
        std::optional<VelkJWTVerificationError> expected;  // none: valid
    };
    // Replaces single claims of an otherwise good token, so that the changed claim is the one
    // reason for a refusal.
    const auto changed = [&](nlohmann::json changes) {
        nlohmann::json result = claims();
        result.update(changes);
        return result;
    };
    // The leeway is 180 s on either side: expired by 100 s passes and by 200 s fails, issued 100 s
    // ahead passes and 200 s ahead fails. The last row still has 300 s to its expiry, so nothing
    // but its issue time can refuse it.
    const std::vector<Case> cases = {
        {"a good token", claims(), nlohmann::json::object(), std::nullopt},
        {"expired within the leeway", claims(0, -100), nlohmann::json::object(), std::nullopt},
        {"issued ahead within the leeway", claims(100), nlohmann::json::object(), std::nullopt},
        {"another type", claims(), {{"typ", "JWT"}}, VelkJWTVerificationError::malformedJWT()},
        {"another audience", changed({{"aud", "quarnel.other-client"}}), nlohmann::json::object(),
         VelkJWTVerificationError::invalidAudience()},
        {"another issuer", changed({{"iss", "https://other.example.test"}}), nlohmann::json::object(),
         VelkJWTVerificationError::invalidIssuer()},
        {"expired past the leeway", claims(-400, -200), nlohmann::json::object(),
         VelkJWTVerificationError::expiredJWT()},
        {"issued ahead past the leeway", claims(200), nlohmann::json::object(),
         VelkJWTVerificationError::issuedInFuture()},
    };
    // The times were fixed when the table was built, while the validator looks at the clock here.
    // The tightest row is the one issued 200 s ahead: after 20 s of delay it would fall within the
    // 180 s leeway and be accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = org().mintChallenge(c.claims, c.headers);
        const JWTValidator validator = validatorForOrg();
        if (!c.expected) {
            EXPECT_TRUE(validator.isValid(token));
            continue;
        }
        try {
            (void)validator.isValid(token);
            // Reached when isValid returns at all, with true or false: a refusal has to be thrown.
            ADD_FAILURE() << "accepted";
        } catch (const VelkJWTVerificationError& error) {
            EXPECT_EQ(error, *c.expected) << error.description();
        }
    }
}

TEST_F(OrgKeyValidationTest, cachesTheOrgsKeyEncryptedInTheSuiteWhereAnotherStoreReadsIt) {
    const JWTValidator validator = validatorForOrg();
    // This validation is what puts the key into the suite; the rest of the test inspects what it
    // left there.
    ASSERT_TRUE(validator.isValid(org().mintChallenge(claims())));

    const std::string tag = validator.validator.keyTag(org().signingKey()["kid"]);
    const std::string modulus = org().signingKey()["n"];
    // A separate Python process opens the suite's file, so the check sees what is on disk and not
    // what a store in this process would decrypt. The modulus is passed along so that the script
    // can look for it in the clear.
    const auto inspected =
        quarnel::testsupport::runCommand({VELK_PYTHON, quarnel::testsupport::testDataPath("suite_entry.py").string(),
                                          suiteFile().string(), tag, modulus},
                                         quarnel::testsupport::ErrorOutput::merge);
    ASSERT_TRUE(inspected.succeeded()) << inspected.output;
    const auto entry = nlohmann::json::parse(inspected.output);
    EXPECT_TRUE(entry["present"]) << tag;
    EXPECT_TRUE(entry["isData"]);
    EXPECT_FALSE(entry["modulusInClear"]);

    // Another store made later (as the next validator makes one) reads the key in the clear.
    const platform::Bytes stored = OrgKeyStorageManager(testing::makeApplicationUserDefaults()).data(tag);
    // The claim carries the modulus as base64url text, while the stored key holds it as raw bytes,
    // so it is decoded before the search.
    const std::string modulusBytes = platform::stringFromBytes(*velk::jwt::Utils::base64URLDecode(modulus));
    EXPECT_NE(platform::stringFromBytes(stored).find(modulusBytes), std::string::npos);
}

TEST_F(OrgKeyValidationTest, aMissingKeyIsNotFoundAndDeletingItSucceeds) {
    OrgKeyStorageManager store(testing::makeApplicationUserDefaults());
    try {
        (void)store.data("com.velk.jwt.never-saved");
        ADD_FAILURE() << "a key that was never saved was read";
    } catch (const velk::sdk::StorageError& error) {
        EXPECT_EQ(error.kind(), velk::sdk::StorageError::Kind::itemNotFound) << error.description();
    }
    // Deleting a key that is absent is no error, so a caller need not ask first whether it exists.
    EXPECT_NO_THROW(store.deleteWith("com.velk.jwt.never-saved"));

    store.save(platform::bytesFromString("key bytes"), "com.velk.jwt.saved");
    // Read through a second store, which shows that save reached the shared defaults and not just
    // the first object.
    EXPECT_EQ(OrgKeyStorageManager(testing::makeApplicationUserDefaults()).data("com.velk.jwt.saved"), platform::bytesFromString("key bytes"));
    store.deleteWith("com.velk.jwt.saved");
    EXPECT_THROW((void)store.data("com.velk.jwt.saved"), velk::sdk::StorageError);
}

}  // namespace
}  // namespace quarnel
