/*
 * Tests how VelkBindJWT reads, refuses and validates challenge tokens, and how KeyStore keeps data
 * in a named suite. A signed token goes through the VelkBindJWT constructor, which parses it and
 * throws on a wrong type or an unusable required claim; validate() then checks signature and times
 * with the keys found at the issuer it is given. The peer that signs tokens and publishes keys is
 * shared by the suite, while the logger, clock and home belong to a single test. A checked token
 * can pass only after serveIssuer() has published the key that signed it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "Platform/UserDefaults.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/KeyStore.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Tests/Challenge/ChallengeTestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk {
namespace {

using namespace testing;
using velk::jwt::testing::JwksPeer;
using velk::logger::VelkLoggerLogLevel;
using StringMap = VelkBindJWT::StringMap;

// One discovery-and-key-set peer for the suite: the org's keys are made by the peer (python3-cryptography) and
// its tokens signed by PyJWT.
class ChallengeTokenTest : public ::testing::Test {
protected:
    // GoogleTest runs this once, before the first test, so the peer is started and the org's key
    // made a single time. The id "org-key-1" must stay equal to the "kid" that sign() writes, or
    // validation finds no matching key.
    static void SetUpTestSuite() {
        peer_ = new JwksPeer();
        orgKey_ = peer_->makeKey("org", "org-key-1");
    }
    // Runs once after the last test. The peer is held by a raw pointer, so it ends here and not at
    // some point during static destruction.
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }

    // Signed with the org's key; the header holds "kid" and the given members.
    static std::string sign(const Json& claims, const Json& headers = {{"typ", kDeviceBind}},
                            const std::string& algorithm = "RS256") {
        // The parameter is const, so the id goes into a copy. It replaces a "kid" the caller
        // passed, which is why a test that needs another id calls peer_->sign() itself.
        Json withKid = headers;
        withKid["kid"] = "org-key-1";
        return peer_->sign("org", claims, withKid, algorithm);
    }

    // Builds the token object on the fixture's logger and clock, so a test can look for the logged
    // lines and count times from kNow. The leeway is in seconds. Refusals come out as exceptions
    // from the constructor.
    VelkBindJWT challenge(const std::string& token, bool validatePayload = true, std::int64_t leeway = 60,
                          const std::string& type = kDeviceBind) {
        return VelkBindJWT(token, kAccessGroup, validatePayload, {}, type, leeway, logger_, clock_);
    }

    // GoogleTest builds a new fixture object per test, so each test gets its own home. Suite files
    // are written below its configHome(), which keeps cached keys of one test apart from those of
    // the next.
    quarnel::testsupport::PrivateXdgHome home_;
    std::shared_ptr<velk::logger::testing::RecordingLogger> logger_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    // Stands at kNow, the same moment the claims are counted from, so expiry results do not depend
    // on when the tests run.
    std::shared_ptr<quarnel::testsupport::ManualClock> clock_ = clockAtNow();

    static inline JwksPeer* peer_ = nullptr;
    // What makeKey() returned for the org; handing it to serveIssuer() publishes the key that
    // sign() signs with.
    static inline Json orgKey_;
};

TEST_F(ChallengeTokenTest, ReadsEveryClaimWithItsConversions) {
    Json claims = challengeClaims();
    claims["iat"] = static_cast<double>(kNow - 10);  // a number with an integer value, written as 1.772e9
    claims["signals"] = {"displayName", "model"};
    // The middle entry has no "name". It still counts in the list of three, but integrationNames()
    // skips it and gives just "edr-a" and "edr-b".
    claims["integrations"] = {{{"name", "edr-a"}, {"version", "1"}}, {{"vendor", "no name"}}, {{"name", "edr-b"}}};
    claims["signalProviders"] = {{{"name", "provider"}, {"count", 2}}};  // not all texts: the whole claim goes
    // Unlike signalProviders above, a list of mixed types is kept whole here: a text, a number and
    // an object give a size of 3.
    claims["mdmAttestationIssuers"] = {"CN=MDM", 7, {{"issuer", "x"}}};
    // "fingerprint" is not a known key type and is dropped alone; the two known ones stay, in
    // their order.
    claims["keyTypes"] = {"userVerification", "fingerprint", "proofOfPossession"};
    claims["method"] = "signed_nonce";
    claims["appInstanceName"] = "Acme Portal";
    claims["loginHint"] = "ada@acme.example.com";
    claims["userId"] = "00u1ada";
    // This value is matched in capitals, while "none" on the next line is a text that is not
    // recognised. It therefore reads as unknown, not as an absent value.
    claims["userVerification"] = "PREFERRED";
    claims["userMediation"] = "none";
    claims["authenticatorEnrollmentId"] = "pfd1";
    claims["requestReferrer"] = "https://portal.acme.example.com";

    // The same claims are signed with three RSA hashes, so the results must not depend on the
    // algorithm in the header.
    for (const std::string algorithm : {"RS256", "RS384", "RS512"}) {
        SCOPED_TRACE(algorithm);
        const std::string token = sign(claims, {{"typ", kDeviceBind}}, algorithm);
        const auto bound = challenge(token);
        EXPECT_EQ(bound.rawChallenge(), token);
        EXPECT_EQ(bound.orgId(), "00o1acme");
        EXPECT_EQ(bound.nonce(), "n-0ZsMsT");
        EXPECT_EQ(bound.verificationURL().string(), "https://acme.example.com/idp/authenticators/challenge");
        EXPECT_EQ(bound.iss(), "https://acme.example.com");
        EXPECT_EQ(bound.aud(), "https://acme.example.com/oauth2/v1/device");
        EXPECT_EQ(bound.iat(), kNow - 10);
        // exp is not set in this test: kNow + 290 comes from challengeClaims(), which with the iat
        // above makes a lifetime of 300 seconds.
        EXPECT_EQ(bound.exp(), kNow + 290);
        EXPECT_EQ(bound.transactionId(), "ftx-42");
        EXPECT_EQ(bound.signals(), (std::vector<std::string>{"displayName", "model"}));
        EXPECT_EQ(bound.requestedSignalIntegrations().size(), 3u);
        EXPECT_EQ(VelkBindJWT::integrationNames(bound.requestedSignalIntegrations()),
                  (std::vector<std::string>{"edr-a", "edr-b"}));
        EXPECT_TRUE(bound.requestedSignalProviders().empty());
        EXPECT_EQ(bound.mdmAttestationIssuers().size(), 3u);
        EXPECT_EQ(bound.keyTypes(), (std::vector<VelkBindJWT::KeyType>{VelkBindJWT::KeyType::userVerification,
                                                                       VelkBindJWT::KeyType::proofOfPossession}));
        EXPECT_EQ(bound.methodType(), VelkBindJWT::MethodType::signedNonce);
        EXPECT_EQ(bound.appInstanceName(), "Acme Portal");
        EXPECT_EQ(bound.loginHint(), "ada@acme.example.com");
        EXPECT_EQ(bound.userId(), "00u1ada");
        EXPECT_EQ(bound.userVerification(), UserVerificationChallengeRequirement::preferred);
        EXPECT_EQ(bound.userMediation(), _UserMediationType::unknown) << "letter case counts";
        EXPECT_EQ(bound.authenticatorEnrollmentId(), "pfd1");
        EXPECT_EQ(bound.requestReferrer(), "https://portal.acme.example.com");
    }
}

TEST_F(ChallengeTokenTest, OptionalClaimsFallBackToTheirDefaults) {
    struct Case {
        const char* label;
        Json extra;
        VelkBindJWT::MethodType method;
        // No value means the claim was absent or not a text; unknown means a text was given but
        // not recognised. The rows keep the two apart.
        std::optional<UserVerificationChallengeRequirement> userVerification;
    };
    const Case cases[] = {
        {"none given", Json::object(), VelkBindJWT::MethodType::unknown, std::nullopt},
        {"method in capitals", {{"method", "SIGNED_NONCE"}}, VelkBindJWT::MethodType::unknown, std::nullopt},
        {"push", {{"method", "push"}}, VelkBindJWT::MethodType::push, std::nullopt},
        {"unknown verification text",
         {{"userVerification", "ALWAYS"}},
         VelkBindJWT::MethodType::unknown,
         UserVerificationChallengeRequirement::unknown},
        {"verification not a text", {{"userVerification", true}}, VelkBindJWT::MethodType::unknown, std::nullopt},
        {"nulls", {{"method", nullptr}, {"signals", nullptr}}, VelkBindJWT::MethodType::unknown, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json claims = challengeClaims();
        // Adds the row's members or overwrites those of the same name. A null stays in the token
        // as a null member, so the "nulls" row tests a claim that is present without a value, not
        // a missing one.
        claims.update(c.extra);
        const auto bound = challenge(sign(claims));
        EXPECT_EQ(bound.methodType(), c.method);
        EXPECT_EQ(bound.userVerification(), c.userVerification);
        // These four checks fit each row because no row gives a usable value for them. The null
        // "signals" must read as an empty list and not throw.
        EXPECT_TRUE(bound.signals().empty());
        EXPECT_TRUE(bound.keyTypes().empty());
        EXPECT_FALSE(bound.userMediation());
        EXPECT_FALSE(bound.loginHint());
    }
}

TEST_F(ChallengeTokenTest, RefusesTokensWithoutTheRequiredClaimsOrTheRightType) {
    struct Case {
        const char* label;
        Json headers;
        // Edits a fresh set of claims before signing, so a change made for one row cannot reach
        // the next.
        std::function<void(Json&)> change;
        std::string expectedType;
        // Empty when construction must succeed; otherwise the exact error text.
        std::string message;
    };
    const auto keep = [](Json&) {};
    // A claim of the wrong type gets the same message as a missing one: aud as an array, iat as a
    // text, or exp at kNow + 0.5. The fraction is what matters there, since a floating-point
    // number with an integer value is accepted. An empty or malformed verificationUri is present
    // as a text, so it gets the "is invalid" message instead.
    const Case cases[] = {
        // PyJWT writes "typ" "JWT" unless told to leave it out.
        {"no typ", {{"typ", nullptr}}, keep, kDeviceBind, ""},
        {"typ in capitals", {{"typ", "VELK-DEVICEBIND+JWT"}}, keep, kDeviceBind, ""},
        {"push token for a device challenge", {{"typ", kPushBind}}, keep, kDeviceBind, "Invalid JWT structure"},
        {"push token for a push challenge", {{"typ", kPushBind}}, keep, kPushBind, ""},
        {"no orgId and no nonce",
         {{"typ", kDeviceBind}},
         [](Json& c) {
             // Both claims are removed but the message names only orgId, which pins the order:
             // orgId is checked before nonce, and the first failure ends the parsing.
             c.erase("orgId");
             c.erase("nonce");
         },
         kDeviceBind,
         "orgId claim isn't present in JWT payload"},
        {"aud as array",
         {{"typ", kDeviceBind}},
         [](Json& c) { c["aud"] = {"https://acme.example.com"}; },
         kDeviceBind,
         "aud claim isn't present in JWT payload"},
        {"iat as text",
         {{"typ", kDeviceBind}},
         [](Json& c) { c["iat"] = std::to_string(kNow); },
         kDeviceBind,
         "iat claim isn't present in JWT payload"},
        {"exp with a fraction",
         {{"typ", kDeviceBind}},
         [](Json& c) { c["exp"] = kNow + 0.5; },
         kDeviceBind,
         "exp claim isn't present in JWT payload"},
        {"null transactionId",
         {{"typ", kDeviceBind}},
         [](Json& c) { c["transactionId"] = nullptr; },
         kDeviceBind,
         "transactionId claim isn't present in JWT payload"},
        {"empty verificationUri",
         {{"typ", kDeviceBind}},
         [](Json& c) { c["verificationUri"] = ""; },
         kDeviceBind,
         "verificationUri claim is invalid in JWT payload"},
        {"verificationUri not a URL",
         {{"typ", kDeviceBind}},
         [](Json& c) { c["verificationUri"] = "https://acme example.com/x"; },
         kDeviceBind,
         "verificationUri claim is invalid in JWT payload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json claims = challengeClaims();
        c.change(claims);
        const std::string token = sign(claims, c.headers);
        if (c.message.empty()) {
            EXPECT_NO_THROW(challenge(token, true, 60, c.expectedType));
        } else {
            // The constructor itself throws, so the construction has to sit inside the lambda that
            // jwtErrorOf() runs.
            EXPECT_EQ(jwtErrorOf([&] { challenge(token, true, 60, c.expectedType); }), c.message);
        }
    }
    // This text has the three dot-separated parts of a compact JWT, so it is the content of the
    // parts that fails, not their number.
    EXPECT_EQ(jwtErrorOf([&] { challenge("not.a.token"); }), "Invalid JWT structure");
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::error, "VelkBindJWT", "Failed to decode JWT - "));
    // The logger has collected entries since the test began, so this line comes from the "no orgId
    // and no nonce" row in the loop.
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::error, "Bind JWT error", "Error: jwtError(\"orgId claim isn"));
}

TEST_F(ChallengeTokenTest, ValidatesAgainstTheOrgsPublishedKeysWithTheLeeway) {
    const std::string issuer = peer_->serveIssuer("leeway", {orgKey_});
    Json claims = challengeClaims(issuer);
    // Issued 350 and expired 50 seconds ago. With a leeway of 60 the token holds until kNow + 10
    // and passes; with 30 it ended at kNow - 20 and is expired.
    claims["iat"] = kNow - 350;
    claims["exp"] = kNow - 50;
    const std::string token = sign(claims);

    EXPECT_NO_THROW(challenge(token, true, 60).validate(issuer));
    EXPECT_EQ(jwtErrorOf([&] { challenge(token, true, 30).validate(issuer); }),
              velk::jwt::VelkJWTVerificationError::expiredJWT().description());
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::error, "VelkBindJWT", "Error: jwtError(\"The JWT expired"));

    // The token's own issuer is not compared with the trusted one: it only locates the keys.
    Json otherIssuer = challengeClaims("https://someone-else.example.com");
    // The keys are fetched from the issuer passed to validate(), where orgKey_ is published, so
    // the signature holds although "iss" names another host.
    EXPECT_NO_THROW(challenge(sign(otherIssuer)).validate(issuer));
    // Neither are the audience and the nonce.
    Json noAudienceCheck = challengeClaims(issuer);
    noAudienceCheck["aud"] = "https://unrelated.example.com";
    EXPECT_NO_THROW(challenge(sign(noAudienceCheck)).validate(issuer));

    Json future = challengeClaims(issuer);
    // 100 seconds ahead is more than the leeway of 60. The exp from challengeClaims() is still
    // later, at kNow + 290, so iat is the sole reason for the refusal.
    future["iat"] = kNow + 100;
    EXPECT_EQ(jwtErrorOf([&] { challenge(sign(future)).validate(issuer); }),
              velk::jwt::VelkJWTVerificationError::issuedInFuture().description());
}

TEST_F(ChallengeTokenTest, SkippedValidationAcceptsAnExpiredForgedToken) {
    Json claims = challengeClaims("https://nowhere.invalid");
    claims["exp"] = kNow - 3600;
    // compactToken() gets no key, so the signature cannot hold, and the token expired an hour ago.
    // Names under ".invalid" never resolve, so no keys could be fetched either. With
    // validatePayload false, validate() must return without needing any of this.
    const std::string forged = velk::jwt::testing::compactToken({{"alg", "RS256"}, {"typ", kDeviceBind}}, claims);
    EXPECT_NO_THROW(challenge(forged, false).validate("https://nowhere.invalid"));

    // Checked, a forged token fails; an org without a discovery document reads as a failed verification.
    const std::string current = velk::jwt::testing::compactToken({{"alg", "RS256"}, {"typ", kDeviceBind}, {"kid", "k"}},
                                                                 challengeClaims("https://nowhere.invalid"));
    // The peer is running but serves no issuer at this path. The failed lookup must surface as the
    // general message, not as a signature error or as an exception of another type.
    EXPECT_EQ(jwtErrorOf([&] { challenge(current, true).validate(peer_->base() + "/nothing-here"); }),
              "JWT verification failed");
}

TEST_F(ChallengeTokenTest, AKeyCachedForOneOrgNeverValidatesAnotherOrgsToken) {
    // Both orgs use the id "shared-kid" for different keys. A cache that looked keys up by id
    // alone would mix them up.
    const Json keyB = peer_->makeKey("org-b", "shared-kid");
    // Org A publishes its own key under the id; org B publishes another key under the same id.
    const Json keyA = peer_->makeKey("org-a", "shared-kid");
    const std::string issuerA = peer_->serveIssuer("org-a", {keyA});
    const std::string issuerB = peer_->serveIssuer("org-b", {keyB});

    // Takes the signing key and the claimed issuer separately, so a token can be signed by one org
    // and name the other. It goes to the peer directly because the fixture's sign() would replace
    // the shared id.
    const auto tokenOf = [&](const std::string& key, const std::string& issuer) {
        return peer_->sign(key, challengeClaims(issuer), {{"typ", kDeviceBind}, {"kid", "shared-kid"}});
    };
    // This first validation fetches A's key and fills the cache that the following checks depend
    // on.
    EXPECT_NO_THROW(challenge(tokenOf("org-a", issuerA)).validate(issuerA));
    const auto cached = platform::UserDefaults::suite(kAccessGroup)->dictionaryRepresentation();
    EXPECT_TRUE(std::any_of(cached.begin(), cached.end(), [](const auto& entry) {
        return entry.first.starts_with("com.velk.jwt.");
    })) << "the key is cached in the access group's suite";

    // A's token presented as B's: B's own key is fetched and the signature does not hold.
    EXPECT_EQ(jwtErrorOf([&] { challenge(tokenOf("org-a", issuerB)).validate(issuerB); }),
              velk::jwt::VelkJWTVerificationError::invalidSignature().description());
    // B's own token passes, and then A's passes again: fetching B's key under the same id has not
    // displaced the one held for A.
    EXPECT_NO_THROW(challenge(tokenOf("org-b", issuerB)).validate(issuerB));
    EXPECT_NO_THROW(challenge(tokenOf("org-a", issuerA)).validate(issuerA));
}

TEST_F(ChallengeTokenTest, KeyStoreKeepsDataInTheNamedSuite) {
    KeyStore store(kAccessGroup, logger_);
    // Caught by hand and not with EXPECT_THROW, because the kind of the error and the storage
    // error inside it are checked too.
    try {
        (void)store.data("com.velk.jwt.never-saved");
        ADD_FAILURE() << "a miss must throw";
    } catch (const DeviceAuthenticatorError& error) {
        // Has to be an ASSERT: the next line dereferences storageErrorValue(), so the test must
        // stop here if the error is of another kind.
        ASSERT_EQ(error.kind(), DeviceAuthenticatorError::Kind::storageError);
        EXPECT_EQ(error.storageErrorValue()->kind(), StorageError::Kind::itemNotFound);
    }
    // A miss is logged at info level, not as an error.
    EXPECT_TRUE(
        logger_->contains(VelkLoggerLogLevel::info, "KeyStore", "Can't find key with id: com.velk.jwt.never-saved"));

    const platform::Bytes key = platform::bytesFromString("pkcs1 bytes");
    store.save(key, "com.velk.jwt.k");
    EXPECT_EQ(KeyStore(kAccessGroup, logger_).data("com.velk.jwt.k"), key) << "another object reads it back";
    // The suite's name plus ".plist" is the file name, so the data is on disk and not just in the
    // memory of this process.
    EXPECT_TRUE(std::filesystem::exists(home_.configHome() / "quarnel" / (std::string(kAccessGroup) + ".plist")));
    // After the delete, reading the id must throw again, just as for an id that was never saved.
    store.deleteWith("com.velk.jwt.k");
    EXPECT_THROW((void)store.data("com.velk.jwt.k"), DeviceAuthenticatorError);

    try {
        // The name steps out of the folder with "..". The constructor itself must throw, so a bad
        // suite name shows up at once and not at the first read or save.
        KeyStore unusable(std::string("../outside"), logger_);
        ADD_FAILURE() << "an unusable suite name must throw";
    } catch (const DeviceAuthenticatorError& error) {
        ASSERT_EQ(error.kind(), DeviceAuthenticatorError::Kind::storageError);
        // A suite that cannot be opened has its own kind, so a caller can tell it from the
        // itemNotFound of a simple miss.
        EXPECT_EQ(error.storageErrorValue()->kind(), StorageError::Kind::missingAppGroupEntitlement);
    }
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::error, "Create storage failed",
                                  "Failed to create UserDefaults storage - "));
}

}  // namespace
}  // namespace velk::sdk
