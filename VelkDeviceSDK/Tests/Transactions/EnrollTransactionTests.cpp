// The enroll transaction, its product subclass and the push-token update against the fake org, which records
// every exchange and accepts a device's authentication token ("TKWS") only when PyJWT verifies it with a key the
// enrollment registered. Keys live in an in-memory keychain; the store is an in-memory spy.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/Encoding.h"
#include "Platform/HttpSession.h"
#include "Platform/UserDefaults.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkEnrollmentTransactionFactory.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionEnroll.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionPushTokenUpdate.h"
#include "VelkDeviceSDK/Sources/QuarnelServerAPI.h"
#include "VelkDeviceSDK/Sources/QuarnelTransactionEnroll.h"
#include "VelkDeviceSDK/Tests/Networking/FakeOrgFixture.h"
#include "VelkDeviceSDK/Tests/Transactions/TransactionsTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;
using Kind = DeviceAuthenticatorError::Kind;
using Json = nlohmann::json;

// Both tokens must match the "tokens" table of kEnrollOrgConfig, where the access token is listed
// under "Bearer" and the activation token under "VTDT". Change them in both places together. A
// value that is not in the table, such as the "expired-token" used further down, is answered with
// 401. TearDown also searches the log for these two strings.
constexpr const char* kEnrollAccessToken = "user-access-token";
constexpr const char* kEnrollActivationToken = "user-activation-token";

// Each authenticator key serves a different choice of methods. "key-app" offers push and
// signed_nonce, so the product and the base class pick different ones from the same metadata.
// "key-push" lists totp before push, so something has to be passed over first. "key-unknown" holds
// only webauthn, which neither class enrolls. The document under "/numeric-id" has an id of the
// wrong JSON type.
constexpr const char* kEnrollOrgConfig = R"({
  "orgId": "00o-fake-org",
  "tokens": {"Bearer": "user-access-token", "VTDT": "user-activation-token"},
  "acceptAnonymous": true,
  "orgDocuments": {"/numeric-id": {"id": 42}},
  "authenticators": {
    "key-app": [{"id": "aut1", "key": "key-app", "type": "app", "status": "ACTIVE", "_links": {},
                 "_embedded": {"methods": [{"type": "push", "status": "ACTIVE"},
                                           {"type": "signed_nonce", "status": "ACTIVE"}]}}],
    "key-push": [{"id": "aut2", "key": "key-push", "type": "app", "status": "ACTIVE", "_links": {},
                  "_embedded": {"methods": [{"type": "totp", "status": "INACTIVE"},
                                            {"type": "push", "status": "ACTIVE"}]}}],
    "key-unknown": [{"id": "aut3", "key": "key-unknown", "type": "app", "status": "ACTIVE", "_links": {},
                     "_embedded": {"methods": [{"type": "webauthn", "status": "ACTIVE"}]}}]
  },
  "appAuthenticatorConfiguration": {}
})";

// The enrollment store, in memory, counting what was written and failing on demand.
class SpyStorage : public PersistentStorageProtocol {
public:
    std::vector<std::string> getAllAuthenticatorPoliciesOrgIds() override { return {}; }
    void storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>& policy,
                                  const std::string& orgId) override {
        std::lock_guard lock(mutex_);
        // The switch is tested before the map and the counter are touched, so a failed store
        // leaves the previous policy in place and policyStores counts successful writes only.
        if (failPolicyStore) throw DeviceAuthenticatorError::storageError(StorageError::sqliteError("disk full"));
        policies_[orgId] = policy;
        ++policyStores;
    }
    std::shared_ptr<AuthenticatorPolicyProtocol> authenticatorPolicyForOrgId(const std::string& orgId) override {
        std::lock_guard lock(mutex_);
        const auto found = policies_.find(orgId);
        // A missing policy is a null pointer, whereas a missing device record in
        // deviceEnrollmentByOrgId is an exception. Code under test meets both conventions, so keep
        // them apart when changing the spy.
        return found == policies_.end() ? nullptr : found->second;
    }
    void deleteAuthenticatorPolicyForOrgId(const std::string& orgId) override {
        std::lock_guard lock(mutex_);
        policies_.erase(orgId);
    }

    std::vector<std::string> getAllDeviceEnrollmentsOrgIds() override { return {}; }
    void storeDeviceEnrollment(const VelkDeviceEnrollment& deviceEnrollment, const std::string& orgId) override {
        std::lock_guard lock(mutex_);
        // Storing a second record for the same org replaces the first, so the map holds one device
        // per org. insert_or_assign also works without a default constructor for the record, which
        // operator[] would need.
        devices_.insert_or_assign(orgId, deviceEnrollment);
        ++deviceStores;
    }
    VelkDeviceEnrollment deviceEnrollmentByOrgId(const std::string& orgId) override {
        std::lock_guard lock(mutex_);
        const auto found = devices_.find(orgId);
        if (found == devices_.end()) throw DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
        return found->second;
    }
    void deleteDeviceEnrollmentForOrgId(const std::string& orgId) override {
        std::lock_guard lock(mutex_);
        devices_.erase(orgId);
        // This counts calls and not removed records: a delete for an org without a record is
        // counted too. A test that expects exactly 1 after two enrollments therefore also shows
        // that the first one asked for no deletion.
        ++deviceDeletes;
    }

    void storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) override {
        std::lock_guard lock(mutex_);
        if (failEnrollmentStore) throw DeviceAuthenticatorError::storageError(StorageError::sqliteError("disk full"));
        // Only a weak reference is kept, so storing does not prolong the enrollment's life. A test
        // that wants to find it again must hold the shared pointer from the attempt's result.
        enrollments_[enrollment->enrollmentId()] = enrollment;
        ++enrollmentStores;
    }
    void deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>&) override {}
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> allEnrollments() override { return {}; }
    std::shared_ptr<AuthenticatorEnrollmentProtocol> enrollmentById(const std::string& enrollmentId) override {
        std::lock_guard lock(mutex_);
        const auto found = enrollments_.find(enrollmentId);
        // lock() gives null once the last owner has let go, so a lookup has two ways to come back
        // empty: the id was never stored, or the enrollment no longer exists.
        return found == enrollments_.end() ? nullptr : found->second.lock();
    }
    std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> enrollmentsByOrgId(const std::string&) override {
        return {};
    }
    std::optional<std::int64_t> enrollmentsCount() override { return std::nullopt; }

    // The tests' own way to the record: it answers an absent record with nullopt where
    // deviceEnrollmentByOrgId throws. It returns a copy, so a record taken before a later attempt
    // still shows the old key tag after the stored one has been replaced.
    std::optional<VelkDeviceEnrollment> device(const std::string& orgId) {
        std::lock_guard lock(mutex_);
        const auto found = devices_.find(orgId);
        return found == devices_.end() ? std::nullopt : std::optional(found->second);
    }
    std::shared_ptr<AuthenticatorPolicy> policy(const std::string& orgId) {
        // The lock is taken inside authenticatorPolicyForOrgId. Taking mutex_ here as well would
        // lock a non-recursive mutex twice on one thread. The cast gives null both for an absent
        // policy and for one of another class.
        return std::dynamic_pointer_cast<AuthenticatorPolicy>(authenticatorPolicyForOrgId(orgId));
    }

    // Set before an attempt, read after its completion.
    bool failPolicyStore = false;
    // The two switches hit different stages of an attempt. A policy failure comes after the
    // metadata download and before any key is made; an enrollment failure comes when the org has
    // already accepted the request and keys exist, which is what makes a rollback necessary.
    bool failEnrollmentStore = false;
    int policyStores = 0;
    int deviceStores = 0;
    int deviceDeletes = 0;
    int enrollmentStores = 0;

private:
    // Guards the three maps and the increments of the counters. The tests read the public counters
    // without it, which is why they do so only after an attempt has completed.
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<AuthenticatorPolicyProtocol>> policies_;
    std::map<std::string, VelkDeviceEnrollment> devices_;
    // Weakly: an enrollment holds its store.
    std::map<std::string, std::weak_ptr<AuthenticatorEnrollmentProtocol>> enrollments_;
};

// The signer, counting the enrollment's authentication tokens apart from the device attestation.
class CountingSigner : public RecordingJWTGenerator {
public:
    using RecordingJWTGenerator::RecordingJWTGenerator;
    std::string generate(const std::string& type, const std::optional<std::string>& kid, const JSONEncodable& payload,
                         const platform::KeyRef& key, platform::KeyAlgorithm algorithm) override {
        // Only the token type decides what is counted; every call, counted or not, goes on to the
        // recording generator. The count rises before the signing, so a signing that throws is
        // counted as well.
        if (type == VelkTransaction::kAuthenticationTokenType) ++authenticationTokens;
        return RecordingJWTGenerator::generate(type, kid, payload, key, algorithm);
    }
    // Atomic because the test body reads it without a lock while signings may run on another
    // thread. It grows over the whole test, so a test with several attempts compares differences.
    std::atomic<std::size_t> authenticationTokens{0};
};

// One attempt as the test saw it.
struct Attempt {
    VelkTransactionEnroll::EnrollmentResult result;
    int metadataCalls = 0;
    // How many exchanges the org had recorded when the metadata callback ran.
    std::size_t exchangesAtMetadata = 0;

    // Null stands for a failed attempt and also for a result of another enrollment class. Callers
    // assert success first and then use the pointer.
    std::shared_ptr<AuthenticatorEnrollment> enrollment() const {
        if (result.isFailure()) return nullptr;
        return std::dynamic_pointer_cast<AuthenticatorEnrollment>(result.value());
    }
    // Meant for failed attempts. The assertions that stream error() after checking isSuccess() are
    // no exception, because GoogleTest evaluates the streamed message only when the check has
    // failed.
    const DeviceAuthenticatorError& error() const { return result.error(); }
};

// What jwcrypto read in a request body.
struct RequestReading {
    // The script tells three states of a method's "uv" apart: an object with the key, the string
    // "null" for an explicit null, and the string "absent" when the member was not sent. The
    // difference matters because an explicit null turns user verification off.
    Json methods;
    std::optional<std::string> clientInstanceKey;
};

std::string scheme(const Exchange& exchange) {
    const auto value = exchange.header("Authorization");
    if (!value) return "";
    // "Bearer user-access-token" gives "Bearer". Without a space, find returns npos and substr
    // keeps the whole value; without the header the scheme is empty.
    return value->substr(0, value->find(' '));
}

// Method and path (without the query) of each exchange, with its credential's scheme.
std::vector<std::string> requestLine(const std::vector<Exchange>& exchanges) {
    std::vector<std::string> lines;
    for (const auto& exchange : exchanges) {
        // An exchange without a credential keeps the separating space, so the organization request
        // reads "GET /.well-known/velk-organization " with a blank at the end. Expected values
        // must contain that blank.
        lines.push_back(exchange.method + " " + exchange.target.substr(0, exchange.target.find('?')) + " " +
                        scheme(exchange));
    }
    return lines;
}

// The org is shared by the whole suite, while the store, signer, configuration and API are new for
// each test, since GoogleTest builds a fixture object per test. A test therefore judges requests
// by newExchanges(), which yields what was recorded since it was last asked, and never by the
// org's total.
class EnrollTransactionTest : public KeychainTest, protected FakeOrgClient {
protected:
    // Lets go of the shared org once the last test of the suite has run, and does not leave that
    // to static destruction at process exit.
    static void TearDownTestSuite() { org_.reset(); }

    void SetUp() override {
        // connectTo comes first because the API built next takes client_. That is also why api_ is
        // created here, while the other collaborators have member initializers.
        connectTo(org_.get(), logger_);
        api_ = std::make_shared<QuarnelServerAPI>(client_, crypto_, logger_);
    }

    void TearDown() override {
        // The factory is process-wide state. PushTokenUpdate registers one, and without this reset
        // it would still be in force for whichever test runs next.
        EnrollmentTransactionFactory::setShared(nullptr);
        // No log line carries a credential or a token.
        expectNoCredentialLogged(*logger_, {kEnrollAccessToken, kEnrollActivationToken});
    }

    static std::string base() { return org_->base(); }

    // The defaults describe the plain product enrollment. enrollBiometricKey has three states:
    // absent leaves user verification out of a new enrollment, true asks for a key, and false on
    // an update removes it. Absent transactionTypes end up as LOGIN in a push method.
    EnrollmentContext context(std::optional<std::string> accessToken, std::optional<std::string> activationToken,
                              const std::string& key = "key-app", DeviceToken pushToken = DeviceToken::empty(),
                              std::optional<bool> enrollBiometricKey = std::nullopt,
                              std::optional<TransactionType> transactionTypes = std::nullopt) const {
        return EnrollmentContext(std::move(accessToken), std::move(activationToken), *platform::Url::parse(base()), key,
                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::move(pushToken),
                                 enrollBiometricKey, transactionTypes);
    }

    // The optional arguments select the path through the transaction. Without toUpdate it makes a
    // new enrollment, with it an update; without a policy the metadata is downloaded. Transactions
    // made in one test share the store, signer and configuration, so what one attempt stored is
    // visible to the next.
    template <class Transaction = QuarnelTransactionEnroll>
    std::shared_ptr<Transaction> make(EnrollmentContext enrollmentContext,
                                      std::shared_ptr<AuthenticatorEnrollment> toUpdate = nullptr,
                                      std::shared_ptr<AuthenticatorPolicy> policy = nullptr,
                                      std::shared_ptr<ServerAPIProtocol> api = nullptr) {
        return std::make_shared<Transaction>(
            EnrollTransactionParameters{storage_, crypto_, api ? api : api_, std::move(enrollmentContext),
                                        std::move(toUpdate), nullptr, signer_, config_, std::move(policy), logger_});
    }

    // Runs one attempt; its completion must come exactly once.
    Attempt run(const std::shared_ptr<VelkTransactionEnroll>& transaction) {
        // The callback holds its own reference to this pair, so it stays valid however long the
        // transaction keeps the callback. The first number counts calls; the second is the org's
        // total of recorded exchanges at the latest call.
        auto metadata = std::make_shared<std::pair<int, std::size_t>>(0, 0);
        CallRecorder<VelkTransactionEnroll::EnrollmentResult> calls;
        transaction->enroll(
            [metadata](const AuthenticatorMetaDataModel&) {
                ++metadata->first;
                metadata->second = org_->records().size();
            },
            calls.callback());
        auto [result] = calls.first();
        // The count is read only after the callback has been released. Checked straight after
        // first(), a second completion that arrives late would go unnoticed.
        calls.waitUntilReleased();
        EXPECT_EQ(calls.count(), 1u) << "exactly one completion";
        // Turns the suite-wide total into a number for this attempt. With 7 exchanges already
        // taken by newExchanges() and 9 recorded when the callback ran, the result is 2. The zero
        // case is kept apart because subtracting from an unsigned 0 would wrap round. Exchanges of
        // an earlier attempt must have been taken before, or they are counted here too.
        return Attempt{std::move(result), metadata->first, metadata->second ? metadata->second - recordsSeen() : 0};
    }

    // A successful new enrollment through the given class.
    template <class Transaction = QuarnelTransactionEnroll>
    std::shared_ptr<AuthenticatorEnrollment> enrollNew(EnrollmentContext enrollmentContext) {
        const auto attempt = run(make<Transaction>(std::move(enrollmentContext)));
        // The function returns a value, so the ASSERT macros, which need a void function, cannot
        // be used. The exception ends the test and carries the error's description into the
        // report.
        if (attempt.result.isFailure()) throw std::runtime_error(attempt.error().debugDescription());
        // Discards the exchanges of this preparatory enrollment, so the caller's next
        // newExchanges() starts with the attempt under test. A test that needs the body of the
        // first request calls run() instead.
        newExchanges();
        return attempt.enrollment();
    }

    // The request body read by jwcrypto.
    RequestReading readRequest(const Exchange& exchange) {
        using namespace quarnel::testsupport;
        // The same file is overwritten at each call, so the body must be read before the next one
        // is written; the script runs to its end within this function.
        writeTextFile(folder_.path() / "body.json", exchange.body);
        const auto script =
            std::filesystem::path(VELK_SOURCE_DIR) / "VelkDeviceSDK/Tests/Transactions/Data/enroll_request.py";
        // Standard error is merged into the output so that a Python traceback appears in the
        // failure message. The check on the exit status does not stop the function: output that is
        // not JSON then makes the parse throw, which ends the test as well.
        const auto answer =
            runCommand({VELK_PYTHON, script.string(), (folder_.path() / "body.json").string()}, ErrorOutput::merge);
        EXPECT_EQ(answer.exitStatus, 0) << answer.output;
        const auto json = Json::parse(answer.output);
        RequestReading reading{json["methods"], std::nullopt};
        // An update sends no client-instance key, only an attestation made with it. In any case
        // where the script reports something other than a string, the reading keeps nullopt.
        if (json["clientInstanceKey"].is_string()) reading.clientInstanceKey = json["clientInstanceKey"];
        return reading;
    }

    bool logged(const std::string& message) const {
        for (const auto& entry : logger_->entries()) {
            // The message must match in full, and the event name too, so a changed wording in the
            // transaction shows up here. Tests build the expected text from the error's own
            // description where it varies.
            if (entry.eventName == "EnrollTransaction" && entry.message == message) return true;
        }
        return false;
    }

    bool hasKey(const std::string& tag) { return !keyItems(tag).empty(); }

    std::size_t authenticationTokenSignings() const { return signer_->authenticationTokens; }

    static std::optional<platform::Bytes> storedPushToken(const std::string& enrollmentId) {
        // The key under which a push token is kept consists of this prefix and the enrollment id.
        // Nullopt means nothing was kept, which is the expected outcome for text tokens and empty
        // ones.
        return platform::UserDefaults::standard()->dataForKey("device_token_" + enrollmentId);
    }

    // The resource is given a function that starts the org, not a running org. Enrollments and
    // records left by one test remain there for the next, so no test may rely on the org being
    // empty.
    static inline quarnel::testsupport::SuiteResource<FakeOrg> org_{[] { return FakeOrg::start(kEnrollOrgConfig); }};
    quarnel::testsupport::PrivateXdgHome home_;
    quarnel::testsupport::TemporaryDirectory folder_;
    // These initializers use logger_, which belongs to a base class and so exists before any
    // member of this class is built. Members declared here are initialized in the order of
    // declaration.
    std::shared_ptr<VelkCryptoManager> crypto_ =
        std::make_shared<VelkCryptoManager>(kGroupA, std::make_shared<SecKeyHelper>(), logger_);
    std::shared_ptr<CountingSigner> signer_ = std::make_shared<CountingSigner>(logger_);
    std::shared_ptr<SpyStorage> storage_ = std::make_shared<SpyStorage>();
    std::shared_ptr<ApplicationConfig> config_ = std::make_shared<ApplicationConfig>("Quarnel", "1.0", kGroupB);
    std::shared_ptr<QuarnelServerAPI> api_;
};

// A new enrollment asks the org for its id (no credential), downloads the metadata and enrolls, both with the
// first credential it has; the metadata is stored as the org's policy and handed over before the enroll request.
TEST_F(EnrollTransactionTest, NewEnrollmentRequestsAndTokenKinds) {
    struct Row {
        const char* name;
        std::optional<std::string> accessToken;
        std::optional<std::string> activationToken;
        std::string scheme;
    };
    // The first row carries both tokens and shows that the access token wins. The second has only
    // the activation token, and the third must get by without either.
    const std::vector<Row> rows = {
        {"access token", kEnrollAccessToken, kEnrollActivationToken, "Bearer"},
        {"activation token only", std::nullopt, kEnrollActivationToken, "VTDT"},
        {"no token", std::nullopt, std::nullopt, "Basic"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto transaction = make(context(row.accessToken, row.activationToken));
        const auto attempt = run(transaction);
        ASSERT_TRUE(attempt.result.isSuccess()) << attempt.error().debugDescription();
        // The order is part of the check: the organization request carries no credential even when
        // one is at hand, and both later requests use the same scheme.
        EXPECT_EQ(requestLine(newExchanges()), (std::vector<std::string>{"GET /.well-known/velk-organization ",
                                                                         "GET /api/v1/authenticators " + row.scheme,
                                                                         "POST /idp/authenticators " + row.scheme}));
        EXPECT_EQ(attempt.metadataCalls, 1);
        // Two exchanges are the organization document and the metadata download. A value of 3
        // would mean that the enroll request had gone out before the caller was told.
        EXPECT_EQ(attempt.exchangesAtMetadata, 2u) << "the metadata arrives before the enroll request leaves";
        // A new enrollment has no registered key yet that could speak for it. The signer is shared
        // by the rows, so zero here covers the rows run before as well.
        EXPECT_EQ(authenticationTokenSignings(), 0u);

        const auto enrollment = attempt.enrollment();
        EXPECT_EQ(enrollment->organization().id, "00o-fake-org");
        EXPECT_EQ(enrollment->orgURL().string(), base());
        // The store holds the enrollment weakly; the lookup succeeds because the attempt still
        // owns it. Comparing pointers shows that the stored object is the one handed to the
        // caller.
        EXPECT_EQ(storage_->enrollmentById(enrollment->enrollmentId()), attempt.result.value());
        ASSERT_NE(storage_->policy("00o-fake-org"), nullptr);
        EXPECT_EQ(storage_->policy("00o-fake-org")->metadata().key, "key-app");
        const auto device = storage_->device("00o-fake-org");
        ASSERT_TRUE(device.has_value());
        // Ties the stored record to this very transaction. Each row enrolls again at the same org,
        // so a record left from the previous row would carry another tag.
        EXPECT_EQ(device->clientInstanceKeyTag(), transaction->clientInstanceKeyTag());
        EXPECT_EQ(device->clientInstanceId(), "cli-" + enrollment->enrollmentId());
        ASSERT_NE(enrollment->signedNonceMethod(), nullptr) << "the product's lookups answer";
    }
}

// An update speaks for the enrollment with a signed authentication token whenever it has no access token, and
// never sends the update with an activation token. A supplied policy saves the download.
TEST_F(EnrollTransactionTest, UpdateRequestsAndTokenKinds) {
    const auto enrollment = enrollNew(context(kEnrollAccessToken, std::nullopt));
    // The policy that the first enrollment stored serves as the supplied policy for the rows that
    // must not download one.
    const auto policy = storage_->policy("00o-fake-org");
    const auto path = "/idp/authenticators/" + enrollment->enrollmentId();
    struct Row {
        const char* name;
        bool withPolicy;
        std::optional<std::string> accessToken;
        std::optional<std::string> activationToken;
        std::vector<std::string> requests;
        std::size_t signings;  // authentication tokens
    };
    // The activation-token row shows the split: it pays for the download as VTDT, but the update
    // itself needs a signed token, so one signing. With no token at all both requests are signed,
    // so two. An access token covers every request and leaves nothing to sign.
    const std::vector<Row> rows = {
        {"policy, access token", true, kEnrollAccessToken, std::nullopt, {"PUT " + path + " Bearer"}, 0},
        {"policy, no token", true, std::nullopt, std::nullopt, {"PUT " + path + " TKWS"}, 1},
        {"no policy, access token",
         false,
         kEnrollAccessToken,
         std::nullopt,
         {"GET /api/v1/authenticators Bearer", "PUT " + path + " Bearer"},
         0},
        {"no policy, activation token",
         false,
         std::nullopt,
         kEnrollActivationToken,
         {"GET /api/v1/authenticators VTDT", "PUT " + path + " TKWS"},
         1},
        {"no policy, no token",
         false,
         std::nullopt,
         std::nullopt,
         {"GET /api/v1/authenticators TKWS", "PUT " + path + " TKWS"},
         2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The signer and the store live through all rows, so each row is judged by the difference
        // to these starting values.
        const auto signingsBefore = authenticationTokenSignings();
        const auto deviceStoresBefore = storage_->deviceStores;
        const auto attempt =
            run(make(context(row.accessToken, row.activationToken), enrollment, row.withPolicy ? policy : nullptr));
        ASSERT_TRUE(attempt.result.isSuccess()) << attempt.error().debugDescription();
        const auto exchanges = newExchanges();
        EXPECT_EQ(requestLine(exchanges), row.requests);
        for (const auto& exchange : exchanges) {
            // For the TKWS rows a 200 says more than that the request arrived: the org answers so
            // only after verifying the token with a key from the enrollment.
            EXPECT_EQ(exchange.status, 200) << exchange.answer;
        }
        EXPECT_EQ(authenticationTokenSignings() - signingsBefore, row.signings);
        EXPECT_EQ(attempt.metadataCalls, row.withPolicy ? 0 : 1);
        if (!row.withPolicy) {
            // One exchange and not two: an update knows its org from the enrollment and does not
            // ask for the organization document, so only the download comes before the callback.
            EXPECT_EQ(attempt.exchangesAtMetadata, 1u);
        }
        EXPECT_EQ(attempt.enrollment()->enrollmentId(), enrollment->enrollmentId());
        EXPECT_EQ(storage_->deviceStores, deviceStoresBefore) << "the stored device record is not written back";
    }
}

// The update's device object proves the client-instance key that the first enrollment registered.
TEST_F(EnrollTransactionTest, UpdateAttestsTheClientInstanceKey) {
    // run() is used and not enrollNew(), because enrollNew() throws away the exchanges and the
    // body of the first enrollment holds the public key needed below.
    const auto enrollment = run(make(context(kEnrollAccessToken, std::nullopt))).enrollment();
    const auto enrolled = newExchanges();
    ASSERT_EQ(enrolled.size(), 3u);
    // The third exchange is the enroll request, after the organization document and the metadata.
    // The assertion on the size guards this index.
    const auto clientInstanceKey = Json::parse(enrolled[2].body)["device"]["clientInstanceKey"];

    const auto attempt =
        run(make(context(kEnrollAccessToken, std::nullopt), enrollment, storage_->policy("00o-fake-org")));
    ASSERT_TRUE(attempt.result.isSuccess()) << attempt.error().debugDescription();
    const auto updated = newExchanges();
    ASSERT_EQ(updated.size(), 1u);
    const auto device = Json::parse(updated[0].body)["device"];
    // The key itself is not sent again. The org can check the attestation only with the key from
    // the first request, which is why that key is used for the verification below.
    EXPECT_FALSE(device.contains("clientInstanceKey"));
    const std::string attestation = device["deviceAttestation"]["clientInstanceKeyAttestation"];
    VelkJWK jwk;
    // Copies the JSON members into the string map that the verification takes. A member that is
    // not a string would make get throw and end the test.
    for (const auto& [name, value] : clientInstanceKey.items()) jwk.insert_or_assign(name, value.get<std::string>());
    const auto verified = verifyWithPyJWT(folder_.path(), attestation, jwk, base());
    EXPECT_EQ(verified.exitStatus, 0) << verified.output;
}

// The product enrolls the signed-nonce method alone, with a user-verification key only when asked; every key is a
// valid P-256 JWK named by its tag and marked as a software key.
TEST_F(EnrollTransactionTest, ProductSendsOneSignedNonceMethod) {
    for (const bool withUserVerification : {true, false}) {
        SCOPED_TRACE(withUserVerification ? "with user verification" : "without");
        // The row without user verification passes an absent flag, not false. The two differ on
        // the wire: absent leaves "uv" out, as checked below, whereas false sends an explicit
        // null.
        const auto transaction = make(context(kEnrollAccessToken, std::nullopt, "key-app", DeviceToken::empty(),
                                              withUserVerification ? std::optional(true) : std::nullopt));
        const auto attempt = run(transaction);
        ASSERT_TRUE(attempt.result.isSuccess()) << attempt.error().debugDescription();
        const auto exchanges = newExchanges();
        // The enroll request is the last of the attempt's exchanges, so back() finds it whatever
        // was asked before.
        const auto request = readRequest(exchanges.back());
        ASSERT_EQ(request.methods.size(), 1u) << request.methods;
        const auto& method = request.methods[0];
        EXPECT_EQ(method["type"], "signed_nonce");
        EXPECT_EQ(method["pop"]["kpr"], "SOFTWARE");
        EXPECT_TRUE(method["pushToken"].is_null());
        EXPECT_TRUE(method["transactionTypes"].is_null());
        EXPECT_EQ(request.clientInstanceKey, transaction->clientInstanceKeyTag());

        const auto factor = firstSignedNonceMethod(*attempt.enrollment());
        ASSERT_NE(factor, nullptr);
        const auto pop = factor->factorData()->proofOfPossessionKeyTag();
        const auto uv = factor->factorData()->userVerificationKeyTag();
        EXPECT_EQ(method["pop"]["kid"], pop);
        EXPECT_TRUE(platform::Uuid::fromString(pop).has_value()) << pop;
        if (withUserVerification) {
            ASSERT_TRUE(uv.has_value());
            EXPECT_EQ(method["uv"]["kid"], *uv);
            EXPECT_EQ(method["uv"]["kpr"], "SOFTWARE");
            // factorsKeyTags lists the keys this attempt generated, with the proof-of-possession
            // key before the user-verification key. The comparison depends on that order.
            EXPECT_EQ(transaction->factorsKeyTags(), (std::vector<std::string>{pop, *uv}));
        } else {
            EXPECT_EQ(method["uv"], "absent");
            EXPECT_FALSE(uv.has_value());
            EXPECT_EQ(transaction->factorsKeyTags(), std::vector<std::string>{pop});
        }
    }
}

// The base class enrolls push methods and passes the others over, saying so; the push token travels as hex and is
// kept on the device only when it came as bytes; CIBA adds its transaction type.
TEST_F(EnrollTransactionTest, BaseSendsPushMethods) {
    struct Row {
        const char* name;
        DeviceToken token;
        std::optional<TransactionType> types;
        std::string sent;
        Json transactionTypes;
        bool kept;
    };
    // The bytes 0x0A and 0xFF travel as "0aff", in lower case and with the leading zero kept,
    // while a text token is sent unchanged. The last row shows two defaults: an empty token goes
    // out as an empty string, and absent types as LOGIN.
    const std::vector<Row> rows = {
        {"bytes, CIBA", DeviceToken::tokenData({0x0A, 0xFF}),
         TransactionType{TransactionType::LOGIN, TransactionType::CIBA}, "0aff", Json::array({"LOGIN", "CIBA"}), true},
        {"text, LOGIN", DeviceToken::tokenString("apns-text"), TransactionType::LOGIN, "apns-text",
         Json::array({"LOGIN"}), false},
        {"none", DeviceToken::empty(), std::nullopt, "", Json::array({"LOGIN"}), false},
    };
    ApplicationConfig::PushSettings push;
    push.apsEnvironment = ApplicationConfig::PushSettings::APSEnvironment::development;
    // The configuration object is shared with every transaction made afterwards, so setting it
    // once before the loop reaches all rows.
    config_->setPushSettings(push);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto attempt = run(make<VelkTransactionEnroll>(
            context(kEnrollAccessToken, std::nullopt, "key-push", row.token, std::nullopt, row.types)));
        ASSERT_TRUE(attempt.result.isSuccess()) << attempt.error().debugDescription();
        const auto request = readRequest(newExchanges().back());
        // The metadata for "key-push" lists two methods, and the single one sent is push. The log
        // check after the loop confirms that totp was passed over on purpose.
        ASSERT_EQ(request.methods.size(), 1u) << request.methods;
        EXPECT_EQ(request.methods[0]["type"], "push");
        EXPECT_EQ(request.methods[0]["pushToken"], row.sent);
        EXPECT_EQ(request.methods[0]["apsEnvironment"], "development");
        EXPECT_EQ(request.methods[0]["transactionTypes"], row.transactionTypes);
        const auto kept = storedPushToken(attempt.enrollment()->enrollmentId());
        if (row.kept) {
            EXPECT_EQ(kept, (platform::Bytes{0x0A, 0xFF}));
        } else {
            EXPECT_FALSE(kept.has_value());
        }
    }
    EXPECT_TRUE(logged(R"(Skipping enrollment of factor type: MethodResponseModel(type: "totp", status: "INACTIVE"))"));
}

// Turning user verification off sends an explicit null, reuses the proof-of-possession key and generates nothing;
// the clean-up after success then removes every method's user-verification key.
TEST_F(EnrollTransactionTest, RemovingUserVerification) {
    const auto enrollment = enrollNew(context(kEnrollAccessToken, std::nullopt, "key-app", DeviceToken::empty(), true));
    const auto factor = firstSignedNonceMethod(*enrollment);
    const auto pop = factor->factorData()->proofOfPossessionKeyTag();
    const auto uv = *factor->factorData()->userVerificationKeyTag();

    // No token is given, so the request must be signed, and the flag is false, so the same request
    // asks for the removal of a key. The transaction is kept because its clean-up is called
    // separately.
    const auto transaction = make(context(std::nullopt, std::nullopt, "key-app", DeviceToken::empty(), false),
                                  enrollment, storage_->policy("00o-fake-org"));
    const auto attempt = run(transaction);
    ASSERT_TRUE(attempt.result.isSuccess()) << attempt.error().debugDescription();
    const auto exchanges = newExchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(scheme(exchanges[0]), "TKWS") << "signed with the user-verification key the org knows";
    const auto request = readRequest(exchanges[0]);
    EXPECT_EQ(request.methods[0]["pop"]["kid"], pop);
    // "null" and not "absent": leaving the member out would not tell the org to drop the key it
    // has registered.
    EXPECT_EQ(request.methods[0]["uv"], "null");
    EXPECT_TRUE(transaction->factorsKeyTags().empty());
    EXPECT_FALSE(firstSignedNonceMethod(*attempt.enrollment())->factorData()->userVerificationKeyTag().has_value());

    // The key is still there after a successful update, because deletion waits for
    // cleanupOnSuccess(). Deleting it earlier would lose it if the request failed while the org
    // still had it registered.
    ASSERT_TRUE(hasKey(uv));
    transaction->cleanupOnSuccess();
    EXPECT_FALSE(hasKey(uv));
    EXPECT_TRUE(hasKey(pop));
    // factor belongs to the enrollment that was passed in for the update, not to the one returned.
    // The clean-up clears the tag there too, so the old object does not point at a deleted key.
    EXPECT_FALSE(factor->factorData()->userVerificationKeyTag().has_value());

    // With enrollBiometricKey absent or true the clean-up leaves keys alone.
    const auto keep =
        make(context(kEnrollAccessToken, std::nullopt), attempt.enrollment(), storage_->policy("00o-fake-org"));
    // This transaction is never run. The clean-up looks at the flag in its context, so calling it
    // alone is enough to show that an absent flag deletes nothing.
    keep->cleanupOnSuccess();
    EXPECT_TRUE(hasKey(pop));
}

// A user-verification key that has gone is generated again under a new tag, which the attempt records.
TEST_F(EnrollTransactionTest, LostUserVerificationKeyIsRegenerated) {
    const auto enrollment = enrollNew(context(kEnrollAccessToken, std::nullopt, "key-app", DeviceToken::empty(), true));
    const auto factor = firstSignedNonceMethod(*enrollment);
    const auto pop = factor->factorData()->proofOfPossessionKeyTag();
    const auto lost = *factor->factorData()->userVerificationKeyTag();
    // Removes the key behind the enrollment's back: the enrollment still names the tag, but the
    // keychain no longer has the key. The attempt must notice this by itself.
    ASSERT_TRUE(crypto_->deleteKeyPair(lost));

    const auto transaction = make(context(kEnrollAccessToken, std::nullopt, "key-app", DeviceToken::empty(), true),
                                  enrollment, storage_->policy("00o-fake-org"));
    const auto attempt = run(transaction);
    ASSERT_TRUE(attempt.result.isSuccess()) << attempt.error().debugDescription();
    // One tag, because only the lost key is replaced. The proof-of-possession key is reused and
    // therefore does not appear among the generated ones, so a rollback would not touch it.
    ASSERT_EQ(transaction->factorsKeyTags().size(), 1u);
    const auto renewed = transaction->factorsKeyTags()[0];
    EXPECT_NE(renewed, lost);
    EXPECT_NE(renewed, pop);
    const auto request = readRequest(newExchanges().back());
    EXPECT_EQ(request.methods[0]["pop"]["kid"], pop);
    EXPECT_EQ(request.methods[0]["uv"]["kid"], renewed);
    EXPECT_EQ(firstSignedNonceMethod(*attempt.enrollment())->factorData()->userVerificationKeyTag(), renewed);
}

// An enrollment the org accepted but the device could not store fails; the org's new enrollment is deleted with the
// access token that made it, so that the org keeps nothing the device does not show; and the rollback removes
// exactly the keys the attempt generated (a new client-instance key included), never a reused one; the policy stays
// stored. An update's failed store leaves the org's enrollment, which was there before.
TEST_F(EnrollTransactionTest, RollbackDeletesWhatTheAttemptGenerated) {
    const auto enrollment = enrollNew(context(kEnrollAccessToken, std::nullopt));
    const auto pop = firstSignedNonceMethod(*enrollment)->factorData()->proofOfPossessionKeyTag();
    const auto device = storage_->device("00o-fake-org");
    // Set only after the first enrollment, which has to succeed: its keys are the ones that must
    // survive. The device record was copied before, so its tag remains known.
    storage_->failEnrollmentStore = true;

    const auto fresh = make(context(kEnrollAccessToken, std::nullopt));
    const auto failed = run(fresh);
    ASSERT_TRUE(failed.result.isFailure());
    EXPECT_EQ(failed.error().kind(), Kind::storageError);
    const auto exchanges = newExchanges();
    ASSERT_GE(exchanges.size(), 2u);
    // The last exchange is the deletion and the one before it is the accepted enroll request.
    // Counting from the end keeps this independent of the requests that came earlier.
    const auto& accepted = exchanges[exchanges.size() - 2];
    EXPECT_EQ(requestLine({accepted}), std::vector<std::string>{"POST /idp/authenticators Bearer"});
    EXPECT_EQ(accepted.status, 200) << "the org has accepted it";
    // The attempt failed and returns no enrollment, so the id that the org assigned can be had
    // only from the org's answer.
    const auto madeId = nlohmann::json::parse(accepted.answer).at("id").get<std::string>();
    EXPECT_EQ(requestLine({exchanges.back()}),
              std::vector<std::string>{"DELETE /idp/authenticators/" + madeId + " Bearer"});
    EXPECT_EQ(exchanges.back().status, 204) << exchanges.back().answer;
    EXPECT_TRUE(logged("Failed to store enrollment - " + failed.error().debugDescription()));
    EXPECT_TRUE(logged("The enrollment that the device could not store was deleted at the org"));
    ASSERT_EQ(fresh->factorsKeyTags().size(), 1u);
    ASSERT_TRUE(fresh->clientInstanceKeyTag().has_value());
    // The failure by itself deletes no key. The keys stay until the caller asks for the rollback,
    // which is why their presence is checked before it and their absence after.
    for (const auto& tag : fresh->factorsKeyTags()) EXPECT_TRUE(hasKey(tag));
    EXPECT_TRUE(hasKey(*fresh->clientInstanceKeyTag()));
    fresh->rollback();
    for (const auto& tag : fresh->factorsKeyTags()) EXPECT_FALSE(hasKey(tag));
    EXPECT_FALSE(hasKey(*fresh->clientInstanceKeyTag()));
    EXPECT_NE(storage_->policy("00o-fake-org"), nullptr);

    // An update that adds user verification: only the new user-verification key goes, and the org keeps the
    // enrollment.
    const auto update = make(context(kEnrollAccessToken, std::nullopt, "key-app", DeviceToken::empty(), true),
                             enrollment, storage_->policy("00o-fake-org"));
    // The org accepts this update as well, and the store fails as before. The difference lies in
    // what follows: the enrollment existed before the attempt, so no deletion may be sent.
    ASSERT_TRUE(run(update).result.isFailure());
    for (const auto& exchange : newExchanges()) EXPECT_NE(exchange.method, "DELETE") << exchange.target;
    ASSERT_EQ(update->factorsKeyTags().size(), 1u);
    // An update reuses the device's client-instance key, so the attempt has none of its own and
    // the rollback has nothing of that kind to remove.
    EXPECT_FALSE(update->clientInstanceKeyTag().has_value());
    update->rollback();
    EXPECT_FALSE(hasKey(update->factorsKeyTags()[0]));
    EXPECT_TRUE(hasKey(pop));
    // This tag comes from the record copied before the failed new enrollment. That attempt made
    // its own client-instance key, and neither it nor the two rollbacks took away the older one;
    // only a successful new enrollment does that.
    EXPECT_TRUE(hasKey(device->clientInstanceKeyTag()));
}

// A second account of the same org registers a new device object: the old client-instance key and record go.
TEST_F(EnrollTransactionTest, NewEnrollmentReplacesTheOrgsDeviceRecord) {
    // The returned enrollment is dropped at once, so the store's weak reference expires. The test
    // needs only the device record, which is stored by value.
    enrollNew(context(kEnrollAccessToken, std::nullopt));
    const auto first = storage_->device("00o-fake-org");
    ASSERT_TRUE(first.has_value());
    const auto second = make(context(kEnrollAccessToken, std::nullopt));
    ASSERT_TRUE(run(second).result.isSuccess());
    const auto replaced = storage_->device("00o-fake-org");
    EXPECT_EQ(replaced->clientInstanceKeyTag(), second->clientInstanceKeyTag());
    EXPECT_NE(replaced->clientInstanceKeyTag(), first->clientInstanceKeyTag());
    EXPECT_FALSE(hasKey(first->clientInstanceKeyTag()));
    EXPECT_TRUE(hasKey(replaced->clientInstanceKeyTag()));
    // Exactly one deletion for two enrollments: the first found no record to replace, the second
    // removed the first one's.
    EXPECT_EQ(storage_->deviceDeletes, 1);
}

// A server API whose organization document the test scripts; a metadata download would be a fault here.
class ScriptedOrgIdAPI : public QuarnelServerAPI {
public:
    using QuarnelServerAPI::QuarnelServerAPI;
    // Answers at once on the calling thread with whatever the test has set. Both values may be
    // empty, which stands for a request that ended with neither an answer nor an error.
    void downloadOrgId(const platform::Url&, ServerAPIResultCompletion completion) override {
        completion(result, error);
    }
    void downloadAuthenticatorMetadata(const platform::Url&, const std::string&, const std::optional<std::string>&,
                                       const ServerAPIToken&, AuthenticatorMetadataCompletion completion) override {
        // The request is counted and still completed with an error. An attempt that wrongly got
        // this far would thus end and fail the check on the count, and not leave the test waiting.
        ++metadataRequests;
        completion(platform::Result<AuthenticatorMetaDataModel, DeviceAuthenticatorError>::failure(
            DeviceAuthenticatorError::genericError("unexpected")));
    }
    std::shared_ptr<const HTTPURLResult> result;
    std::optional<DeviceAuthenticatorError> error;
    int metadataRequests = 0;
};

// Every answer of the organization document that gives no string "id" ends the attempt with its error, logged, and
// nothing more is asked.
TEST_F(EnrollTransactionTest, OrganizationIdFailures) {
    // Builds an answer that has only a body. The test for an absent body uses a default
    // HTTPURLResult instead, so the two cases stay distinct.
    const auto body = [](const std::string& text) {
        auto result = std::make_shared<HTTPURLResult>();
        result->data = platform::bytesFromString(text);
        return std::shared_ptr<const HTTPURLResult>(result);
    };
    struct Row {
        const char* name;
        std::shared_ptr<const HTTPURLResult> result;
        std::optional<DeviceAuthenticatorError> error;
        Kind kind;
        std::optional<std::string> message;
    };
    // The kinds show how far each answer got. Without data or with text that does not parse, the
    // error is internal; with valid JSON that has no string under "id", such as the number 42 or
    // an array, it is the generic one. For the text that does not parse only the kind is compared,
    // not the message.
    const std::vector<Row> rows = {
        {"request failed", nullptr, DeviceAuthenticatorError::genericError("offline"), Kind::genericError, "offline"},
        {"no result", nullptr, std::nullopt, Kind::internalError, "No data provided from server"},
        {"no body", std::make_shared<HTTPURLResult>(), std::nullopt, Kind::internalError,
         "No data provided from server"},
        {"not JSON", body("<html>"), std::nullopt, Kind::internalError, std::nullopt},
        {"id as a number", body(R"({"id": 42})"), std::nullopt, Kind::genericError,
         "Failed to fetch organization data"},
        {"no id", body(R"({"name": "acme"})"), std::nullopt, Kind::genericError, "Failed to fetch organization data"},
        {"not an object", body(R"(["00o"])"), std::nullopt, Kind::genericError, "Failed to fetch organization data"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto api = std::make_shared<ScriptedOrgIdAPI>(client_, crypto_, logger_);
        api->result = row.result;
        api->error = row.error;
        const auto attempt = run(make(context(kEnrollAccessToken, std::nullopt), nullptr, nullptr, api));
        ASSERT_TRUE(attempt.result.isFailure());
        EXPECT_EQ(attempt.error().kind(), row.kind);
        if (row.message) {
            EXPECT_EQ(attempt.error().message(), *row.message);
        }
        EXPECT_TRUE(logged("Download orgID error - " + attempt.error().debugDescription()));
        EXPECT_EQ(api->metadataRequests, 0);
    }

    // The same against the org, whose document under "/numeric-id" carries its id as a number.
    auto enrollmentContext = context(kEnrollAccessToken, std::nullopt);
    // The well-known path is appended to the path of the host URL, so the request goes to
    // "/numeric-id/.well-known/velk-organization". The access token is valid here, so a metadata
    // request would have shown up in the exchanges.
    enrollmentContext.orgHost = *platform::Url::parse(base() + "/numeric-id");
    const auto attempt = run(make(std::move(enrollmentContext)));
    ASSERT_TRUE(attempt.result.isFailure());
    EXPECT_EQ(attempt.error().message(), "Failed to fetch organization data");
    // The scripted rows above answered without using the network, so this request is the only one
    // recorded in the test.
    EXPECT_EQ(requestLine(newExchanges()), std::vector<std::string>{"GET /numeric-id/.well-known/velk-organization "})
        << "no metadata request";
}

// The org's refusals reach the caller as its error, once, with its error code.
TEST_F(EnrollTransactionTest, OrgRefusals) {
    const auto enrollment = enrollNew(context(kEnrollAccessToken, std::nullopt));
    struct Row {
        const char* name;
        std::shared_ptr<VelkTransactionEnroll> transaction;
        std::vector<int> statuses;
    };
    // The organization document is served without a credential, so the first row gets 200 before
    // the download is refused with 401. The update has its policy already, so its first and only
    // request is the one refused.
    const std::vector<Row> rows = {
        {"metadata download", make(context("expired-token", std::nullopt)), {200, 401}},
        {"update request",
         make(context("expired-token", std::nullopt), enrollment, storage_->policy("00o-fake-org")),
         {401}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto attempt = run(row.transaction);
        ASSERT_TRUE(attempt.result.isFailure());
        EXPECT_EQ(attempt.error().kind(), Kind::serverAPIError);
        ASSERT_TRUE(attempt.error().errorModel().has_value());
        EXPECT_EQ(attempt.error().errorModel()->errorCode, ServerErrorCode::fromRawValue("E0000011"));
        std::vector<int> statuses;
        for (const auto& exchange : newExchanges()) statuses.push_back(exchange.status);
        EXPECT_EQ(statuses, row.statuses);
        // Empty for two different reasons: the first row stops before any key is made, and the
        // second reuses the keys of the enrollment. In neither case would a rollback delete
        // anything.
        EXPECT_TRUE(row.transaction->factorsKeyTags().empty()) << "nothing generated: reused or never reached";
    }
}

// A policy that cannot be stored ends the attempt before the metadata callback and before any key is made.
TEST_F(EnrollTransactionTest, PolicyThatCannotBeStored) {
    storage_->failPolicyStore = true;
    const auto transaction = make(context(kEnrollAccessToken, std::nullopt));
    const auto attempt = run(transaction);
    ASSERT_TRUE(attempt.result.isFailure());
    // The store threw a storage error, but the caller sees an internal one: a failure while
    // keeping the policy is reported as a failure of the metadata step. Compare the failed
    // enrollment store, whose storage error arrives unchanged.
    EXPECT_EQ(attempt.error().kind(), Kind::internalError);
    EXPECT_EQ(attempt.metadataCalls, 0);
    // The organization document and the download. A third exchange would be an enroll request for
    // a policy that the device does not have.
    EXPECT_EQ(newExchanges().size(), 2u);
    EXPECT_TRUE(transaction->factorsKeyTags().empty());
    EXPECT_TRUE(logged("Download metadata error - " + attempt.error().debugDescription()));
}

// Metadata without a method the class enrolls ends with noVerificationMethodsToEnroll before the enroll or update
// request, with no key made.
TEST_F(EnrollTransactionTest, NoMethodToEnroll) {
    struct Row {
        const char* name;
        std::shared_ptr<VelkTransactionEnroll> transaction;
        std::size_t exchanges;
    };
    const auto enrollment = enrollNew(context(kEnrollAccessToken, std::nullopt));
    // Built by hand from JSON, because the policy stored by the enrollment above offers
    // signed_nonce and the update would then succeed.
    const auto pushOnly = std::make_shared<AuthenticatorPolicy>(AuthenticatorMetaDataModel::fromJson(Json::parse(
        R"({"id": "aut2", "key": "key-push", "type": "app", "_links": {},
            "_embedded": {"methods": [{"type": "push", "status": "ACTIVE"}]}})")));
    // The counts show where each attempt stops: a new enrollment has made its two GET requests by
    // then, while the update with a supplied policy has sent nothing.
    const std::vector<Row> rows = {
        {"product, no signed-nonce method", make(context(kEnrollAccessToken, std::nullopt, "key-push")), 2},
        {"base, only an unknown method",
         make<VelkTransactionEnroll>(context(kEnrollAccessToken, std::nullopt, "key-unknown")), 2},
        {"product update with a push-only policy",
         make(context(kEnrollAccessToken, std::nullopt), enrollment, pushOnly), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto attempt = run(row.transaction);
        ASSERT_TRUE(attempt.result.isFailure());
        EXPECT_EQ(attempt.error().kind(), Kind::noVerificationMethodsToEnroll);
        EXPECT_EQ(newExchanges().size(), row.exchanges);
        EXPECT_TRUE(row.transaction->factorsKeyTags().empty());
        EXPECT_TRUE(logged("Error: noVerificationMethodsToEnroll"));
    }
    EXPECT_TRUE(logged("Unknown authenticatorType"));
}

// The push-token update runs through the registered factory: the org gets the new token, the transaction stores
// nothing, and the enrollment keeps the token and clears its server error.
TEST_F(EnrollTransactionTest, PushTokenUpdate) {
    // updatePushToken gets its transaction from the shared factory, so one has to be registered
    // before the call. TearDown removes it again.
    EnrollmentTransactionFactory::setShared(std::make_shared<VelkEnrollmentTransactionFactory>());
    // Enrolled through the base class, because the product class would leave the push method out
    // and there would be no key to sign the update with.
    const auto enrollment = enrollNew<VelkTransactionEnroll>(context(kEnrollAccessToken, std::nullopt));
    enrollment->updateServerError(ServerErrorCode::fromRawValue("E0000180"));
    // The counters are read after updateServerError, so that a write made by that call is not
    // taken for one of the push-token update.
    const int policyStores = storage_->policyStores;
    const int deviceStores = storage_->deviceStores;
    const int enrollmentStores = storage_->enrollmentStores;

    CallRecorder<platform::Result<void, DeviceAuthenticatorError>> calls;
    enrollment->updatePushToken({0x01, 0xAB}, std::nullopt, calls.callback());
    auto [result] = calls.first();
    calls.waitUntilReleased();
    EXPECT_EQ(calls.count(), 1u);
    ASSERT_TRUE(result.isSuccess()) << result.error().debugDescription();
    const auto exchanges = newExchanges();
    // No access token is passed, so the enrollment speaks for itself with a signed token. The
    // single request also shows that no metadata was downloaded.
    EXPECT_EQ(requestLine(exchanges),
              std::vector<std::string>{"PUT /idp/authenticators/" + enrollment->enrollmentId() + " TKWS"});
    EXPECT_EQ(exchanges[0].status, 200) << exchanges[0].answer;
    EXPECT_EQ(readRequest(exchanges[0]).methods[0]["pushToken"], "01ab");
    EXPECT_EQ(storage_->policyStores, policyStores);
    EXPECT_EQ(storage_->deviceStores, deviceStores);
    // One write in all: the enrollment records the new state after the transaction ends. A second
    // one would mean that the transaction had stored the enrollment too, as an ordinary enroll or
    // update does.
    EXPECT_EQ(storage_->enrollmentStores, enrollmentStores + 1) << "only the caller's record of the outcome";
    EXPECT_EQ(storedPushToken(enrollment->enrollmentId()), (platform::Bytes{0x01, 0xAB}));
    EXPECT_FALSE(enrollment->serverError().has_value());

    // An enrollment without a push method has no key to sign the token with: nothing is sent.
    const auto signedNonceOnly = enrollNew(context(kEnrollAccessToken, std::nullopt));
    CallRecorder<platform::Result<void, DeviceAuthenticatorError>> failed;
    signedNonceOnly->updatePushToken({0x02}, std::nullopt, failed.callback());
    auto [failure] = failed.first();
    failed.waitUntilReleased();
    EXPECT_EQ(failed.count(), 1u);
    ASSERT_TRUE(failure.isFailure());
    EXPECT_EQ(failure.error().kind(), Kind::internalError);
    EXPECT_EQ(failure.error().message(), "Proof of possession key tag is not found");
    EXPECT_TRUE(newExchanges().empty());
    // The token is not kept on the device either, so the local state does not claim a token that
    // the org never received.
    EXPECT_FALSE(storedPushToken(signedNonceOnly->enrollmentId()).has_value());
}

// A transaction given no enrollment to update cannot stand in for one.
TEST_F(EnrollTransactionTest, PushTokenUpdateWithoutEnrollment) {
    // The using declarations make the method callable from the test and take over the
    // constructors, so make() can build the probe like any other transaction.
    class Probe : public VelkTransactionPushTokenUpdate {
    public:
        using VelkTransactionPushTokenUpdate::createEnrollmentAndSaveToStorage;
        using VelkTransactionPushTokenUpdate::VelkTransactionPushTokenUpdate;
    };
    CallRecorder<VelkTransactionEnroll::EnrollmentResult> calls;
    // The step is called directly with an empty answer, without a request before it. No enrollment
    // was given to make(), which is the condition under test.
    make<Probe>(context(kEnrollAccessToken, std::nullopt))->createEnrollmentAndSaveToStorage({}, calls.callback());
    auto [result] = calls.first();
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.error().message(), "No reference to enrollment object");
    EXPECT_EQ(storage_->enrollmentStores, 0);
}

}  // namespace
}  // namespace velk::sdk
