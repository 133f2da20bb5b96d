// The server APIs against a fake org: a Python server written from the org's wire descriptions, over TLS with a
// certificate authority made for the test, on a free loopback port. Each test checks what the org received, as
// the fake recorded it, besides what the server API reported.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "IntegrationTests/Support/CallRecorder.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestCertificateAuthority.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/AppMetadata.h"
#include "Platform/Encoding.h"
#include "Platform/HttpSession.h"
#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/MyAccountServerAPI.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"
#include "VelkDeviceSDK/Sources/QuarnelServerAPI.h"
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"
#include "VelkDeviceSDK/Sources/VelkFactorTOTP.h"
#include "VelkDeviceSDK/Tests/Networking/FakeOrgTestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk {
namespace {

namespace fs = std::filesystem;
using namespace quarnel::testsupport;
using testing::Exchange;
using testing::FakeOrg;
using velk::logger::VelkLoggerLogLevel;
using velk::logger::testing::RecordingLogger;
using Json = nlohmann::json;
using Kind = DeviceAuthenticatorError::Kind;

// The served configuration does not list this token, so the org answers 401 to a request that
// carries it.
constexpr const char* kDeviceToken = "device-signed-token";
// This value and the next one are repeated in the "tokens" entry of kServedOrgConfig. That is a
// raw string that cannot refer to them, so change both places together.
constexpr const char* kAcceptedAccessToken = "user-access-token";
constexpr const char* kAcceptedActivationToken = "activation-token";
constexpr const char* kChallengeResponse = "signed.challenge.response";
constexpr const char* kStateHandle = "state-handle-value";

// What the fake serves. "${BASE}" is the fake's own address.
constexpr const char* kServedOrgConfig = R"({
  "orgId": "00o-fake-org",
  "tokens": {"Bearer": "user-access-token", "VTDT": "activation-token"},
  "enrollPaths": ["/custom/enroll"],
  "authenticators": {
    "key-app": [
      {"id": "aut0", "key": "key-app", "type": "app", "status": "INACTIVE", "_links": {}, "_embedded": {"methods": []}},
      {"id": "aut1", "key": "key-app", "type": "app", "status": "ACTIVE", "name": "Quarnel",
       "settings": {"userVerification": "preferred", "oauthClientId": "0oa-client"},
       "_links": {"enroll": {"href": "${BASE}/custom/enroll"},
                  "logos": [{"name": "small", "href": "${BASE}/logo.png", "type": "image/png"}]},
       "_embedded": {"methods": [
         {"type": "push", "status": "ACTIVE",
          "settings": {"algorithms": ["ES256"], "keyProtection": "ANY", "transactionTypes": ["LOGIN", "CIBA"]}},
         {"type": "signed_nonce", "status": "ACTIVE", "settings": {"algorithms": ["ES256"], "keyProtection": "ANY"}},
         {"type": "totp", "status": "ACTIVE",
          "settings": {"timeIntervalInSeconds": 30, "encoding": "Base32", "algorithm": "HMACSHA256",
                       "passCodeLength": 8}}]}},
      {"id": "aut2", "key": "key-app", "type": "app", "status": "ACTIVE", "_links": {}, "_embedded": {"methods": []}}
    ],
    "key-nolink": [
      {"id": "aut3", "key": "key-nolink", "type": "app", "status": "ACTIVE", "_links": {},
       "_embedded": {"methods": [{"type": "push", "status": "ACTIVE"}, {"type": "signed_nonce", "status": "ACTIVE"}]}}
    ],
    "key-inactive": [
      {"id": "aut4", "key": "key-inactive", "type": "app", "_links": {}, "_embedded": {"methods": []}},
      {"id": "aut5", "key": "key-inactive", "type": "app", "status": "INACTIVE", "_links": {}, "_embedded": {"methods": []}}
    ]
  },
  "appAuthenticatorConfiguration": {
    "authenticatorId": "aut1", "key": "key-app", "name": "Quarnel",
    "settings": {"userVerification": "REQUIRED", "oauthClientId": "0oa-from-org", "appInstanceId": "0oa-app"},
    "supportedMethods": [{"type": "signed_nonce", "status": "ACTIVE"}, {"type": "push", "status": "ACTIVE"}],
    "app_authenticator_enroll_endpoint": "${BASE}/idp/authenticators"
  }
})";

using ResultCalls = CallRecorder<std::shared_ptr<const HTTPURLResult>, std::optional<DeviceAuthenticatorError>>;
using MetadataCalls = CallRecorder<platform::Result<AuthenticatorMetaDataModel, DeviceAuthenticatorError>>;
using SummaryCalls = CallRecorder<platform::Result<EnrollmentSummary, DeviceAuthenticatorError>>;

// A fresh P-256 public key as a JWK, as the enroll transaction sends it.
SigningKeysModel::JWK makePublicJwk() {
    // The key pair exists just long enough to read its public point. The checks here are EXPECT
    // because ASSERT needs a function that returns void.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // EVP_PKEY_get_bn_param allocates the number when it is handed a null pointer, so x and y
    // start as null and are freed below.
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x), 1);
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y), 1);
    platform::Bytes xBytes(32), yBytes(32);
    // Pads on the left to the full 32 bytes. About one coordinate in 256 starts with a zero byte
    // and would come out shorter from an unpadded conversion, while a JWK for P-256 needs both
    // coordinates at full length.
    BN_bn2binpad(x, xBytes.data(), 32);
    BN_bn2binpad(y, yBytes.data(), 32);
    BN_free(x);
    BN_free(y);
    EVP_PKEY_free(key);
    return {{"kty", "EC"},
            {"crv", "P-256"},
            {"x", platform::encoding::base64UrlEncode(xBytes)},
            {"y", platform::encoding::base64UrlEncode(yBytes)}};
}

// The uv tag decides three things together: the tag itself, the support flag, and whether the
// second key is a real JWK or an explicit null. Setting one without the others would describe a
// factor that contradicts itself.
EnrollingFactor enrollingFactor(AuthenticatorMethod type, std::string pop, std::optional<std::string> uv) {
    EnrollingFactor factor;
    factor.methodType = type;
    factor.proofOfPossessionKeyTag = std::move(pop);
    factor.userVerificationKeyTag = uv;
    factor.supportUserVerification = uv.has_value();
    // The two keys are generated separately, so a factor with user verification carries two
    // different public keys.
    factor.keys = SigningKeysModel{makePublicJwk(),
                                   uv ? std::optional(SigningKeysModel::UserVerificationKey::keyValue(makePublicJwk()))
                                      : std::optional(SigningKeysModel::UserVerificationKey::null())};
    // A default for both kinds of factor; pushAndSignedNonce widens it for push.
    factor.transactionTypes = TransactionType::LOGIN;
    return factor;
}

// The order matters: tests read push at index 0 and signed nonce at index 1, in the request's
// methods as well as in the summary's factors. Push has a user verification key and signed nonce
// has none, so one enrollment covers both forms.
std::vector<EnrollingFactor> pushAndSignedNonce() {
    auto push = enrollingFactor(AuthenticatorMethod::Kind::push, "pop-push", "uv-push");
    push.pushToken = "0a1b2c";
    push.apsEnvironment = APSEnvironment::production;
    push.transactionTypes = TransactionType{TransactionType::LOGIN, TransactionType::CIBA};
    return {push, enrollingFactor(AuthenticatorMethod::Kind::signedNonce, "pop-sn", std::nullopt)};
}

// The system's version and machine, read here independently of the code under test.
std::string expectedUserAgent() {
    // Stays "unknown" when the file is missing or its first line does not start with a digit, as
    // on a Debian testing system, where it holds a name.
    std::string version = "unknown";
    std::ifstream debianVersion("/etc/debian_version");
    std::string line;
    if (std::getline(debianVersion, line) && !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
        // Brings the version to three parts: "12" becomes "12.0.0", "12.5" becomes "12.5.0", and
        // "12.5.1" stays as it is.
        const auto dots = std::count(line.begin(), line.end(), '.');
        version = line + (dots == 0 ? ".0.0" : dots == 1 ? ".0" : "");
    }
    // Keeps the first line of the command's output. Without a newline, find gives npos and substr
    // keeps the whole text.
    auto uname = [](const char* option) {
        auto result = runCommand({"/usr/bin/uname", option}, CommandOptions().timingOutAfter(std::chrono::seconds(5)));
        return result.output.substr(0, result.output.find('\n'));
    };
    // The dot belongs to the team identifier: when that is empty, the text starts directly with
    // the bundle identifier.
    const std::string team = platform::AppMetadata::teamIdentifier();
    return (team.empty() ? "" : team + ".") + platform::AppMetadata::bundleIdentifier() + "/" +
           platform::AppMetadata::shortVersion() + " VelkDeviceSDK/0.0.1 macOS/Version " + version + " (Build " +
           uname("-r") + ")) Apple/" + uname("-m");
}

// The org is shared by the suite, while the logger, session, client and API are new for each test.
// The org's record therefore grows from test to test, and the two record counts mark which part
// belongs to the current one. Tests start calls through api, wait on a CallRecorder, and then
// compare the exchanges the org recorded.
class FakeOrgTest : public ::testing::Test {
protected:
    // The org is static and outlives each fixture object, so it is released here, after the last
    // test, and not at program exit.
    static void TearDownTestSuite() { org_.reset(); }

    void SetUp() override {
        org_.get();  // started by the first test: one that cannot start fails the test
        // GoogleTest calls TearDown even when SetUp threw or failed. The flag keeps it from
        // reading the records of an org that never came up.
        orgStarted = true;
        // Must follow the start of the org: FakeOrg::start points SSL_CERT_FILE at the test's
        // authority, and a session made earlier would not trust the org's certificate.
        session = platform::HttpSession::create();
        client = std::make_shared<VelkHTTPClient>(session, logger, VelkDeviceUserAgent::sdkUserAgent());
        api = std::make_shared<QuarnelServerAPI>(client, nullptr, logger);
        // Skips what earlier tests left behind: with 9 exchanges already recorded, this test's
        // first one has index 9.
        recordsBefore = readRecords().size();
        recordsAtStart = recordsBefore;
    }

    // Every request the fake received carries the SDK's User-Agent (after the caller's own, where there was one).
    // No log line of any test carries a credential, a challenge answer, a state handle or a shared secret.
    void TearDown() override {
        if (!orgStarted) return;
        const auto all = readRecords();
        // Static, so the uname commands run once for the whole program and not after each test.
        static const std::string userAgent = expectedUserAgent();
        // Starts from recordsAtStart and not from recordsBefore, which newExchanges moves forward;
        // otherwise the exchanges a test has already taken would go unchecked.
        for (auto exchange = all.begin() + static_cast<std::ptrdiff_t>(recordsAtStart); exchange != all.end();
             ++exchange) {
            // header() also fails the test when the field was sent more than once, so the SDK's
            // value has to be joined to the caller's in a single field.
            const auto agent = exchange->header("User-Agent");
            EXPECT_TRUE(agent && agent->ends_with(userAgent)) << exchange->target << ": " << agent.value_or("none");
        }
        for (const auto& entry : logger->entries()) {
            const std::string text = entry.eventName + " " + entry.message.value_or("");
            // Reads the member and not the constants, because a test may add secrets that it
            // learns while it runs.
            for (const std::string& secret : secrets) {
                EXPECT_EQ(text.find(secret), std::string::npos) << "logged a secret: " << text;
            }
        }
    }

    static std::string base() { return org_->base(); }
    // An empty path gives the org's own address, which is what the calls that take an org URL are
    // passed. A bad path throws, since ASSERT cannot be used in a function that returns a value;
    // GoogleTest reports the exception as a failure.
    static platform::Url url(const std::string& path) {
        auto parsed = platform::Url::parse(base() + path);
        if (!parsed) throw std::invalid_argument(path);
        return *parsed;
    }

    // Parses the whole record file again on each call, so a list taken earlier does not grow with
    // later requests.
    static std::vector<Exchange> readRecords() { return org_->records(); }

    // The exchanges recorded since the test started (or since the last call).
    std::vector<Exchange> newExchanges() {
        // With the mark at 4 and 6 exchanges recorded, this returns those at index 4 and 5 and
        // moves the mark to 6. It relies on the record only growing: a shorter list would put the
        // start beyond the end.
        auto all = readRecords();
        std::vector<Exchange> fresh(all.begin() + static_cast<std::ptrdiff_t>(recordsBefore), all.end());
        recordsBefore = all.size();
        return fresh;
    }

    // Lets every completion the session has queued run, so a second completion of a call would be seen.
    void drain() {
        // The empty task is queued behind the completions already waiting, and sync returns once
        // it has run.
        session->configuration().delegateQueue->sync([] {});
    }

    // Makes the asynchronous download a blocking call that throws on failure. It leaves one
    // exchange in the org's record, so a test that begins with it finds its own requests from
    // index 1 on.
    AuthenticatorMetaDataModel downloadMetadata(const std::string& key) {
        MetadataCalls calls;
        api->downloadAuthenticatorMetadata(url(""), key, std::nullopt,
                                           ServerAPIToken::accessToken(kAcceptedAccessToken), calls.callback());
        auto [outcome] = calls.first();
        // first() returns with the first completion, while a second one could still be queued. The
        // count proves "exactly once" only after the queue has been drained.
        drain();
        EXPECT_EQ(calls.count(), 1u);
        if (outcome.isFailure()) throw std::runtime_error(outcome.error().debugDescription());
        return outcome.value();
    }

    // Blocks and throws in the same way as downloadMetadata, and also adds one exchange. The org
    // URL is the fallback; an enroll link in the metadata decides the address when it can be used.
    EnrollmentSummary enroll(const AuthenticatorMetaDataModel& metadata, const std::vector<EnrollingFactor>& factors) {
        SummaryCalls calls;
        api->enrollAuthenticatorRequest(url(""), metadata, std::nullopt, std::nullopt, factors,
                                        ServerAPIToken::accessToken(kAcceptedAccessToken), calls.callback());
        auto [outcome] = calls.first();
        drain();
        EXPECT_EQ(calls.count(), 1u);
        if (outcome.isFailure()) throw std::runtime_error(outcome.error().debugDescription());
        return outcome.value();
    }

    // Holds how to start the org, not a running one: the first get() in SetUp runs the function.
    // Sharing it spares each test a new certificate authority and Python process.
    static inline SuiteResource<FakeOrg> org_{[] { return FakeOrg::start(kServedOrgConfig); }};
    bool orgStarted = false;

    // The client and the API write to this same recorder, so the secrets check in TearDown sees
    // the log lines of both.
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<platform::HttpSession> session;
    std::shared_ptr<VelkHTTPClient> client;
    std::shared_ptr<QuarnelServerAPI> api;
    // Fixed for the whole test, for the checks in TearDown.
    std::size_t recordsAtStart = 0;
    // Moves with each call of newExchanges.
    std::size_t recordsBefore = 0;
    // A member and not a constant, so a shared secret added by one test does not carry over to the
    // next.
    std::vector<std::string> secrets{kDeviceToken, kAcceptedAccessToken, kAcceptedActivationToken, kChallengeResponse,
                                     kStateHandle};
};

TEST_F(FakeOrgTest, MetadataDownloadSendsItsQueryInOrderAndTakesTheFirstActiveEntry) {
    const auto metadata = downloadMetadata("key-app");
    // In the served list aut0 comes first but is INACTIVE, and aut2 is ACTIVE as well. Getting
    // aut1 shows both that inactive entries are skipped and that the first active one wins.
    EXPECT_EQ(metadata.id, "aut1");
    ASSERT_TRUE(metadata._links.enroll.has_value());
    EXPECT_EQ(metadata._links.enroll->href, base() + "/custom/enroll");
    EXPECT_EQ(metadata._embedded.methods.size(), 3u);

    // The client id holds a space and a slash to show how the query is escaped, and the activation
    // token shows the second authorization scheme.
    MetadataCalls withClient;
    api->downloadAuthenticatorMetadata(url(""), "key-app", "0oa client/1",
                                       ServerAPIToken::activationToken(kAcceptedActivationToken),
                                       withClient.callback());
    EXPECT_TRUE(std::get<0>(withClient.first()).isSuccess());

    // Of the two entries under key-inactive, one is INACTIVE and the other has no status at all,
    // so a missing status does not count as active. The configuration does not have key-unknown,
    // and it ends in the same error.
    for (const char* key : {"key-inactive", "key-unknown"}) {
        SCOPED_TRACE(key);
        MetadataCalls none;
        api->downloadAuthenticatorMetadata(url(""), key, std::nullopt,
                                           ServerAPIToken::accessToken(kAcceptedAccessToken), none.callback());
        auto [outcome] = none.first();
        ASSERT_TRUE(outcome.isFailure());
        EXPECT_EQ(outcome.error().message(), "Server replied with empty active authenticators array");
    }
    drain();
    EXPECT_EQ(withClient.count(), 1u);

    const auto exchanges = newExchanges();
    // Four requests, the two failures included: they were sent and answered, and the error came
    // from what the answer held.
    ASSERT_EQ(exchanges.size(), 4u);
    EXPECT_EQ(exchanges[0].method, "GET");
    EXPECT_EQ(exchanges[0].target, "/api/v1/authenticators?key=key-app&expand=methods");
    EXPECT_EQ(exchanges[0].header("Authorization"), std::string("Bearer ") + kAcceptedAccessToken);
    EXPECT_EQ(exchanges[0].body, "");
    EXPECT_FALSE(exchanges[0].header("Content-Type").has_value());
    // In a query value the space becomes %20 while the slash stays. In a path segment the slash is
    // escaped too, as the update test shows.
    EXPECT_EQ(exchanges[1].target, "/api/v1/authenticators?key=key-app&expand=methods&oauthClientId=0oa%20client/1");
    EXPECT_EQ(exchanges[1].header("Authorization"), std::string("VTDT ") + kAcceptedActivationToken);
    for (const auto& exchange : exchanges) EXPECT_EQ(exchange.header("User-Agent"), expectedUserAgent());
}

// Every request names its credential with the scheme of its kind; a request without one says "Basic " and
// gets the org's refusal, and so does a device token that no key of the enrollment signed.
TEST_F(FakeOrgTest, AuthorizationFormsAndTheOrgsErrorBody) {
    // This entry has no enroll link, so the enrollments below go to the org's default endpoint.
    const auto metadata = downloadMetadata("key-nolink");
    const auto summary = enroll(metadata, pushAndSignedNonce());

    SummaryCalls activation;
    api->enrollAuthenticatorRequest(url(""), metadata, std::nullopt, std::nullopt, pushAndSignedNonce(),
                                    ServerAPIToken::activationToken(kAcceptedActivationToken), activation.callback());
    EXPECT_TRUE(std::get<0>(activation.first()).isSuccess());

    SummaryCalls withoutToken;
    // Enrollment without a token is still sent, and it is the org that refuses it. Update and
    // delete without a token fail before anything is sent.
    api->enrollAuthenticatorRequest(url(""), metadata, std::nullopt, std::nullopt, pushAndSignedNonce(),
                                    ServerAPIToken::none(), withoutToken.callback());
    auto [refused] = withoutToken.first();
    ASSERT_TRUE(refused.isFailure());
    EXPECT_EQ(refused.error().kind(), Kind::serverAPIError);
    ASSERT_TRUE(refused.error().errorModel().has_value());
    // The code and summary come from the org's JSON error body, parsed into the model; the raw
    // answer stays available through result(), which gives the status.
    EXPECT_EQ(refused.error().errorModel()->errorCode->rawValue(), "E0000011");
    EXPECT_EQ(refused.error().errorModel()->errorSummary, "Invalid token provided");
    ASSERT_NE(refused.error().result(), nullptr);
    EXPECT_EQ(refused.error().result()->response->statusCode, 401);

    ResultCalls deleted;
    // Delete takes the full address of the enrollment, whereas enroll and update take the org's
    // URL and work out the path themselves.
    api->deleteAuthenticatorRequest(url("/idp/authenticators/" + summary.enrollmentId),
                                    ServerAPIToken::authenticationToken(kDeviceToken), deleted.callback());
    auto [deleteResult, deleteError] = deleted.first();
    ASSERT_TRUE(deleteError.has_value());
    EXPECT_EQ(deleteError->kind(), Kind::serverAPIError);
    // When the org has answered, the completion gets both the error and the result. A call refused
    // before sending gets an error and a null result.
    ASSERT_NE(deleteResult, nullptr);
    EXPECT_EQ(deleteResult->response->statusCode, 401);
    drain();
    // Each call has completed at least once, since first() returned for all three, so a sum of 3
    // means exactly one completion each.
    EXPECT_EQ(activation.count() + withoutToken.count() + deleted.count(), 3u);

    const auto exchanges = newExchanges();
    // In order: the metadata download, the enrollment by access token, the one by activation
    // token, the one without a token, and the delete.
    ASSERT_EQ(exchanges.size(), 5u);
    EXPECT_EQ(exchanges[1].header("Authorization"), std::string("Bearer ") + kAcceptedAccessToken);
    EXPECT_EQ(exchanges[2].header("Authorization"), std::string("VTDT ") + kAcceptedActivationToken);
    // The scheme is followed by its space even though no credential comes after it.
    EXPECT_EQ(exchanges[3].header("Authorization"), "Basic ");
    EXPECT_EQ(exchanges[3].status, 401);
    EXPECT_EQ(exchanges[4].method, "DELETE");
    EXPECT_EQ(exchanges[4].target, "/idp/authenticators/" + summary.enrollmentId);
    EXPECT_EQ(exchanges[4].header("Authorization"), std::string("TKWS ") + kDeviceToken);
    EXPECT_EQ(exchanges[4].body, "");
}

TEST_F(FakeOrgTest, EnrollmentSummaryWithPushSignedNonceAndOneTimePasswordMethods) {
    const auto metadata = downloadMetadata("key-app");
    const auto summary = enroll(metadata, pushAndSignedNonce());
    const auto exchanges = newExchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    const auto& request = exchanges[1];
    // The metadata's enroll link, not the default endpoint.
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/custom/enroll");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kAcceptedAccessToken);
    // Parsed before comparing, so the checks do not depend on the order of keys in the body.
    const auto sent = Json::parse(request.body);
    EXPECT_EQ(sent["authenticatorId"], "aut1");
    EXPECT_EQ(sent["key"], "key-app");
    ASSERT_EQ(sent["methods"].size(), 2u);
    EXPECT_EQ(sent["methods"][0]["type"], "push");
    EXPECT_EQ(sent["methods"][0]["pushToken"], "0a1b2c");
    EXPECT_EQ(sent["methods"][0]["apsEnvironment"], "production");
    EXPECT_EQ(sent["methods"][0]["capabilities"]["transactionTypes"], Json::array({"LOGIN", "CIBA"}));
    EXPECT_EQ(sent["methods"][1]["type"], "signed_nonce");
    // enrollingFactor gave this factor no user verification key, and it goes out as a null.
    EXPECT_TRUE(sent["methods"][1]["keys"]["userVerification"].is_null());
    EXPECT_EQ(request.body.find("pop-"), std::string::npos) << "key tags never leave the device";

    // The fake chooses the ids, so the expected values are read from the answer it recorded.
    const auto answer = Json::parse(request.answer);
    EXPECT_EQ(summary.enrollmentId, answer["id"]);
    EXPECT_EQ(summary.userId, "00u-user");
    EXPECT_EQ(summary.username, "user@example.test");
    EXPECT_EQ(summary.deviceId, "guo-device");
    EXPECT_EQ(summary.clientInstanceId, "cli-" + summary.enrollmentId);
    // The fraction has to survive the reading of the org's date; a parser that stops at whole
    // seconds would give 1714566896.
    EXPECT_EQ(summary.creationDate, platform::Date(1714566896.789));

    // Two factors were sent and three come back: the org's answer adds the one-time-password
    // method, for which the device supplied no key.
    ASSERT_EQ(summary.factors.size(), 3u);
    auto push = std::dynamic_pointer_cast<VelkFactorPush>(summary.factors[0]);
    auto signedNonce = std::dynamic_pointer_cast<VelkFactorSignedNonce>(summary.factors[1]);
    auto totp = std::dynamic_pointer_cast<VelkFactorTOTP>(summary.factors[2]);
    // A cast to the wrong factor type gives null, so this stops the test before the pointers are
    // used.
    ASSERT_TRUE(push && signedNonce && totp);
    EXPECT_EQ(push->factorData()->id(), answer["methods"][0]["id"]);
    // Key tags are not part of the request, so the org cannot return them. They have to be matched
    // from the factors passed in to the methods in the answer.
    EXPECT_EQ(push->factorData()->proofOfPossessionKeyTag(), "pop-push");
    EXPECT_EQ(push->factorData()->userVerificationKeyTag(), "uv-push");
    EXPECT_EQ(push->factorData()->pushLinks()->pendingLink, answer["methods"][0]["links"]["pending"]["href"]);
    EXPECT_EQ(push->factorData()->transactionTypes(), (TransactionType{TransactionType::LOGIN, TransactionType::CIBA}));
    EXPECT_EQ(signedNonce->factorData()->proofOfPossessionKeyTag(), "pop-sn");
    EXPECT_FALSE(signedNonce->factorData()->userVerificationKeyTag().has_value());

    // The one-time-password method: the metadata's settings, and codes that an independent generator agrees with.
    const std::string secret = answer["methods"][2]["sharedSecret"];
    // Added before the checks that follow, so TearDown looks for the secret in the log even if one
    // of them ends the test early.
    secrets.push_back(secret);
    const auto& record = *totp->factorData();
    EXPECT_EQ(record.id(), answer["methods"][2]["id"]);
    EXPECT_EQ(record.totpEnrollmentKey(), "totp_" + record.id());
    // The length of 8, the SHA-256 algorithm and the 30-second step come from the totp settings of
    // aut1 in the served configuration. The oathtool arguments below repeat them by hand, so
    // change them together.
    EXPECT_EQ(record.passcodeLength(), 8u);
    EXPECT_EQ(record.algorithm(), VelkTOTPAlgorithmType::hmacSha256);
    // 59 and 1111111109 are each the last second of a 30-second step: 59 / 30 gives step 1, while
    // 60 / 30 would give step 2. A generator that rounds up instead of down would produce a
    // different code there.
    for (const long long at : {59LL, 1111111109LL, 1714566896LL, 2000000000LL}) {
        SCOPED_TRACE(at);
        const auto reference = runCommand(
            {"/usr/bin/oathtool", "--totp=sha256", "-d", "8", "-s", "30", "-b", "-N", "@" + std::to_string(at), secret},
            CommandOptions().timingOutAfter(std::chrono::seconds(10)));
        // If oathtool fails there is no reference code, and a comparison with its output would
        // mean nothing.
        ASSERT_EQ(reference.exitStatus, 0);
        EXPECT_EQ(totp->totpGenerator().generateOTP(platform::Date(static_cast<double>(at))),
                  reference.output.substr(0, reference.output.find('\n')));
    }
}

TEST_F(FakeOrgTest, EnrollGoesToTheOrgEndpointWithoutALinkAndNeverSendsACredentialInTheClear) {
    auto metadata = downloadMetadata("key-nolink");
    enroll(metadata, pushAndSignedNonce());
    // Text that is not a usable address counts as no link, so this enrollment also falls back to
    // the default endpoint.
    metadata._links.enroll = AuthenticatorMetaDataModel::Links::EnrollLink{"not a link"};
    enroll(metadata, pushAndSignedNonce());
    auto exchanges = newExchanges();
    // The metadata download and the two enrollments. Taking them here also moves the mark, so the
    // check at the end sees just what the refused links caused.
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[1].target, "/idp/authenticators");
    EXPECT_EQ(exchanges[2].target, "/idp/authenticators");

    // A link to plain http (other than loopback) never gets the credential: the call fails before sending.
    for (const char* link : {"http://org.example.com/idp/authenticators", "ftp://org.example.com/idp/authenticators"}) {
        SCOPED_TRACE(link);
        // Unlike the text above, these links do parse, and they lead to a refusal and not to the
        // default endpoint.
        metadata._links.enroll = AuthenticatorMetaDataModel::Links::EnrollLink{link};
        SummaryCalls calls;
        api->enrollAuthenticatorRequest(url(""), metadata, std::nullopt, std::nullopt, pushAndSignedNonce(),
                                        ServerAPIToken::accessToken(kAcceptedAccessToken), calls.callback());
        // Checked before first(), which would wait for a late completion and so hide that the
        // refusal was not immediate.
        ASSERT_EQ(calls.count(), 1u) << "completes at once";
        auto [outcome] = calls.first();
        ASSERT_TRUE(outcome.isFailure());
        EXPECT_EQ(outcome.error().kind(), Kind::internalError);
        // rfind with position 0 tests for a prefix, which leaves the rest of the message free.
        EXPECT_EQ(outcome.error().message().rfind("Refused to send credentials to an insecure URL", 0), 0u);
    }
    // Shows that a refused link does not fall back to the org's own endpoint either.
    EXPECT_TRUE(newExchanges().empty());
}

// The enrollment id is one path segment of the update's address, whatever the org put in it.
TEST_F(FakeOrgTest, UpdateIsSentAsPutAndNeedsAToken) {
    const auto metadata = downloadMetadata("key-app");
    const auto enrolled = enroll(metadata, pushAndSignedNonce());
    // Drops the download and the enrollment, so the update is exchange 0 below.
    newExchanges();

    SummaryCalls updated;
    api->updateAuthenticatorRequest(url(""), enrolled.enrollmentId, metadata, std::nullopt, std::nullopt,
                                    pushAndSignedNonce(), ServerAPIToken::accessToken(kAcceptedAccessToken),
                                    updated.callback());
    auto [outcome] = updated.first();
    // The streamed text is evaluated just when the assertion fails, so error() is not called on a
    // successful outcome.
    ASSERT_TRUE(outcome.isSuccess()) << outcome.error().debugDescription();
    // An update keeps the enrollment's id, and its summary again includes the one-time-password
    // factor beside the two that were sent.
    EXPECT_EQ(outcome.value().enrollmentId, enrolled.enrollmentId);
    EXPECT_EQ(outcome.value().factors.size(), 3u);

    SummaryCalls withoutToken;
    api->updateAuthenticatorRequest(url(""), enrolled.enrollmentId, metadata, std::nullopt, std::nullopt,
                                    pushAndSignedNonce(), ServerAPIToken::none(), withoutToken.callback());
    ASSERT_EQ(withoutToken.count(), 1u) << "completes at once";
    EXPECT_EQ(std::get<0>(withoutToken.first()).error().message(), "No token provided for update enrollment request");

    ResultCalls deleteWithoutToken;
    api->deleteAuthenticatorRequest(url("/idp/authenticators/" + enrolled.enrollmentId), ServerAPIToken::none(),
                                    deleteWithoutToken.callback());
    ASSERT_EQ(deleteWithoutToken.count(), 1u) << "completes at once";
    auto [noResult, deleteError] = deleteWithoutToken.first();
    // Nothing was sent, so there is no result to hand over with the error.
    EXPECT_EQ(noResult, nullptr);
    EXPECT_EQ(deleteError->message(), "No token provided for update enrollment request");

    // None of these is known to the org, and its answer is read as a deleted enrollment. The slash
    // in "a/b" must not split the path, so it is sent as %2F. The percent signs in "%2e%2e" are
    // escaped again, to %252e%252e, so a server that decodes once gets the id's own text and not
    // "..".
    for (const char* id : {"aen-missing", "a/b", "%2e%2e"}) {
        SCOPED_TRACE(id);
        SummaryCalls unknown;
        api->updateAuthenticatorRequest(url(""), id, metadata, std::nullopt, std::nullopt, pushAndSignedNonce(),
                                        ServerAPIToken::accessToken(kAcceptedAccessToken), unknown.callback());
        auto [missing] = unknown.first();
        ASSERT_TRUE(missing.isFailure());
        EXPECT_EQ(missing.error().errorModel()->errorCode->kind(), ServerErrorCode::Kind::enrollmentDeleted);
        drain();
        EXPECT_EQ(unknown.count(), 1u);
    }
    // Escaping cannot help with these: a dot segment is resolved away when a URL is normalized,
    // and an empty id would leave the address of the whole collection. They are refused before
    // sending.
    for (const char* id : {".", "..", ""}) {
        SCOPED_TRACE(id);
        SummaryCalls refused;
        api->updateAuthenticatorRequest(url(""), id, metadata, std::nullopt, std::nullopt, pushAndSignedNonce(),
                                        ServerAPIToken::accessToken(kAcceptedAccessToken), refused.callback());
        ASSERT_EQ(refused.count(), 1u) << "completes at once";
        EXPECT_EQ(std::get<0>(refused.first()).error().kind(), Kind::internalError);
    }
    drain();
    // Checked this late so that a second completion arriving during the later calls would still be
    // counted.
    EXPECT_EQ(updated.count(), 1u);

    const auto exchanges = newExchanges();
    // One update and the three unknown ids. The calls without a token and those with refused ids
    // left no exchange.
    ASSERT_EQ(exchanges.size(), 4u);
    EXPECT_EQ(exchanges[0].method, "PUT");
    EXPECT_EQ(exchanges[0].target, "/idp/authenticators/" + enrolled.enrollmentId);
    EXPECT_EQ(exchanges[0].header("Authorization"), std::string("Bearer ") + kAcceptedAccessToken);
    EXPECT_EQ(exchanges[0].header("Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(exchanges[0].body)["authenticatorId"], "aut1");
    EXPECT_EQ(exchanges[1].target, "/idp/authenticators/aen-missing");
    EXPECT_EQ(exchanges[2].target, "/idp/authenticators/a%2Fb");
    EXPECT_EQ(exchanges[3].target, "/idp/authenticators/%252e%252e") << "an escape in the id is the id's own text";
}

TEST_F(FakeOrgTest, StatusTableOverTheWire) {
    // The status and body pick the answer of the fake's test route. An empty error means the call
    // is to succeed, and an empty modelCode means the error carries no parsed error body.
    struct Row {
        int status;
        const char* body;
        std::optional<Kind> error;
        std::optional<std::string> modelCode;
    };
    // 299 and 300 sit on either side of the border between success and error. The two 401 rows
    // differ in the body alone: text that is not JSON still gives serverAPIError, but without a
    // model. On a 200 the same kind of body is no error, since the call does not interpret it.
    const Row rows[] = {
        // A 1xx is interim in HTTP/1.1: the transport waits for a final status and fails on the body instead.
        {199, "json", Kind::networkError, std::nullopt},    {204, "none", std::nullopt, std::nullopt},
        {299, "json", std::nullopt, std::nullopt},          {200, "text", std::nullopt, std::nullopt},
        {300, "empty", Kind::serverAPIError, std::nullopt}, {401, "json", Kind::serverAPIError, "E0000011"},
        {401, "text", Kind::serverAPIError, std::nullopt},  {500, "none", Kind::serverAPIError, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.status) + " " + row.body);
        ResultCalls calls;
        // This call serves as the probe because it takes a complete address; with neither headers
        // nor a body it is a plain GET.
        api->verifyDeviceChallenge(url("/test/status/" + std::to_string(row.status) + "?body=" + row.body),
                                   std::nullopt, std::nullopt, calls.callback());
        auto [result, error] = calls.first();
        // Even a network error comes with a result; what it lacks is the response inside, as
        // checked below.
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(error.has_value(), row.error.has_value()) << (error ? error->debugDescription() : "");
        ASSERT_EQ(result->response.has_value(), row.error != Kind::networkError);
        if (result->response) {
            EXPECT_EQ(result->response->statusCode, row.status);
        }
        if (error) {
            // Reading row.error is valid here, because the assertion above has shown that it is
            // set exactly when error is.
            EXPECT_EQ(error->kind(), *row.error);
            ASSERT_EQ(error->errorModel().has_value(), row.modelCode.has_value());
            if (row.modelCode) {
                EXPECT_EQ(error->errorModel()->errorCode->rawValue(), *row.modelCode);
            }
        }
        drain();
        EXPECT_EQ(calls.count(), 1u);
    }
    // The 199 row counts as well: its request reached the org, although no final status came back.
    EXPECT_EQ(newExchanges().size(), std::size(rows));
}

TEST_F(FakeOrgTest, VerificationIsAPostWithABodyOrAGetWithTheQuery) {
    // The challenge response holds no character that JSON would escape, so it can be joined into
    // the text directly.
    const std::string body =
        std::string(R"({"method":"signed_nonce","challengeResponse":")") + kChallengeResponse + "\"}";
    ResultCalls posted;
    api->verifyDeviceChallenge(url("/idp/authenticators/challenge/verify"), std::nullopt,
                               platform::bytesFromString(body), posted.callback());
    EXPECT_FALSE(std::get<1>(posted.first()).has_value());

    ResultCalls withHeaders;
    // With headers supplied by the caller, the call no longer adds its own Content-Type.
    api->verifyDeviceChallenge(url("/idp/authenticators/challenge/verify"),
                               HTTPFields{{"Origin", "https://login.example.test"}, {"User-Agent", "Browser/1"}},
                               platform::bytesFromString(body), withHeaders.callback());
    EXPECT_FALSE(std::get<1>(withHeaders.first()).has_value());

    // Without a body the answer travels in the address, which is the form that could put it into
    // the log.
    platform::UrlComponents components(url("/idp/authenticators/challenge/verify"));
    components.setQueryItems(
        std::vector<platform::UrlQueryItem>{{"challengeResponse", kChallengeResponse}, {"stateHandle", kStateHandle}});
    ResultCalls inQuery;
    api->verifyDeviceChallenge(*components.url(), std::nullopt, std::nullopt, inQuery.callback());
    EXPECT_FALSE(std::get<1>(inQuery.first()).has_value());
    drain();
    EXPECT_EQ(posted.count() + withHeaders.count() + inQuery.count(), 3u);

    const auto exchanges = newExchanges();
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0].method, "POST");
    // Compared as text and not as JSON, because the body has to go out exactly as it was given.
    EXPECT_EQ(exchanges[0].body, body);
    EXPECT_EQ(exchanges[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(exchanges[0].header("Authorization").has_value());
    EXPECT_EQ(exchanges[1].header("Origin"), "https://login.example.test");
    // An absent header passes too, since an empty optional is unequal to a string.
    EXPECT_NE(exchanges[1].header("Content-Type"), "application/json") << "given headers are used as they are";
    // Header values are added, never replaced: the caller's User-Agent stays, the SDK's follows it.
    EXPECT_EQ(exchanges[1].header("User-Agent"), "Browser/1, " + expectedUserAgent());
    EXPECT_EQ(exchanges[2].method, "GET");
    EXPECT_EQ(exchanges[2].body, "");
    // Neither value has a character that needs escaping, so the query appears as it was set, in
    // the same order.
    EXPECT_EQ(exchanges[2].target, std::string("/idp/authenticators/challenge/verify?challengeResponse=") +
                                       kChallengeResponse + "&stateHandle=" + kStateHandle);
    // The log names where the answer went, never what the query carried.
    EXPECT_TRUE(
        logger->contains(VelkLoggerLogLevel::info, "Verifying Device Challenge",
                         "URL: " + base().substr(0, base().rfind(':')) + "/idp/authenticators/challenge/verify"));
}

TEST_F(FakeOrgTest, OrgIdAndPendingChallenges) {
    ResultCalls orgId;
    // Takes no token: the organization's description is read without an Authorization header.
    api->downloadOrgId(url(""), orgId.callback());
    auto [result, error] = orgId.first();
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(Json::parse(platform::stringFromBytes(*result->data))["id"], "00o-fake-org");

    // The nested calls leave two exchanges, the download at index 1 and the enrollment at index 2,
    // which puts the request for pending challenges at index 3.
    const auto summary = enroll(downloadMetadata("key-nolink"), pushAndSignedNonce());
    // The address comes from the org's answer to the enrollment and is not built by the SDK.
    // Factor 0 is push, as pushAndSignedNonce puts it first.
    const auto pending =
        std::dynamic_pointer_cast<VelkFactorPush>(summary.factors.at(0))->factorData()->pushLinks()->pendingLink;
    ASSERT_TRUE(pending.has_value());
    ResultCalls challenges;
    api->pendingChallenge(*platform::Url::parse(*pending), AuthToken::bearer(kAcceptedAccessToken),
                          challenges.callback());
    auto [pendingResult, pendingError] = challenges.first();
    EXPECT_FALSE(pendingError.has_value());
    // The body is passed on unread; an empty array means that no challenge is waiting.
    EXPECT_EQ(platform::stringFromBytes(*pendingResult->data), "[]");

    ResultCalls insecure;
    // The rule for enroll links holds here as well: an access token does not go to a plain http
    // address outside loopback, and the call ends before sending.
    api->pendingChallenge(*platform::Url::parse("http://org.example.com/idp/authenticators/aen1/methods/p/pending"),
                          AuthToken::bearer(kAcceptedAccessToken), insecure.callback());
    ASSERT_EQ(insecure.count(), 1u) << "completes at once";
    auto [noResult, refusal] = insecure.first();
    EXPECT_EQ(noResult, nullptr);
    EXPECT_EQ(refusal->kind(), Kind::internalError);
    drain();
    EXPECT_EQ(orgId.count() + challenges.count(), 2u);

    const auto exchanges = newExchanges();
    ASSERT_EQ(exchanges.size(), 4u);
    EXPECT_EQ(exchanges[0].method, "GET");
    EXPECT_EQ(exchanges[0].target, "/.well-known/velk-organization");
    EXPECT_FALSE(exchanges[0].header("Authorization").has_value());
    // This GET names a content type although its body is empty, unlike the metadata download,
    // which sends none.
    EXPECT_EQ(exchanges[0].header("Content-Type"), "application/json");
    EXPECT_EQ(exchanges[0].body, "");
    EXPECT_EQ(exchanges[3].method, "GET");
    // The link is absolute while the recorded target starts at the path, so the org's address is
    // cut off the front.
    EXPECT_EQ(exchanges[3].target, pending->substr(base().size()));
    EXPECT_EQ(exchanges[3].header("Authorization"), std::string("Bearer ") + kAcceptedAccessToken);
}

TEST_F(FakeOrgTest, MyAccountServerAPIReadsTheAppAuthenticatorConfiguration) {
    // Uses the fixture's client and logger, so the checks in TearDown cover this API too. The last
    // argument is what goes out as the Accept header.
    auto myAccount = std::make_shared<MyAccountServerAPI>(client, nullptr, logger, "1.0.0", "application/json");
    MetadataCalls plain;
    // The key passed in has no effect: it does not appear in the query, and the metadata carries
    // the key from the org's answer.
    myAccount->downloadAuthenticatorMetadata(url(""), "ignored-key", std::nullopt,
                                             ServerAPIToken::activationToken(kAcceptedActivationToken),
                                             plain.callback());
    auto [outcome] = plain.first();
    ASSERT_TRUE(outcome.isSuccess()) << outcome.error().debugDescription();
    // Refers into outcome, which lives to the end of the test; the enroll and update calls below
    // still use it.
    const auto& metadata = outcome.value();
    EXPECT_EQ(metadata.id, "aut1");
    EXPECT_EQ(metadata.key, "key-app");
    EXPECT_EQ(metadata.type, "app");
    // The served configuration states no status, and none is made up for it.
    EXPECT_FALSE(metadata.status.has_value());
    EXPECT_EQ(metadata.name, "Quarnel");
    ASSERT_TRUE(metadata.settings.has_value());
    // The org sends "REQUIRED" in capitals here and "preferred" in small letters in the
    // authenticator list, so the setting must be read in either case.
    EXPECT_EQ(metadata.settings->userVerification,
              AuthenticatorSettingsModel::UserVerificationSetting(
                  AuthenticatorSettingsModel::UserVerificationSetting::Kind::required));
    EXPECT_FALSE(metadata.settings->oauthClientId.has_value()) << "the org's own client id is not taken";
    // The served settings do contain an appInstanceId, and it is not taken over either.
    EXPECT_FALSE(metadata.settings->appInstanceId.has_value());
    // Filled from app_authenticator_enroll_endpoint, so code that enrolls finds the address in the
    // same place as with the other API.
    EXPECT_EQ(metadata._links.enroll->href, base() + "/idp/authenticators");
    // The methods come from supportedMethods and keep its order, with signed nonce ahead of push.
    ASSERT_EQ(metadata._embedded.methods.size(), 2u);
    EXPECT_EQ(metadata._embedded.methods[0].type, AuthenticatorMethod(AuthenticatorMethod::Kind::signedNonce));

    MetadataCalls withClient;
    myAccount->downloadAuthenticatorMetadata(url(""), "ignored-key", "0oa-given",
                                             ServerAPIToken::activationToken(kAcceptedActivationToken),
                                             withClient.callback());
    // The caller's client id ends up in two places: in these settings, and in the query checked at
    // the end.
    EXPECT_EQ(std::get<0>(withClient.first()).value().settings->oauthClientId, "0oa-given");

    MetadataCalls refused;
    // Sent without a token and refused by the org, hence a serverAPIError and a third exchange.
    myAccount->downloadAuthenticatorMetadata(url(""), "ignored-key", std::nullopt, ServerAPIToken::none(),
                                             refused.callback());
    auto [refusal] = refused.first();
    ASSERT_TRUE(refusal.isFailure());
    EXPECT_EQ(refusal.error().kind(), Kind::serverAPIError);
    EXPECT_FALSE(logger->contains(VelkLoggerLogLevel::error, "Policy request"));

    // No enroll or update request of its own: each completes at once with an error, and nothing is sent.
    const auto before = readRecords().size();
    SummaryCalls enrollCalls;
    SummaryCalls updateCalls;
    myAccount->enrollAuthenticatorRequest(url(""), metadata, std::nullopt, std::nullopt, pushAndSignedNonce(),
                                          ServerAPIToken::accessToken(kAcceptedAccessToken), enrollCalls.callback());
    myAccount->updateAuthenticatorRequest(url(""), "aen1", metadata, std::nullopt, std::nullopt, pushAndSignedNonce(),
                                          ServerAPIToken::accessToken(kAcceptedAccessToken), updateCalls.callback());
    ASSERT_EQ(enrollCalls.count(), 1u);
    ASSERT_EQ(updateCalls.count(), 1u);
    // Both calls were given a token the org accepts, so the error is about the operation and not
    // about the credential.
    EXPECT_EQ(std::get<0>(enrollCalls.first()).error().kind(), Kind::internalError);
    EXPECT_EQ(std::get<0>(updateCalls.first()).error().kind(), Kind::internalError);
    EXPECT_EQ(readRecords().size(), before);
    drain();
    EXPECT_EQ(plain.count() + withClient.count() + refused.count(), 3u);

    const auto exchanges = newExchanges();
    ASSERT_EQ(exchanges.size(), 3u);
    // Without a client id the query is empty but still present, which leaves the question mark at
    // the end.
    EXPECT_EQ(exchanges[0].target, "/.well-known/app-authenticator-configuration?");
    EXPECT_EQ(exchanges[0].header("Authorization"), std::string("VTDT ") + kAcceptedActivationToken);
    EXPECT_EQ(exchanges[0].header("Accept"), "application/json");
    EXPECT_EQ(exchanges[1].target, "/.well-known/app-authenticator-configuration?oauthClientId=0oa-given");
}

}  // namespace
}  // namespace velk::sdk
