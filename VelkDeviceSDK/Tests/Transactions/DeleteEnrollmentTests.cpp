// The delete-enrollment transaction against the fake org, which records every exchange and accepts a device's
// authentication token only when a key registered for that enrollment verifies it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/HttpSession.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionDeleteEnrollment.h"
#include "VelkDeviceSDK/Sources/QuarnelServerAPI.h"
#include "VelkDeviceSDK/Sources/QuarnelTransactionDeleteEnrollment.h"
#include "VelkDeviceSDK/Tests/Networking/FakeOrgFixture.h"
#include "VelkDeviceSDK/Tests/Transactions/TransactionsTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;
using Kind = DeviceAuthenticatorError::Kind;
using DeleteCalls = CallRecorder<std::optional<DeviceAuthenticatorError>>;

// Has to stay equal to the Bearer entry in kDeleteOrgConfig, the only token the fake org is
// configured with. TearDown also searches the log for this exact string.
constexpr const char* kDeleteAccessToken = "user-access-token";

// The one authenticator sits under "key-app", the key enrollAtOrg asks for, and offers both the
// push and the signed_nonce method, so tests can enroll with either or both.
constexpr const char* kDeleteOrgConfig = R"({
  "orgId": "00o-fake-org",
  "tokens": {"Bearer": "user-access-token"},
  "authenticators": {
    "key-app": [{"id": "aut1", "key": "key-app", "type": "app", "status": "ACTIVE", "_links": {},
                 "_embedded": {"methods": [{"type": "push", "status": "ACTIVE"},
                                           {"type": "signed_nonce", "status": "ACTIVE"}]}}]
  },
  "appAuthenticatorConfiguration": {}
})";

// A server API that answers a delete with neither an exchange nor an error.
class SilentServerAPI : public QuarnelServerAPI {
public:
    using QuarnelServerAPI::QuarnelServerAPI;
    // Overrides only the delete, so that the transaction is handed a null result together with no
    // error.
    void deleteAuthenticatorRequest(const platform::Url&, const ServerAPIToken&,
                                    ServerAPIResultCompletion completion) override {
        // Completes synchronously, before the call returns, and without touching the network.
        completion(nullptr, std::nullopt);
    }
};

// Each test enrolls at the org through api_, builds a matching device-side enrollment, runs a
// delete transaction on it and then reads what the org recorded. The org is shared by the whole
// suite, while the server API, the crypto manager and the signer are new for each test.
class DeleteEnrollmentTest : public KeychainTest, protected FakeOrgClient {
protected:
    // The org is a static member and outlives every single test, so it is released here once the
    // last test of the suite has run.
    static void TearDownTestSuite() { org_.reset(); }

    void SetUp() override {
        connectTo(org_.get(), logger_);  // started by the first test: one that cannot start fails the test
        api_ = std::make_shared<QuarnelServerAPI>(client_, crypto_, logger_);
    }

    // No log line carries a credential.
    void TearDown() override { expectNoCredentialLogged(*logger_, {kDeleteAccessToken}); }

    // Reads the running org, so it may be called only after SetUp has started it.
    static std::string base() { return org_->base(); }

    // A key generated in the keychain under its tag.
    struct DeviceKey {
        // The tag is how device-side methods refer to the key; the JWK is what the org registers
        // and what a signature is later checked against.
        std::string tag;
        VelkJWK jwk;
    };
    DeviceKey deviceKey(const std::string& tag) { return {tag, generateKey(*crypto_, tag)}; }

    // Describes one method for the enroll request. Without a uv key the tag stays unset, user
    // verification is marked as unsupported and the key model holds an explicit null, so the three
    // places always agree.
    static EnrollingFactor factor(AuthenticatorMethod::Kind kind, const DeviceKey& pop,
                                  const std::optional<DeviceKey>& uv = std::nullopt) {
        EnrollingFactor enrolling;
        enrolling.methodType = kind;
        enrolling.proofOfPossessionKeyTag = pop.tag;
        if (uv) enrolling.userVerificationKeyTag = uv->tag;
        enrolling.supportUserVerification = uv.has_value();
        enrolling.keys = SigningKeysModel{pop.jwk, uv ? SigningKeysModel::UserVerificationKey::keyValue(uv->jwk)
                                                      : SigningKeysModel::UserVerificationKey::null()};
        enrolling.transactionTypes = TransactionType::LOGIN;
        return enrolling;
    }

    // Enrolls at the org with the methods' public keys, which the org then accepts device tokens from; the org's
    // id of the new enrollment.
    std::string enrollAtOrg(const std::vector<EnrollingFactor>& factors) {
        // Enrolling takes two requests: the metadata downloaded first is an argument of the enroll
        // call that follows.
        CallRecorder<platform::Result<AuthenticatorMetaDataModel, DeviceAuthenticatorError>> metadata;
        api_->downloadAuthenticatorMetadata(orgURL(), "key-app", std::nullopt,
                                            ServerAPIToken::accessToken(kDeleteAccessToken), metadata.callback());
        auto [downloaded] = metadata.first();
        // Throws instead of using ASSERT_TRUE, because GoogleTest's fatal assertions work only in
        // functions returning void and this one returns the id.
        if (downloaded.isFailure()) throw std::runtime_error(downloaded.error().debugDescription());
        CallRecorder<platform::Result<EnrollmentSummary, DeviceAuthenticatorError>> enrolled;
        api_->enrollAuthenticatorRequest(orgURL(), downloaded.value(), std::nullopt, std::nullopt, factors,
                                         ServerAPIToken::accessToken(kDeleteAccessToken), enrolled.callback());
        auto [summary] = enrolled.first();
        if (summary.isFailure()) throw std::runtime_error(summary.error().debugDescription());
        // Discards the records of the metadata and enroll requests, so that the next
        // newExchanges() in a test holds only what the delete sent.
        newExchanges();
        return summary.value().enrollmentId;
    }

    static platform::Url orgURL() { return *platform::Url::parse(base()); }

    // Runs either transaction type to its end and returns its error, or nullopt on success. A null
    // api stands for the fixture's api_, which lets table rows leave it out; an access token of
    // nullopt makes the transaction sign with a device key instead.
    template <class Transaction>
    std::optional<DeviceAuthenticatorError> runDelete(const std::shared_ptr<AuthenticatorEnrollment>& enrollment,
                                                      std::optional<std::string> accessToken,
                                                      std::shared_ptr<ServerAPIProtocol> api = nullptr) {
        auto transaction = std::make_shared<Transaction>(enrollment, std::move(accessToken), api ? api : api_, nullptr,
                                                         crypto_, signer_, logger_);
        DeleteCalls calls;
        transaction->deleteEnrollment(calls.callback());
        transaction.reset();  // the transaction keeps itself alive until it has completed
        // The order matters: the outcome is taken, then the wait lets the transaction let go of
        // its callback, and only then are the calls counted. Counting earlier could miss a second
        // completion.
        auto [error] = calls.first();
        calls.waitUntilReleased();
        EXPECT_EQ(calls.count(), 1u) << "exactly one completion";
        return error;
    }

    // The default URL is evaluated at each call, so it follows the running org. Passing another
    // one points the delete elsewhere while the id stays the same.
    std::shared_ptr<AuthenticatorEnrollment> enrollment(const std::string& id, AuthenticatorEnrollment::Factors factors,
                                                        const std::string& url = base()) {
        return makeEnrollment(crypto_, std::move(factors), id, url);
    }

    // Matches the event name and the whole message, not a part of it, among the entries logged
    // since the logger was last cleared.
    bool logged(const std::string& message) {
        for (const auto& entry : logger_->entries()) {
            if (entry.eventName == "DeleteTransaction" && entry.message == message) return true;
        }
        return false;
    }

    static inline quarnel::testsupport::SuiteResource<FakeOrg> org_{[] { return FakeOrg::start(kDeleteOrgConfig); }};
    // Working folder for the PyJWT check of device tokens.
    quarnel::testsupport::TemporaryDirectory folder_;
    std::shared_ptr<VelkCryptoManager> crypto_ =
        std::make_shared<VelkCryptoManager>(kGroupA, std::make_shared<SecKeyHelper>(), logger_);
    // Keeps a record of the signatures it is asked for, so a test can show that none was made.
    std::shared_ptr<RecordingJWTGenerator> signer_ = std::make_shared<RecordingJWTGenerator>(logger_);
    std::shared_ptr<QuarnelServerAPI> api_;
};

// With the user's access token the request says "Bearer" and no device key is read: the enrollment's keys are not
// even in the keychain.
TEST_F(DeleteEnrollmentTest, WithAnAccessTokenNoDeviceKeyIsRead) {
    const auto pop = deviceKey("sn-pop");
    const auto id = enrollAtOrg({factor(AuthenticatorMethod::Kind::signedNonce, pop)});
    // The key may go only after enrolling, which needed its public half. From here on an attempt
    // to sign with it could not succeed, so a successful delete proves that the access token was
    // enough.
    ASSERT_TRUE(crypto_->deleteKeyPair("sn-pop"));

    const auto error = runDelete<QuarnelTransactionDeleteEnrollment>(
        enrollment(id, {signedNonceMethod(crypto_, "sn-pop")}), kDeleteAccessToken);
    // The streamed part is evaluated only when the expectation fails, which is when there is an
    // error to dereference.
    EXPECT_FALSE(error.has_value()) << error->debugDescription();
    EXPECT_TRUE(signer_->signings().empty());
    const auto exchanges = newExchanges();
    // Fatal, because the lines below index the first exchange.
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].method, "DELETE");
    EXPECT_EQ(exchanges[0].target, "/idp/authenticators/" + id);
    EXPECT_EQ(exchanges[0].header("Authorization"), std::string("Bearer ") + kDeleteAccessToken);
    EXPECT_EQ(exchanges[0].status, 204);
    EXPECT_TRUE(logged("Running enrollment delete flow"));
    EXPECT_TRUE(logged("Delete has been successful"));
}

// Without one, the request carries a device token that the org verifies with the keys it registered; which key
// signs follows the transaction's key rule.
TEST_F(DeleteEnrollmentTest, WithoutOneTheOrgVerifiesTheDeviceToken) {
    const auto snPop = deviceKey("sn-pop");
    const auto pushPop = deviceKey("push-pop");
    const auto pushUv = deviceKey("push-uv");
    // The methods registered at the org and those on the device are given separately, although
    // they must name the same keys; signer is the key expected to have signed.
    struct Row {
        const char* name;
        bool product;
        std::vector<EnrollingFactor> atOrg;
        AuthenticatorEnrollment::Factors onDevice;
        DeviceKey signer;
    };
    const std::vector<Row> rows = {
        {"product: the push method's user-verification key, as the signed-nonce method has none",
         true,
         {factor(AuthenticatorMethod::Kind::signedNonce, snPop),
          factor(AuthenticatorMethod::Kind::push, pushPop, pushUv)},
         {signedNonceMethod(crypto_, "sn-pop"), pushMethod(crypto_, "push-pop", "push-uv")},
         pushUv},
        {"product: signed nonce only",
         true,
         {factor(AuthenticatorMethod::Kind::signedNonce, snPop)},
         {signedNonceMethod(crypto_, "sn-pop")},
         snPop},
        {"base: the push method's key",
         false,
         {factor(AuthenticatorMethod::Kind::signedNonce, snPop), factor(AuthenticatorMethod::Kind::push, pushPop)},
         {signedNonceMethod(crypto_, "sn-pop"), pushMethod(crypto_, "push-pop")},
         pushPop},
    };
    // Each row enrolls again, as the delete of the row before has removed its enrollment.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto id = enrollAtOrg(row.atOrg);
        const auto error =
            row.product ? runDelete<QuarnelTransactionDeleteEnrollment>(enrollment(id, row.onDevice), std::nullopt)
                        : runDelete<VelkTransactionDeleteEnrollment>(enrollment(id, row.onDevice), std::nullopt);
        EXPECT_FALSE(error.has_value()) << error->debugDescription();
        const auto exchanges = newExchanges();
        ASSERT_EQ(exchanges.size(), 1u);
        // A 204 shows only that some registered key verified the token. In the first row three
        // keys are registered, so the PyJWT check further down is what tells push-uv from sn-pop
        // and push-pop.
        EXPECT_EQ(exchanges[0].status, 204) << exchanges[0].answer;
        const auto authorization = exchanges[0].header("Authorization").value_or("");
        // The scheme and its space are five characters, which is the offset substr(5) uses to cut
        // out the bare token.
        ASSERT_TRUE(authorization.starts_with("TKWS "));
        const auto verified = verifyWithPyJWT(folder_.path(), authorization.substr(5), row.signer.jwk, base());
        EXPECT_EQ(verified.exitStatus, 0) << verified.output;
    }

    // The base transaction knows only push keys: for a signed-nonce-only enrollment it sends nothing.
    const auto id = enrollAtOrg({factor(AuthenticatorMethod::Kind::signedNonce, snPop)});
    const auto error = runDelete<VelkTransactionDeleteEnrollment>(
        enrollment(id, {signedNonceMethod(crypto_, "sn-pop")}), std::nullopt);
    // Fatal, since the error is dereferenced next.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::internalError);
    EXPECT_EQ(error->message(), "Proof of possession key tag is not found");
    EXPECT_TRUE(newExchanges().empty());
}

// Every failure completes once with its error; the org sees at most the one request, and the enrollment id is
// always exactly one path segment.
TEST_F(DeleteEnrollmentTest, Failures) {
    // Present in the keychain but never registered at the org, which knows only the key "other".
    // Signing with it therefore works on the device and is refused by the org.
    deviceKey("sn-pop");
    // Several rows share this enrollment. That works because none of them deletes it: the org
    // either refuses the request or never receives one.
    const auto registered = enrollAtOrg({factor(AuthenticatorMethod::Kind::signedNonce, deviceKey("other"))});
    auto silent = std::make_shared<SilentServerAPI>(client_, crypto_, logger_);
    struct Row {
        const char* name;
        std::shared_ptr<AuthenticatorEnrollment> enrollment;
        std::optional<std::string> accessToken;
        std::shared_ptr<ServerAPIProtocol> api;
        Kind kind;
        std::string text;                   // the message, or the org's error code
        std::optional<std::string> target;  // what the org received, when anything
    };
    // A slash can be escaped, so "a/b" travels as "a%2Fb" and the org answers that it is unknown.
    // Escaping does not help "." and "..", which URL handling treats as dot segments that change
    // the path, so these ids end in an internal error with no request, whether or not an access
    // token is given.
    const std::vector<Row> rows = {
        {"unknown at the org", enrollment("aen-unknown", {signedNonceMethod(crypto_, "sn-pop")}), kDeleteAccessToken,
         nullptr, Kind::serverAPIError, "E0000154", "/idp/authenticators/aen-unknown"},
        {"an id with a slash stays one segment", enrollment("a/b", {signedNonceMethod(crypto_, "sn-pop")}),
         kDeleteAccessToken, nullptr, Kind::serverAPIError, "E0000154", "/idp/authenticators/a%2Fb"},
        {"signed by a key the org never registered", enrollment(registered, {signedNonceMethod(crypto_, "sn-pop")}),
         std::nullopt, nullptr, Kind::serverAPIError, "E0000011", "/idp/authenticators/" + registered},
        {"the device key is gone", enrollment(registered, {signedNonceMethod(crypto_, "gone")}), std::nullopt, nullptr,
         Kind::securityError, "", std::nullopt},
        {"the org cannot be reached",
         enrollment(registered, {signedNonceMethod(crypto_, "sn-pop")}, "https://127.0.0.1:1"), kDeleteAccessToken,
         nullptr, Kind::networkError, "", std::nullopt},
        {"an id of \".\"", enrollment(".", {signedNonceMethod(crypto_, "sn-pop")}), kDeleteAccessToken, nullptr,
         Kind::internalError, "", std::nullopt},
        {"an id of \"..\"", enrollment("..", {signedNonceMethod(crypto_, "sn-pop")}), std::nullopt, nullptr,
         Kind::internalError, "", std::nullopt},
        {"neither an answer nor an error", enrollment(registered, {signedNonceMethod(crypto_, "sn-pop")}),
         kDeleteAccessToken, silent, Kind::genericError, "No valid response from server", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Entries of earlier rows are dropped, so the check for the success message concerns this
        // row alone.
        logger_->clear();
        const auto error = runDelete<QuarnelTransactionDeleteEnrollment>(row.enrollment, row.accessToken, row.api);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), row.kind) << error->debugDescription();
        // For an error from the org, text holds its error code and is compared with the parsed
        // error model. For other kinds it is the message, and an empty text leaves the message
        // unchecked.
        if (row.kind == Kind::serverAPIError) {
            ASSERT_TRUE(error->errorModel() && error->errorModel()->errorCode);
            EXPECT_EQ(error->errorModel()->errorCode->rawValue(), row.text);
        } else if (!row.text.empty()) {
            EXPECT_EQ(error->message(), row.text);
        }
        EXPECT_FALSE(logged("Delete has been successful"));
        const auto exchanges = newExchanges();
        // A row without a target expects that the org received nothing at all, not merely that it
        // refused something.
        ASSERT_EQ(exchanges.size(), row.target ? 1u : 0u);
        if (row.target) {
            EXPECT_EQ(exchanges[0].target, *row.target);
        }
    }
}

}  // namespace
}  // namespace velk::sdk
