/*
 * Tests the signed answer a device gives to a challenge: its header and payload, the response
 * context put into it, and the log line written while it is made. A challenge built from plain
 * claims is answered through respond() with a key from the test keychain, and verified() has PyJWT
 * check the result against the matching JWK. The expected values therefore come from an
 * independent reader and not from the code that wrote the token. The last test covers the text
 * form of the user's consent alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/Encoding.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkDeviceBindJWTPayload.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWKGenerator.h"
#include "VelkDeviceSDK/Tests/Challenge/ChallengeTestSupport.h"
#include "VelkDeviceSDK/Tests/Keys/KeysTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;
using velk::logger::VelkLoggerLogLevel;
using StringMap = VelkBindJWT::StringMap;

// Returns equal values on each call. The payload test relies on this, as it calls the function
// again to get what it expects, and the log test looks for the model and serial number given here.
DeviceSignalsModel deviceSignals() {
    DeviceSignalsModel signals(PlatformValue::macOS, "14.4.1", "Ada's laptop");
    signals.manufacturer = "Framework";
    signals.model = "MacBookPro18,1";
    signals.serialNumber = "C02XK1ZZJG5H";
    signals.udid = "4C4C4544-0042";
    signals.secureHardwarePresent = false;
    return signals;
}

// A challenge as the org sends it; the response tests never check its signature.
VelkBindJWT challengeOf(const Json& claims, const std::string& type,
                        const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger) {
    // No key is involved, so the token would fail validate(), which these tests do not call. No
    // clock is passed either, so tests that use this helper compare times with each other and not
    // with kNow.
    const std::string token = velk::jwt::testing::compactToken({{"alg", "RS256"}, {"typ", type}}, claims);
    return VelkBindJWT(token, kAccessGroup, true, {}, type, 60, logger);
}

class ResponseTokenTest : public KeychainTest {
protected:
    // Each initialiser needs the ones before it: the manager generates the pair under "pop-tag",
    // the private key is then fetched by that tag, and the JWK is made from the public key with
    // the tag as its id.
    ResponseTokenTest()
        : crypto_(std::make_shared<VelkCryptoManager>(kGroupA, std::make_shared<SecKeyHelper>(), logger_)),
          publicKey_(crypto_->generate(platform::kSecAttrKeyTypeECSECPrimeRandom, "pop-tag", false, false, false,
                                       std::nullopt)),
          privateKey_(*crypto_->get(CryptoKeyType::privateKey, "pop-tag", std::make_shared<platform::LAContext>())),
          jwk_(VelkJWKGenerator(logger_).generate(publicKey_, "pop-tag")) {}

    // The ids, key, tag and signals are fixed; a test varies just the challenge, the context and
    // the integrations. Each call signs a new token.
    std::string respond(const VelkBindJWT& challenge, const std::optional<StringMap>& context = std::nullopt,
                        const std::optional<std::vector<_IntegrationData>>& integrations = std::nullopt) {
        return challenge.generateDeviceChallengeResponseJWT(privateKey_, "enrollment-1", "00u1ada", "pfd1", "pop-tag",
                                                            deviceSignals(), context, integrations, std::nullopt,
                                                            VelkBindJWT::KeyType::proofOfPossession, {"none"});
    }

    // The token as PyJWT reads it after checking the signature with the device key's JWK (and "aud").
    Json verified(const std::string& token, const std::string& audience) {
        const auto result = verifyWithPyJWT(folder_.path(), token, jwk_, audience);
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        // The output is JSON only if the check succeeded. After a failure it holds the reason,
        // reported by the line above, and parsing that text would throw.
        return result.exitStatus == 0 ? Json::parse(result.output) : Json::object();
    }

    quarnel::testsupport::TemporaryDirectory folder_;
    // Members are initialised in the order they are declared, not in the order of the initialiser
    // list, so these four must stay in this order.
    std::shared_ptr<VelkCryptoManager> crypto_;
    platform::KeyRef publicKey_;
    platform::KeyRef privateKey_;
    VelkJWK jwk_;
};

TEST_F(ResponseTokenTest, PyJWTVerifiesTheAnswerAndReadsEveryMember) {
    const auto challenge = challengeOf(challengeClaims(), kDeviceBind, logger_);
    const std::string token = respond(challenge);
    const Json decoded = verified(token, "https://acme.example.com");
    // Compares the whole header, so an added member fails too. The "kid" is the key's tag, which
    // tells the org which key to check with.
    EXPECT_EQ(decoded["header"], (Json{{"alg", "ES256"}, {"typ", kDeviceBind}, {"kid", "pop-tag"}}));

    const Json& payload = decoded["payload"];
    // Collecting the names catches a member that was added as well as one that was lost.
    std::set<std::string> members;
    for (const auto& [key, value] : payload.items()) members.insert(key);
    EXPECT_EQ(members, (std::set<std::string>{"iss", "aud", "sub", "iat", "exp", "nbf", "jti", "tx", "amr",
                                              "deviceSignals", "nonce", "methodEnrollmentId", "keyType",
                                              "challengeResponseContext", "integrations", "signalProviders"}));
    EXPECT_EQ(payload["iss"], "enrollment-1");
    EXPECT_EQ(payload["aud"], "https://acme.example.com") << "the challenge's issuer";
    EXPECT_EQ(payload["sub"], "00u1ada");
    EXPECT_EQ(payload["tx"], "ftx-42");
    EXPECT_EQ(payload["nonce"], "n-0ZsMsT");
    EXPECT_EQ(payload["amr"], Json::array({"none"}));
    EXPECT_EQ(payload["methodEnrollmentId"], "pfd1");
    EXPECT_EQ(payload["keyType"], "proofOfPossession");
    // Dumping and parsing again turns the signals into the same JSON type as the payload, so
    // values are compared and not text layout.
    EXPECT_EQ(payload["deviceSignals"], Json::parse(deviceSignals().toJson().dump()));
    // Without a value these members are still written, as null; they are not left out.
    for (const char* absent : {"challengeResponseContext", "integrations", "signalProviders"}) {
        EXPECT_TRUE(payload[absent].is_null()) << absent;
    }
    // Reading a floating-point number as int64 would convert it silently, so the type is checked
    // first.
    ASSERT_TRUE(payload["iat"].is_number_integer());
    EXPECT_EQ(payload["exp"].get<std::int64_t>() - payload["iat"].get<std::int64_t>(), 300);
    // For an answer issued at T the token is valid from T - 300 to T + 300, which leaves room for
    // a device clock that runs ahead of the org's.
    EXPECT_EQ(payload["iat"].get<std::int64_t>() - payload["nbf"].get<std::int64_t>(), 300);
    EXPECT_THAT(payload["jti"].get<std::string>(),
                ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));

    // The same challenge is answered a second time, so a jti derived from the challenge alone
    // would be caught.
    const Json again = verified(respond(challenge), "https://acme.example.com");
    EXPECT_NE(again["payload"]["jti"], payload["jti"]) << "every answer has its own id";
}

TEST_F(ResponseTokenTest, TimesComeFromTheChallengesClock) {
    const std::string token =
        velk::jwt::testing::compactToken({{"alg", "RS256"}, {"typ", kDeviceBind}}, challengeClaims());
    // Built here and not with challengeOf(), because that helper passes no clock.
    const VelkBindJWT challenge(token, kAccessGroup, true, {}, kDeviceBind, 60, logger_, clockAtNow());
    const std::string answer = respond(challenge);
    const auto firstDot = answer.find('.');
    // Cuts out the middle part. In "aaa.bbbb.cc" the dots are at 3 and 8, so 8 - 3 - 1 = 4
    // characters are taken from index 4. Reading the payload directly keeps a verifier's own clock
    // out of a test with a fixed time.
    const auto payloadPart = answer.substr(firstDot + 1, answer.find('.', firstDot + 1) - firstDot - 1);
    const Json payload =
        Json::parse(platform::stringFromBytes(*platform::encoding::base64UrlDecodeStrict(payloadPart)));
    EXPECT_EQ(payload["iat"], kNow);
    EXPECT_EQ(payload["exp"], kNow + 300);
    EXPECT_EQ(payload["nbf"], kNow - 300);
}

TEST_F(ResponseTokenTest, AnswerToAPushTakesThePushType) {
    // The claims are those of a device challenge; only the type differs, so the answer's "typ"
    // must come from the challenge.
    const auto push = challengeOf(challengeClaims(), kPushBind, logger_);
    EXPECT_EQ(verified(respond(push), "https://acme.example.com")["header"]["typ"], kPushBind);
}

TEST_F(ResponseTokenTest, CarriesContextAndSignalRecords) {
    Json claims = challengeClaims();
    claims["challengeContext"] = {{"transactionType", "CIBA"}};
    const auto challenge = challengeOf(claims, kDeviceBind, logger_);
    // One record of each kind: the first must be written with configuration, signal and time, the
    // second with just a name and an error.
    const std::vector<_IntegrationData> records{
        _IntegrationData::signal({"edr-a", {"FILE", "JSON"}, "YWJj", kNow}),
        _IntegrationData::error(_PluginSignalError("edr-b", "genericError(\"configuration not found\")"))};
    const Json payload =
        verified(respond(challenge, challenge.responseContext(VelkUserConsentValue::approved, std::nullopt), records),
                 "https://acme.example.com")["payload"];
    EXPECT_EQ(payload["challengeResponseContext"],
              (Json{{"transactionType", "CIBA"}, {"userConsent", "APPROVED_CONSENT_PROMPT"}}));
    EXPECT_EQ(payload["integrations"],
              Json::parse(R"json([{"name":"edr-a","configuration":{"type":"FILE","format":"JSON"},"signal":"YWJj",)json"
                          R"json("timeCollected":1772323200},)json"
                          R"json({"name":"edr-b","error":"genericError(\"configuration not found\")"}])json"));
}

TEST_F(ResponseTokenTest, ResponseContextFollowsTheChallengeAndTheRequest) {
    struct Case {
        const char* label;
        Json challengeContext;
        // The request's headers; no value means there was no request to read an Origin from.
        std::optional<platform::HttpHeaders> headers;
        StringMap expected;
    };
    // Only the exact text "CIBA" is carried over; lower case, a number, a non-object and a missing
    // context each become "LOGIN". The Origin header is found although its name is in lower case
    // here, and without it "originHeader" is left out, not set to an empty text.
    const Case cases[] = {
        {"CIBA", {{"transactionType", "CIBA"}}, std::nullopt, {{"userConsent", "NONE"}, {"transactionType", "CIBA"}}},
        {"ciba in lower case",
         {{"transactionType", "ciba"}},
         std::nullopt,
         {{"userConsent", "NONE"}, {"transactionType", "LOGIN"}}},
        {"not a text", {{"transactionType", 2}}, std::nullopt, {{"userConsent", "NONE"}, {"transactionType", "LOGIN"}}},
        {"not an object", "CIBA", std::nullopt, {{"userConsent", "NONE"}, {"transactionType", "LOGIN"}}},
        {"no context", nullptr, std::nullopt, {{"userConsent", "NONE"}, {"transactionType", "LOGIN"}}},
        {"headers without Origin",
         nullptr,
         platform::HttpHeaders{{"Content-Type", "application/json"}},
         {{"userConsent", "NONE"}, {"transactionType", "LOGIN"}}},
        {"Origin header",
         nullptr,
         platform::HttpHeaders{{"origin", "https://portal.acme.example.com"}},
         {{"userConsent", "NONE"}, {"transactionType", "LOGIN"}, {"originHeader", "https://portal.acme.example.com"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json claims = challengeClaims();
        // A null in the row means that the claim is not added at all, rather than sent as null.
        if (!c.challengeContext.is_null()) claims["challengeContext"] = c.challengeContext;
        EXPECT_EQ(challengeOf(claims, kDeviceBind, logger_).responseContext(VelkUserConsentValue::none, c.headers),
                  c.expected);
    }
}

TEST_F(ResponseTokenTest, LogLineRedactsWhatIdentifiesTheDevice) {
    const auto challenge = challengeOf(challengeClaims(), kDeviceBind, logger_);
    (void)respond(challenge);
    const auto lines = logger_->entries(VelkLoggerLogLevel::info);
    const auto line = std::find_if(lines.begin(), lines.end(), [](const auto& entry) {
        return entry.eventName == "Generating Challenge Response JWT with Payload";
    });
    // Stops the test if the line was not logged, since the end iterator must not be dereferenced
    // below.
    ASSERT_NE(line, lines.end());
    const Json logged = Json::parse(*line->message);
    EXPECT_EQ(logged["deviceSignals"]["model"], "MacBookPro18,1");
    EXPECT_EQ(logged["deviceSignals"]["platform"], "MACOS");
    for (const char* redacted : {"serialNumber", "udid", "displayName"}) {
        // The names stay in the log with a placeholder as the value, so a reader can still see
        // that the signal was sent.
        EXPECT_EQ(logged["deviceSignals"][redacted], "<REDACTED>") << redacted;
    }
    // Searches the raw text as well, in case the serial number appears under some other member.
    EXPECT_EQ(line->message->find("C02XK1ZZJG5H"), std::string::npos);
    // The same 16 members as in the payload, so redaction changes values but drops no member.
    EXPECT_EQ(logged.size(), 16u);
}

TEST(UserConsentValueTest, ReadsOnlyTheExactTexts) {
    EXPECT_EQ(userConsentValueFromRawValue("NONE"), VelkUserConsentValue::none);
    EXPECT_EQ(userConsentValueFromRawValue("none"), std::nullopt);
    // Each value must survive the way to text and back. The list is written by hand, so a value
    // added to the enum has to be added here too.
    for (const auto value :
         {VelkUserConsentValue::approved, VelkUserConsentValue::denied, VelkUserConsentValue::approvedUserVerification,
          VelkUserConsentValue::cancelledUserVerification, VelkUserConsentValue::none}) {
        EXPECT_EQ(userConsentValueFromRawValue(rawValue(value)), value) << rawValue(value);
    }
}

}  // namespace
}  // namespace velk::sdk
