// The validator against an org of its own: discovery documents and key sets served by a Python peer on
// loopback, keys made by `cryptography`, tokens signed by PyJWT.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "Platform/Keychain.h"
#include "VelkJWT/KeyFetchTimes.h"
#include "VelkJWT/RSAKey.h"
#include "VelkJWT/RequestsAPI.h"
#include "VelkJWT/Tests/Validation/ValidationTestSupport.h"
#include "VelkJWT/VelkJWTValidator.h"
#include "VelkJWT/VelkJWTVerificationError.h"
#include "VelkJWT/VelkJWTVerifier.h"
#include "VelkJWT/VelkKeychain.h"

namespace velk::jwt {
namespace {

using platform::Value;
using platform::ValueDictionary;
using namespace quarnel::testsupport;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Json;
using ::testing::Not;

// The outcome of a validation: "valid", or the failing error's domain and case.
std::string outcome(const VelkJWTValidator& validator, const std::string& token) {
    try {
        return validator.isValid(token) ? "valid" : "false";
    } catch (const VelkAPIError& error) {
        return "VelkAPIError." + std::to_string(static_cast<int>(error.errorCode()));
    } catch (const VelkJWTVerificationError& error) {
        return "VelkJWTVerificationError." + std::to_string(static_cast<int>(error.errorCode()));
    } catch (const platform::Error& error) {
        return error.domain() + "." + std::to_string(error.code());
    }
}

const std::string kValid = "valid";
const std::string kNoWellKnown = "VelkAPIError.0";
const std::string kNoJWKSEndpoint = "VelkAPIError.1";
const std::string kNoKey = "VelkAPIError.2";
const std::string kOffline = "VelkAPIError.3";
const std::string kInvalidIssuer = "VelkJWTVerificationError.3";
const std::string kInvalidSignature = "VelkJWTVerificationError.7";
const std::string kExpired = "VelkJWTVerificationError.9";
const std::string kIssuedInFuture = "VelkJWTVerificationError.10";

class KeySourceTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() { peer_.reset(); }

    void SetUp() override {
        peer_->reset();  // started by the first test: one that cannot start fails the test
        RequestsAPI::setURLSession(platform::HttpSession::create());
    }
    void TearDown() override { RequestsAPI::setURLSession(nullptr); }

    static double now() { return platform::Date::now().timeIntervalSince1970(); }

    // A token for the issuer, signed with the named key and carrying the key id (when given).
    static std::string token(const std::string& key, const std::string& issuer, const std::optional<std::string>& kid,
                             Json claims = Json::object()) {
        claims["iss"] = issuer;
        claims["aud"] = "client";
        if (!claims.contains("exp")) claims["exp"] = static_cast<std::int64_t>(now()) + 300;
        if (!claims.contains("iat")) claims["iat"] = static_cast<std::int64_t>(now()) - 10;
        Json headers = Json::object();
        if (kid) headers["kid"] = *kid;
        return peer_->sign(key, claims, headers);
    }

    // The application's options for a challenge token.
    static VelkJWTValidator validator(const std::string& issuer,
                                      std::shared_ptr<PublicKeyStorageProtocol> store = nullptr) {
        VelkJWTValidator result(
            ValueDictionary{{"issuer", issuer}, {"audience", "client"}, {"exp", true}, {"iat", true}, {"leeway", 180}});
        result.keyStorageManager = std::move(store);
        return result;
    }

    static inline SuiteResource<testing::JwksPeer> peer_{[] { return std::make_unique<testing::JwksPeer>(); }};
    testing::InMemoryKeychain keychain_;
};

std::vector<platform::KeychainItem> recordItems(platform::Keychain& keychain) {
    platform::KeychainQuery query;
    query.itemClass = platform::kSecClassGenericPassword;
    query.account = VelkKeychain::kRecordAccount;
    query.returnData = true;
    query.matchLimit = platform::kSecMatchLimitAll;
    std::vector<platform::KeychainItem> items;
    const platform::OSStatus status = keychain.copyMatching(query, &items);
    EXPECT_TRUE(status == platform::errSecSuccess || status == platform::errSecItemNotFound) << status;
    return items;
}

TEST_F(KeySourceTest, FirstValidationDownloadsAndRecordsTheKeyLaterOnesUseTheCache) {
    const std::string issuer = peer_->serveIssuer("a", {peer_->makeKey("a-k1", "k1")});
    auto store = std::make_shared<testing::MemoryKeyStore>();
    const auto first = validator(issuer, store);

    EXPECT_EQ(outcome(first, token("a-k1", issuer, "k1")), kValid);
    // The issuer check's discovery, then the key source's discovery and key set, each with the library's
    // User-Agent.
    const auto requests = peer_->takeRequests();
    std::vector<std::string> paths;
    for (const auto& request : requests) {
        paths.push_back(request["path"]);
        EXPECT_EQ(request["userAgent"], Utils::userAgent());
    }
    EXPECT_THAT(paths,
                ElementsAre("/a/.well-known/openid-configuration", "/a/.well-known/openid-configuration", "/a/jwks"));

    const std::string tag = first.keyTag("k1");
    EXPECT_THAT(tag, ::testing::MatchesRegex(R"(com\.velk\.jwt\.[0-9a-f]{32}\.k1)"));
    EXPECT_TRUE(store->text(tag));
    EXPECT_EQ(store->text(VelkJWTValidator::kKeyRecordIdentifier), tag);
    EXPECT_EQ(store->entries().size(), 3u);  // the key, when it was fetched, and the record

    // A later validator for the same org finds the key: only the issuer check goes out, and without that
    // check nothing does.
    EXPECT_EQ(outcome(validator(issuer, store), token("a-k1", issuer, "k1")), kValid);
    EXPECT_THAT(peer_->takeRequestPaths(), ElementsAre("/a/.well-known/openid-configuration"));
    auto noIssuerCheck = validator(issuer, store);
    noIssuerCheck.validationOptionsSet.remove(ValidationOptions::issuer);
    EXPECT_EQ(outcome(noIssuerCheck, token("a-k1", issuer, "k1")), kValid);
    EXPECT_THAT(peer_->takeRequestPaths(), IsEmpty());
}

TEST_F(KeySourceTest, ANewKeyIdReplacesTheRecordedKey) {
    const std::string issuer = peer_->serveIssuer("a", {peer_->makeKey("a-k1", "k1"), peer_->makeKey("a-k2", "k2")});
    auto store = std::make_shared<testing::MemoryKeyStore>();
    auto checker = validator(issuer, store);
    checker.validationOptionsSet.remove(ValidationOptions::issuer);

    ASSERT_EQ(outcome(checker, token("a-k1", issuer, "k1")), kValid);
    ASSERT_EQ(outcome(checker, token("a-k2", issuer, "k2")), kValid);
    EXPECT_FALSE(store->text(checker.keyTag("k1")));
    EXPECT_TRUE(store->text(checker.keyTag("k2")));
    EXPECT_EQ(store->text(VelkJWTValidator::kKeyRecordIdentifier), checker.keyTag("k2"));
    peer_->takeRequests();

    // The old key id is downloaded anew.
    EXPECT_EQ(outcome(checker, token("a-k1", issuer, "k1")), kValid);
    EXPECT_THAT(peer_->takeRequestPaths(), ElementsAre("/a/.well-known/openid-configuration", "/a/jwks"));
}

// Recording the tag that is already recorded (two validations that missed at once, or a held key stored
// again) used to remove the key just stored, so every validation downloaded it again.
TEST_F(KeySourceTest, RecordingTheRecordedTagKeepsItsKey) {
    const std::string issuer = peer_->serveIssuer("a", {peer_->makeKey("a-k1", "k1")});
    for (const bool withStore : {true, false}) {
        auto store = withStore ? std::make_shared<testing::MemoryKeyStore>() : nullptr;
        auto checker = validator(issuer, store);
        checker.validationOptionsSet.remove(ValidationOptions::issuer);
        ASSERT_EQ(outcome(checker, token("a-k1", issuer, "k1")), kValid);
        const std::string tag = checker.keyTag("k1");

        checker.cacheKey(tag);
        EXPECT_TRUE(RSAKey::storedKeyIfAny(tag, store.get())) << withStore;
        peer_->takeRequests();
        EXPECT_EQ(outcome(checker, token("a-k1", issuer, "k1")), kValid);
        EXPECT_THAT(peer_->takeRequestPaths(), IsEmpty()) << withStore;
        RSAKey::deleteKeyIfAny(tag, store.get());
    }
}

// Without a key store the record is one keychain item; replacing it used to fail as a duplicate because the
// old item was looked for together with the new value.
TEST_F(KeySourceTest, TheKeychainHoldsOneRecordOfTheNewestKey) {
    const std::string issuer = peer_->serveIssuer("a", {peer_->makeKey("a-k1", "k1"), peer_->makeKey("a-k2", "k2")});
    auto checker = validator(issuer);
    checker.validationOptionsSet.remove(ValidationOptions::issuer);

    {
        quarnel::testsupport::SystemLogRecorder systemLog;
        ASSERT_EQ(outcome(checker, token("a-k1", issuer, "k1")), kValid);
        ASSERT_EQ(outcome(checker, token("a-k2", issuer, "k2")), kValid);
        EXPECT_THAT(systemLog.messages(), Not(Contains(HasSubstr("Error Storing to Keychain"))));
    }

    const auto records = recordItems(*keychain_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(platform::stringFromBytes(*records.front().data), checker.keyTag("k2"));
    EXPECT_FALSE(RSAKey::storedKeyIfAny(checker.keyTag("k1")));
    EXPECT_TRUE(RSAKey::storedKeyIfAny(checker.keyTag("k2")));
}

TEST_F(KeySourceTest, AKeyStoreThatCannotDeleteKeepsItsRecord) {
    const std::string issuer = peer_->serveIssuer("a", {peer_->makeKey("a-k1", "k1"), peer_->makeKey("a-k2", "k2")});
    auto store = std::make_shared<testing::MemoryKeyStore>();
    auto checker = validator(issuer, store);
    checker.validationOptionsSet.remove(ValidationOptions::issuer);
    ASSERT_EQ(outcome(checker, token("a-k1", issuer, "k1")), kValid);

    store->failDeletes = true;
    {
        quarnel::testsupport::SystemLogRecorder systemLog;
        EXPECT_EQ(outcome(checker, token("a-k2", issuer, "k2")), kValid);
        EXPECT_EQ(systemLog.messages(), std::vector<std::string>{"Error caching key: the store is read-only"});
    }
    EXPECT_EQ(store->text(VelkJWTValidator::kKeyRecordIdentifier), checker.keyTag("k1"));
}

// A key fetched for one org must not verify another org's token that reuses its key id.
TEST_F(KeySourceTest, CachedKeysAreBoundToTheirIssuer) {
    const std::string issuerA = peer_->serveIssuer("a", {peer_->makeKey("a-shared", "shared")});
    const std::string issuerB = peer_->serveIssuer("b", {peer_->makeKey("b-shared", "shared")});
    for (const bool withStore : {true, false}) {
        auto store = withStore ? std::make_shared<testing::MemoryKeyStore>() : nullptr;
        ASSERT_EQ(outcome(validator(issuerA, store), token("a-shared", issuerA, "shared")), kValid);
        peer_->takeRequests();

        // Org A's key, org B's name: B's own key is fetched, and it does not verify.
        EXPECT_EQ(outcome(validator(issuerB, store), token("a-shared", issuerB, "shared")), kInvalidSignature)
            << withStore;
        EXPECT_THAT(peer_->takeRequestPaths(), ::testing::Contains("/b/jwks"));
        EXPECT_EQ(outcome(validator(issuerB, store), token("b-shared", issuerB, "shared")), kValid) << withStore;
        EXPECT_NE(validator(issuerA).keyTag("shared"), validator(issuerB).keyTag("shared"));
        EXPECT_EQ(validator(issuerA + "/").keyTag("shared"), validator(issuerA).keyTag("shared"));
    }
}

TEST_F(KeySourceTest, KeySourceFailures) {
    const Json key = peer_->makeKey("x-k", "k");
    Json withoutModulus = key;
    withoutModulus.erase("n");
    const std::string refused = "http://127.0.0.1:" + std::to_string(unusedLoopbackPort());

    struct Case {
        std::string name;
        Json discovery;  // a route spec for /x/.well-known/openid-configuration
        Json keySet;     // a route spec for /x/jwks
        std::string expected;
        std::string issuer = "{base}/x";
    };
    const Json discovery = {{"json", {{"issuer", "{base}/x"}, {"jwks_uri", "{base}/x/jwks"}}}};
    const Json keySet = {{"json", {{"keys", Json::array({key})}}}};
    const auto withJwksUri = [](const Json& uri) {
        return Json{{"json", {{"issuer", "{base}/x"}, {"jwks_uri", uri}}}};
    };
    const std::vector<Case> cases = {
        {"served", discovery, keySet, kValid},
        {"discovery connection dropped", {{"drop", true}}, keySet, kOffline},
        {"discovery error page",
         {{"status", 500}, {"text", "<html>down</html>"}, {"contentType", "text/html"}},
         keySet,
         kNoWellKnown},
        {"discovery not an object", {{"json", Json::array({"jwks_uri", "{base}/x/jwks"})}}, keySet, kNoWellKnown},
        {"org unreachable", discovery, keySet, kNoWellKnown, refused},
        {"no jwks_uri", {{"json", {{"issuer", "{base}/x"}}}}, keySet, kNoJWKSEndpoint},
        {"jwks_uri not text", withJwksUri(7), keySet, kNoJWKSEndpoint},
        {"key set connection dropped", discovery, {{"drop", true}}, kOffline},
        {"key set error page", discovery, {{"status", 404}, {"text", "missing"}}, kNoKey},
        {"keys an object", discovery, {{"json", {{"keys", key}}}}, kNoKey},
        {"no key with the id",
         discovery,
         {{"json", {{"keys", Json::array({peer_->makeKey("x-other", "other")})}}}},
         kNoKey},
        {"key without n", discovery, {{"json", {{"keys", Json::array({withoutModulus})}}}}, kNoWellKnown},
        // The key set's address must be https, or http on this machine; a refusal is not "offline" (a real
        // attempt at a silent address would have timed out).
        {"plain http key set", withJwksUri("http://192.0.2.1/keys"), keySet, kNoWellKnown},
        {"file key set", withJwksUri("file:///etc/passwd"), keySet, kNoWellKnown},
        {"redirect to plain http", discovery, {{"redirect", "http://192.0.2.1/keys"}}, kNoWellKnown},
        {"redirect on this machine", withJwksUri("{base}/x/moved"), keySet, kValid},
        {"key set over 1 MiB",
         discovery,
         {{"json", {{"keys", Json::array({key})}}}, {"padding", 1024 * 1024}},
         kNoWellKnown},
        {"key set just under 1 MiB",
         discovery,
         {{"json", {{"keys", Json::array({key})}}}, {"padding", 1024 * 1024 - 4096}},
         kValid},
    };
    for (const auto& c : cases) {
        peer_->route("/x/.well-known/openid-configuration", c.discovery);
        peer_->route("/x/jwks", c.keySet);
        peer_->route("/x/moved", {{"redirect", "{base}/x/jwks"}});
        const std::string issuer = c.issuer == "{base}/x" ? peer_->base() + "/x" : c.issuer;
        auto store = std::make_shared<testing::MemoryKeyStore>();
        auto checker = validator(issuer, store);
        checker.validationOptionsSet.remove(ValidationOptions::issuer);
        EXPECT_EQ(outcome(checker, token("x-k", issuer, "k")), c.expected) << c.name;
    }

    // Without an issuer there is nowhere to look.
    VelkJWTValidator noIssuer(ValueDictionary{});
    noIssuer.keyStorageManager = std::make_shared<testing::MemoryKeyStore>();
    EXPECT_EQ(outcome(noIssuer, token("x-k", peer_->base() + "/x", "k")), kNoWellKnown);
}

// A key set's key is used only when it is an RSA signing key of at least 2048 bits with an odd exponent of
// at least 3; anything else is refused like a key that cannot be built.
TEST_F(KeySourceTest, KeysUnfitToVerifyAreRefused) {
    const Json strong = peer_->makeKey("fit", "k");
    const auto changed = [&](const std::string& member, const std::optional<std::string>& value) {
        Json jwk = strong;
        if (value) {
            jwk[member] = *value;
        } else {
            jwk.erase(member);
        }
        return jwk;
    };
    platform::Bytes paddedModulus = *Utils::base64URLDecode(strong["n"].get<std::string>());
    paddedModulus.insert(paddedModulus.begin(), 0x00);
    const std::string issuer = peer_->base() + "/w";
    const Json claims = {{"iss", issuer}, {"aud", "client"}, {"exp", now() + 300}};

    struct Case {
        std::string name;
        Json jwk;
        std::string token;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"RSA, 2048 bits, 65537", strong, token("fit", issuer, "k"), kValid},
        {"without use", changed("use", std::nullopt), token("fit", issuer, "k"), kValid},
        {"a leading zero octet adds no bits", changed("n", platform::encoding::base64UrlEncode(paddedModulus)),
         token("fit", issuer, "k"), kValid},
        {"exponent 3", peer_->makeKey("e3", "k", 2048, 3), token("e3", issuer, "k"), kValid},
        {"1024 bits", peer_->makeKey("small", "k", 1024), token("small", issuer, "k"), kNoWellKnown},
        {"kty EC", changed("kty", "EC"), token("fit", issuer, "k"), kNoWellKnown},
        {"without kty", changed("kty", std::nullopt), token("fit", issuer, "k"), kNoWellKnown},
        {"use enc", changed("use", "enc"), token("fit", issuer, "k"), kNoWellKnown},
        {"exponent 1, token signed by nobody", changed("e", "AQ"), peer_->forge(strong["n"], claims, {{"kid", "k"}}),
         kNoWellKnown},
        {"even exponent", changed("e", "AQAC"), token("fit", issuer, "k"), kNoWellKnown},
    };
    for (const auto& c : cases) {
        peer_->serveJson("/w/.well-known/openid-configuration",
                         {{"issuer", "{base}/w"}, {"jwks_uri", "{base}/w/jwks"}});
        peer_->serveJson("/w/jwks", {{"keys", Json::array({c.jwk})}});
        auto store = std::make_shared<testing::MemoryKeyStore>();
        auto checker = validator(issuer, store);
        checker.validationOptionsSet.remove(ValidationOptions::issuer);
        EXPECT_EQ(outcome(checker, c.token), c.expected) << c.name;
        if (c.expected != kValid) {
            EXPECT_TRUE(store->entries().empty()) << c.name;
        }
    }

    // A key the caller holds meets the same rules.
    JWKDictionary held;
    const Json exponentOne = changed("e", "AQ");
    for (const auto& [name, value] : exponentOne.items()) {
        if (value.is_string()) held[name] = value.get<std::string>();
    }
    VelkJWTValidator withHeldKey(ValueDictionary{{"issuer", issuer}}, held);
    withHeldKey.keyStorageManager = std::make_shared<testing::MemoryKeyStore>();
    withHeldKey.validationOptionsSet.remove(ValidationOptions::issuer);
    EXPECT_EQ(outcome(withHeldKey, peer_->forge(strong["n"], claims, {{"kid", "k"}})), "VelkJWTVerificationError.8");
}

// A cached key is trusted for a day; then the key set is asked again before the key is used. A key id the org
// no longer publishes is dropped, while an org that cannot be reached leaves the cached key in use.
TEST_F(KeySourceTest, CachedKeysAreCheckedAgainstTheKeySetAfterADay) {
    const Json key = peer_->makeKey("r-k1", "k1");
    const Json other = peer_->makeKey("r-k2", "k2");
    const Json discovery = {{"issuer", "{base}/r"}, {"jwks_uri", "{base}/r/jwks"}};
    const std::string discoveryPath = "/r/.well-known/openid-configuration";
    const std::string issuer = peer_->base() + "/r";
    const std::string signedToken = token("r-k1", issuer, "k1", {{"exp", now() + 30 * 86400}});

    for (const bool withStore : {true, false}) {
        SCOPED_TRACE(withStore ? "key store" : "keychain");
        peer_->serveJson(discoveryPath, discovery);
        peer_->serveJson("/r/jwks", {{"keys", Json::array({key})}});
        auto store = withStore ? std::make_shared<testing::MemoryKeyStore>() : nullptr;
        auto clock = std::make_shared<ManualClock>(platform::Date(now()));
        auto checker = validator(issuer, store);
        checker.validationOptionsSet.remove(ValidationOptions::issuer);
        checker.clock = clock;
        const std::string tag = checker.keyTag("k1");
        const KeyFetchTimes fetchTimes(store.get());

        ASSERT_EQ(outcome(checker, signedToken), kValid);
        ASSERT_TRUE(fetchTimes.fetched(tag));
        EXPECT_EQ(fetchTimes.fetched(tag)->timeIntervalSince1970(), std::floor(clock->now().timeIntervalSince1970()));
        peer_->takeRequests();
        clock->advance(KeyFetchTimes::kRefreshInterval - 1);
        EXPECT_EQ(outcome(checker, signedToken), kValid);
        EXPECT_THAT(peer_->takeRequestPaths(), IsEmpty());

        // A day on, the org cannot be reached, or answers with an error page: the cached key stays in use and
        // is asked for again each time.
        clock->advance(2);
        peer_->route(discoveryPath, {{"drop", true}});
        EXPECT_EQ(outcome(checker, signedToken), kValid);
        EXPECT_THAT(peer_->takeRequestPaths(), Contains(discoveryPath));  // curl may try a dropped one twice
        peer_->serveJson(discoveryPath, discovery);
        peer_->route("/r/jwks", {{"status", 503}, {"text", "down"}});
        EXPECT_EQ(outcome(checker, signedToken), kValid);
        EXPECT_THAT(peer_->takeRequestPaths(), ElementsAre(discoveryPath, "/r/jwks"));

        // Still published: confirmed, and trusted for another day.
        peer_->serveJson("/r/jwks", {{"keys", Json::array({other, key})}});
        EXPECT_EQ(outcome(checker, signedToken), kValid);
        EXPECT_THAT(peer_->takeRequestPaths(), ElementsAre(discoveryPath, "/r/jwks"));
        clock->advance(KeyFetchTimes::kRefreshInterval - 1);
        EXPECT_EQ(outcome(checker, signedToken), kValid);
        EXPECT_THAT(peer_->takeRequestPaths(), IsEmpty());

        // A key cached without a time (before times were kept) is confirmed on its next use.
        fetchTimes.forget(tag);
        EXPECT_EQ(outcome(checker, signedToken), kValid);
        EXPECT_THAT(peer_->takeRequestPaths(), ElementsAre(discoveryPath, "/r/jwks"));

        // Withdrawn: the key set no longer holds the key id, so the key is dropped and the token refused, also
        // once the org cannot be reached any more.
        clock->advance(KeyFetchTimes::kRefreshInterval);
        peer_->serveJson("/r/jwks", {{"keys", Json::array({other})}});
        EXPECT_EQ(outcome(checker, signedToken), kNoKey);
        EXPECT_FALSE(RSAKey::storedKeyIfAny(tag, store.get()));
        EXPECT_FALSE(fetchTimes.fetched(tag));
        peer_->route(discoveryPath, {{"drop", true}});
        EXPECT_EQ(outcome(checker, signedToken), kOffline);
        peer_->takeRequests();
    }
}

TEST_F(KeySourceTest, AHeldKeyIsUsedAndCached) {
    const Json published = peer_->makeKey("h-k", "held");
    const std::string issuer = peer_->base() + "/nowhere";
    JWKDictionary held;
    for (const auto& [name, value] : published.items()) {
        if (value.is_string()) held[name] = value.get<std::string>();
    }
    auto store = std::make_shared<testing::MemoryKeyStore>();
    VelkJWTValidator checker(ValueDictionary{{"issuer", issuer}}, held);
    checker.keyStorageManager = store;
    checker.validationOptionsSet.remove(ValidationOptions::issuer);
    EXPECT_EQ(outcome(checker, token("h-k", issuer, "held")), kValid);
    EXPECT_EQ(store->text(VelkJWTValidator::kKeyRecordIdentifier), checker.keyTag("held"));
    EXPECT_THAT(peer_->takeRequestPaths(), IsEmpty());

    // A key given as such verifies every token, "kid" or not, and only with that key.
    const RSAKey given =
        RSAKey::importKey(*Utils::base64URLDecode(held["n"]), *Utils::base64URLDecode(held["e"]), "given", store.get());
    VelkJWTValidator withKey(ValueDictionary{}, given.value);
    EXPECT_EQ(withKey.validationType(), VelkJWTVerificationType::RSAKey);
    EXPECT_EQ(outcome(withKey, token("h-k", issuer, std::nullopt)), kValid);
    peer_->makeKey("h-other", "held");
    EXPECT_EQ(outcome(withKey, token("h-other", issuer, "held")), kInvalidSignature);
}

// The application's challenge-token options: "leeway" 180 around the expiry and the issue time.
TEST_F(KeySourceTest, LeewayBoundaries) {
    const std::string issuer = peer_->serveIssuer("a", {peer_->makeKey("a-k1", "k1")});
    auto store = std::make_shared<testing::MemoryKeyStore>();
    const double t = 1'700'000'000;

    struct Case {
        std::string name;
        Json claims;
        double now;
        Value leeway;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"expired 179 s ago", {{"exp", t}}, t + 179, 180, kValid},
        {"expired exactly the leeway ago", {{"exp", t}}, t + 180, 180, kValid},
        {"expired 181 s ago", {{"exp", t}}, t + 181, 180, kExpired},
        {"at the expiry without leeway", {{"exp", t}}, t, Value(), kValid},
        {"one second past without leeway", {{"exp", t}}, t + 1, Value(), kExpired},
        {"a real leeway counts as none", {{"exp", t}}, t + 1, 180.0, kExpired},
        {"a text leeway counts as none", {{"exp", t}}, t + 1, "180", kExpired},
        {"issued 100 s ahead", {{"exp", t + 600}, {"iat", t + 100}}, t, 180, kValid},
        {"issued 100 s ahead without leeway", {{"exp", t + 600}, {"iat", t + 100}}, t, Value(), kIssuedInFuture},
        {"issued 181 s ahead", {{"exp", t + 600}, {"iat", t + 181}}, t, 180, kIssuedInFuture},
    };
    for (const auto& c : cases) {
        ValueDictionary options{{"issuer", issuer}, {"audience", "client"}, {"exp", true}, {"iat", true}};
        if (!c.leeway.isNull()) options["leeway"] = c.leeway;
        VelkJWTValidator checker(options);
        checker.keyStorageManager = store;
        checker.clock = std::make_shared<ManualClock>(platform::Date(c.now));
        Json claims = c.claims;
        if (!claims.contains("iat")) claims["iat"] = t - 600;
        EXPECT_EQ(outcome(checker, token("a-k1", issuer, "k1", claims)), c.expected) << c.name;
    }

    // Construction turns both checks off unless asked for: an expired token issued in the future passes.
    VelkJWTValidator lenient(ValueDictionary{{"issuer", issuer}, {"audience", "client"}});
    lenient.keyStorageManager = store;
    EXPECT_EQ(outcome(lenient, token("a-k1", issuer, "k1", {{"exp", t}, {"iat", now() + 3600}})), kValid);
}

// The issuer claim must equal the "issuer" of the configured issuer's discovery document when it names one,
// else the configured issuer itself.
TEST_F(KeySourceTest, IssuerCheck) {
    const Json key = peer_->makeKey("i-k", "k");
    const std::string configured = peer_->base() + "/i";
    peer_->serveJson("/i/jwks", {{"keys", Json::array({key})}});

    struct Case {
        std::string name;
        Json discovery;
        std::string tokenIssuer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"discovered issuer",
         {{"json", {{"issuer", "https://login.example.com/i"}, {"jwks_uri", "{base}/i/jwks"}}}},
         "https://login.example.com/i",
         kValid},
        {"configured issuer when another is discovered",
         {{"json", {{"issuer", "https://login.example.com/i"}, {"jwks_uri", "{base}/i/jwks"}}}},
         configured,
         kInvalidIssuer},
        {"discovery without issuer", {{"json", {{"jwks_uri", "{base}/i/jwks"}}}}, configured, kValid},
        {"another issuer",
         {{"json", {{"issuer", "{base}/i"}, {"jwks_uri", "{base}/i/jwks"}}}},
         configured + "/",
         kInvalidIssuer},
    };
    for (const auto& c : cases) {
        peer_->route("/i/.well-known/openid-configuration", c.discovery);
        EXPECT_EQ(outcome(validator(configured + "/", std::make_shared<testing::MemoryKeyStore>()),
                          token("i-k", c.tokenIssuer, "k")),
                  c.expected)
            << c.name;
    }

    // An unreachable discovery document leaves the configured issuer to compare with; a discovered one is the
    // only one accepted.
    peer_->route("/i/.well-known/openid-configuration", cases[0].discovery);
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(unusedLoopbackPort());
    EXPECT_TRUE(VelkJWTVerifier::hasValidIssuer(unreachable, unreachable));
    EXPECT_FALSE(VelkJWTVerifier::hasValidIssuer(unreachable + "/other", unreachable));
    EXPECT_TRUE(VelkJWTVerifier::hasValidIssuer(std::string("https://login.example.com/i"), configured));
    EXPECT_FALSE(VelkJWTVerifier::hasValidIssuer(configured, configured));
}

TEST_F(KeySourceTest, RequestsGoThroughTheInstalledSession) {
    const std::string issuer = peer_->serveIssuer("a", {peer_->makeKey("a-k1", "k1")});
    platform::HttpSessionConfiguration configuration;
    configuration.additionalHeaders = {{"User-Agent", "the session's own"}, {"X-Session", "installed"}};
    // Completions on a thread of their own: a blocking fetch never waits on the shared pool.
    configuration.delegateQueue = platform::DispatchQueue::createWithOwnThreads("test.completions");
    RequestsAPI::setURLSession(platform::HttpSession::create(configuration));
    EXPECT_EQ(RequestsAPI::discoveredIssuer(issuer), issuer);
    const auto requests = peer_->takeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["userAgent"], Utils::userAgent());
    EXPECT_THAT(requests[0]["headers"].dump(), HasSubstr(R"(["X-Session","installed"])"));

    // A blocking fetch from the session's own completion queue is refused instead of waiting for ever.
    auto session = RequestsAPI::urlSession();
    std::promise<std::string> nested;
    session
        ->dataTask(platform::HttpRequest(testing::url(issuer)),
                   [&](platform::HttpResult) {
                       try {
                           RequestsAPI::discoveryDocument(issuer);
                           nested.set_value("fetched");
                       } catch (const platform::Error& error) {
                           nested.set_value(error.domain() + " " + std::to_string(error.code()));
                       }
                   })
        ->resume();
    auto future = nested.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get(), "NSURLErrorDomain -1");
}

TEST_F(KeySourceTest, AValidatorFetchesThroughTheSessionItWasMadeWith) {
    const std::string issuer = peer_->serveIssuer("a", {peer_->makeKey("a-k1", "k1")});
    const auto sessionNamed = [](const std::string& name) {
        platform::HttpSessionConfiguration configuration;
        configuration.additionalHeaders = {{"X-Session", name}};
        return platform::HttpSession::create(configuration);
    };
    const auto sessionsSeen = [&] {
        std::vector<std::string> names;
        for (const auto& request : peer_->takeRequests()) {
            for (const auto& header : request["headers"]) {
                if (header[0] == "X-Session") names.push_back(header[1]);
            }
        }
        return names;
    };

    // Made while one session is installed, it keeps that one when another is installed later.
    RequestsAPI::setURLSession(sessionNamed("at construction"));
    auto madeEarlier = validator(issuer, std::make_shared<testing::MemoryKeyStore>());
    RequestsAPI::setURLSession(sessionNamed("installed later"));
    EXPECT_EQ(outcome(madeEarlier, token("a-k1", issuer, "k1")), kValid);
    EXPECT_THAT(sessionsSeen(), ElementsAre("at construction", "at construction", "at construction"));

    // One given its own session uses it for the issuer check and the key download alike.
    auto given = validator(issuer, std::make_shared<testing::MemoryKeyStore>());
    given.session = sessionNamed("given");
    EXPECT_EQ(outcome(given, token("a-k1", issuer, "k1")), kValid);
    EXPECT_THAT(sessionsSeen(), ElementsAre("given", "given", "given"));
}

}  // namespace
}  // namespace velk::jwt
