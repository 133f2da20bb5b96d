/*
 * Exercises AuthenticatorEnrollment against fake storage, a logger that keeps its entries and a
 * factory that keeps the transactions it makes, so the test decides when and how an operation
 * ends. The usual path is to store a policy, build an enrollment, start an operation, then call
 * succeed or fail on the last transaction. After that come checks of the completion, the in-memory
 * state and the statuses written to storage. Storage and transactions report into one event log,
 * which lets tests compare the order of rollback, cleanup and store. Without a stored policy an
 * operation ends before any transaction is made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EnrollmentTestSupport.h"
#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "VelkDeviceSDK/Sources/PushMethod.h"
#include "VelkDeviceSDK/Sources/SignedNonceMethod.h"
#include "VelkDeviceSDK/Sources/TOTPMethod.h"

namespace velk::sdk::testing {
namespace {

using velk::logger::VelkLoggerLogLevel;

// With no code the error carries no model at all. That differs from a model whose errorCode is
// unset, which the status table builds separately, because both shapes must leave an earlier code
// alone.
DeviceAuthenticatorError serverFailure(std::optional<ServerErrorCode> code) {
    std::optional<ServerAPIErrorModel> model;
    if (code) {
        model = ServerAPIErrorModel{};
        model->errorCode = code;
        model->errorSummary = "summary";
    }
    return DeviceAuthenticatorError::serverAPIError(nullptr, model);
}

// Stands for a request that never got an answer, so there is no server code to record and the
// enrollment must keep whatever code it had.
DeviceAuthenticatorError networkFailure() {
    return DeviceAuthenticatorError::networkError(
        std::make_shared<platform::Error>("NSURLErrorDomain", -1009, "The Internet connection appears to be offline."));
}

// Adds nothing to the shared fixture and only gives these tests their own suite name.
class AuthenticatorEnrollmentTest : public EnrollmentTest {};

// recordServerStatus: which outcomes move the code, and the enrollment is stored every time, carrying
// the code it has at that moment.
TEST_F(AuthenticatorEnrollmentTest, RecordServerStatusFollowsTheOrgsErrorCode) {
    // The enrollment is built with the code in before, and outcome is then recorded on it. An
    // outcome of nullopt means success. The state is checked as well as the code because it is
    // derived from the code.
    struct Row {
        std::string name;
        std::optional<ServerErrorCode> before;
        std::optional<DeviceAuthenticatorError> outcome;
        std::optional<ServerErrorCode> after;
        EnrollmentState state;
    };
    const ServerErrorCode suspended = ServerErrorCode::Kind::enrollmentSuspended;
    const ServerErrorCode deleted = ServerErrorCode::Kind::userDeleted;
    // Rows for failures that bring no code start from suspended or deleted, since starting from
    // nothing could not tell "left alone" from "cleared". One network row also starts empty, to
    // show that no code is invented. The first row goes through the raw text "E0000180", so it
    // covers the mapping from text to the suspended code too.
    const std::vector<Row> rows = {
        {"E0000180 suspends", std::nullopt, serverFailure(ServerErrorCode::fromRawValue("E0000180")), suspended,
         EnrollmentState::suspended},
        {"E0000156 deletes", std::nullopt, serverFailure(deleted), deleted, EnrollmentState::deleted},
        {"E0000154 resets", std::nullopt, serverFailure(ServerErrorCode::Kind::enrollmentDeleted),
         ServerErrorCode(ServerErrorCode::Kind::enrollmentDeleted), EnrollmentState::reset},
        {"an unknown code is kept as its text", std::nullopt, serverFailure(ServerErrorCode::fromRawValue("E0000999")),
         ServerErrorCode::unknown("E0000999"), EnrollmentState::active},
        {"success clears", suspended, std::nullopt, std::nullopt, EnrollmentState::active},
        {"network failure leaves the code", suspended, networkFailure(), suspended, EnrollmentState::suspended},
        {"network failure leaves no code", std::nullopt, networkFailure(), std::nullopt, EnrollmentState::active},
        {"server failure without model", suspended, serverFailure(std::nullopt), suspended, EnrollmentState::suspended},
        {"server failure without code", suspended,
         DeviceAuthenticatorError::serverAPIError(nullptr, ServerAPIErrorModel{}), suspended,
         EnrollmentState::suspended},
        {"storage failure", suspended, DeviceAuthenticatorError::storageError(StorageError::itemNotFound()), suspended,
         EnrollmentState::suspended},
        {"generic failure", deleted, DeviceAuthenticatorError::genericError("x"), deleted, EnrollmentState::deleted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs its own storage, replaced before makeEnrollment hands it to the
        // enrollment. Otherwise writes from earlier rows would pile up and the one-element
        // comparison below would fail.
        storage_ = std::make_shared<FakeStorage>();
        auto enrollment = makeEnrollment({}, row.before);
        enrollment->recordServerStatus(row.outcome);
        EXPECT_EQ(enrollment->serverError(), row.after);
        EXPECT_EQ(enrollment->state(), row.state);
        // Comparing with a one-element list checks the number of writes as well as the value: a
        // network failure on a suspended enrollment still stores once, with the suspended code
        // unchanged.
        EXPECT_EQ(storage_->storedServerErrors(), std::vector<std::optional<ServerErrorCode>>{row.after});
    }
}

// These two calls change the code in memory alone. The state follows at once, from active to
// suspended and back, while storage sees no write, unlike recordServerStatus.
TEST_F(AuthenticatorEnrollmentTest, UpdateAndClearServerErrorDoNotStore) {
    auto enrollment = makeEnrollment();
    EXPECT_EQ(enrollment->state(), EnrollmentState::active);
    enrollment->updateServerError(ServerErrorCode::Kind::userSuspended);
    EXPECT_EQ(enrollment->state(), EnrollmentState::suspended);
    enrollment->clearServerError();
    EXPECT_EQ(enrollment->state(), EnrollmentState::active);
    EXPECT_TRUE(storage_->storedServerErrors().empty());
}

// A failure to save the recorded status is not the caller's failure, but it must not vanish either.
TEST_F(AuthenticatorEnrollmentTest, StoreFailureWhileRecordingIsLoggedAtErrorLevel) {
    storePolicy();
    // Makes the save of the status fail, while the policy stored above still lets the operation
    // start.
    storage_->failStore = true;
    auto enrollment = makeEnrollment();
    CompletionProbe probe;
    enrollment->updateUserVerification("access", true, probe.completion());
    factory_->last()->fail(serverFailure(ServerErrorCode::Kind::enrollmentSuspended));

    ASSERT_EQ(probe.calls, 1);
    ASSERT_TRUE(probe.error);
    EXPECT_EQ(probe.error->kind(), DeviceAuthenticatorError::Kind::serverAPIError) << "the caller sees the org's error";
    EXPECT_EQ(enrollment->state(), EnrollmentState::suspended) << "the in-memory code stands";
    // Exactly one entry is allowed at this level, the failed save. Logging the server's refusal as
    // an error too would break this check.
    const auto errors = logger_->entries(VelkLoggerLogLevel::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].eventName, "AuthenticatorEnrollment");
    EXPECT_NE(errors[0].message->find("Failed to store enrollment"), std::string::npos);
    EXPECT_NE(errors[0].message->find("storageError"), std::string::npos);
    EXPECT_EQ(errors[0].funcName, "recordServerStatus(from:)");
}

// The context each operation hands its transaction, field by field.
TEST_F(AuthenticatorEnrollmentTest, EnrollmentContextPerOperation) {
    storePolicy("0oaclient");
    auto enrollment = makeEnrollment();
    // Seeds the key that re-enrolments read their push token from, "device_token_" plus the
    // enrollment id. Its bytes differ from those passed to updatePushToken below, so the context
    // shows which source was used.
    ASSERT_TRUE(platform::UserDefaults::standard()->setObject(platform::Value(bytes("\x01\xab")),
                                                              std::string("device_token_") + kEnrollmentId));

    enrollment->updatePushToken(bytes("\xde\xad"), "access-1", [](auto) {});
    enrollment->updateUserVerification("access-2", false, [](auto) {});
    // Passing nullopt as the access token must still start a transaction, and its context then
    // carries no token. The flag decides the transaction types: true is expected as
    // TransactionType(3), false as TransactionType(1).
    enrollment->updateCIBATransactions(std::nullopt, true, [](auto) {});
    enrollment->updateCIBATransactions("access-4", false, [](auto) {});
    ASSERT_EQ(factory_->made.size(), 4u);

    // The optional fields separate "not asked for" from "switched off": enrollBiometricKey is
    // false after updateUserVerification with false, but nullopt for operations that do not
    // concern user verification.
    struct Expected {
        std::string kind;
        std::optional<std::string> accessToken;
        std::string authenticatorKey;
        DeviceToken pushToken;
        std::optional<bool> enrollBiometricKey;
        std::optional<TransactionType> transactionTypes;
    };
    // Rows follow the order of the four calls above, because the loop pairs them with
    // factory_->made by index. The push token update sends its own argument and the key
    // "velk_verify", while the three re-enrolments send the stored token and "aut1policy".
    const std::vector<Expected> expected = {
        {"pushTokenUpdate", "access-1", "velk_verify", DeviceToken::tokenData(bytes("\xde\xad")), std::nullopt,
         std::nullopt},
        {"enroll", "access-2", "aut1policy", DeviceToken::tokenData(bytes("\x01\xab")), false, std::nullopt},
        {"enroll", std::nullopt, "aut1policy", DeviceToken::tokenData(bytes("\x01\xab")), std::nullopt,
         TransactionType(3)},
        {"enroll", "access-4", "aut1policy", DeviceToken::tokenData(bytes("\x01\xab")), std::nullopt,
         TransactionType(1)},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& transaction = *factory_->made[i];
        const auto& context = transaction.parameters.enrollmentContext;
        EXPECT_EQ(transaction.kind, expected[i].kind);
        EXPECT_EQ(context.accessToken, expected[i].accessToken);
        // Fields compared with a constant here must come out the same for all four operations.
        // Only those compared with expected[i] may differ.
        EXPECT_EQ(context.activationToken, std::nullopt);
        EXPECT_EQ(context.orgHost.string(), "https://acme.example.com");
        EXPECT_EQ(context.authenticatorKey, expected[i].authenticatorKey);
        EXPECT_EQ(context.oidcClientId, "0oaclient");
        EXPECT_FALSE(context.deviceSignals.has_value());
        EXPECT_FALSE(context.applicationSignals.has_value());
        EXPECT_EQ(context.biometricSettings, BiometricEnrollmentSettings{8});
        EXPECT_EQ(context.pushToken, expected[i].pushToken);
        EXPECT_EQ(context.enrollBiometricKey, expected[i].enrollBiometricKey);
        EXPECT_EQ(context.transactionTypes, expected[i].transactionTypes);
    }
}

// Missing optional data does not stop a re-enrolment. Without policy settings the client id is
// nullopt, and without a stored token the context holds DeviceToken::empty() instead of an error.
TEST_F(AuthenticatorEnrollmentTest, ContextWithoutPolicySettingsOrStoredTokenHasNoClientIdAndAnEmptyToken) {
    storePolicy(std::nullopt);
    auto enrollment = makeEnrollment();
    enrollment->updateUserVerification("access", true, [](auto) {});
    const auto& context = factory_->last()->parameters.enrollmentContext;
    EXPECT_EQ(context.oidcClientId, std::nullopt);
    EXPECT_EQ(context.pushToken, DeviceToken::empty());
    EXPECT_EQ(context.enrollBiometricKey, true);
}

// Each operation starts the right transaction with the right companions, and no metadata callback.
TEST_F(AuthenticatorEnrollmentTest, OperationsStartTheRightTransaction) {
    storePolicy();
    auto enrollment = makeEnrollment();
    enrollment->updatePushToken(bytes("t"), "a", [](auto) {});
    enrollment->updateUserVerification("a", true, [](auto) {});
    enrollment->updateCIBATransactions("a", true, [](auto) {});
    ASSERT_EQ(factory_->made.size(), 3u);
    for (const auto& transaction : factory_->made) {
        SCOPED_TRACE(transaction->kind);
        const auto& parameters = transaction->parameters;
        EXPECT_EQ(parameters.enrollmentToUpdate, enrollment);
        EXPECT_EQ(parameters.storageManager, storage_);
        EXPECT_EQ(parameters.cryptoManager, crypto_);
        EXPECT_EQ(parameters.applicationConfig, config_);
        EXPECT_EQ(parameters.logger, logger_);
        EXPECT_EQ(parameters.authenticatorPolicy, storage_->authenticatorPolicyForOrgId(kOrgId));
        EXPECT_FALSE(transaction->metadataCallbackGiven);
        const bool pushToken = transaction->kind == "pushTokenUpdate";
        // Both sides are booleans, so this demands null generators for the push token update and
        // present ones for the re-enrolments. A plain null check would cover just one of the two
        // cases.
        EXPECT_EQ(parameters.jwkGenerator == nullptr, pushToken);
        EXPECT_EQ(parameters.jwtGenerator == nullptr, pushToken);
    }
    EXPECT_EQ(factory_->made[0]->kind, "pushTokenUpdate");
    EXPECT_EQ(factory_->made[1]->kind, "enroll");
    EXPECT_EQ(factory_->made[2]->kind, "enroll");
}

TEST_F(AuthenticatorEnrollmentTest, MissingPolicyFailsAtOnceWithoutATransaction) {
    auto enrollment = makeEnrollment();
    // The first round has no policy in storage, the second makes the read itself fail. Callers get
    // the same generic error and message for both.
    for (bool unreadable : {false, true}) {
        storage_->failPolicyRead = unreadable;
        // New probes for each round start their call count at zero, so a count of 1 belongs to
        // this round alone.
        std::vector<CompletionProbe> probes(3);
        enrollment->updatePushToken(bytes("t"), "a", probes[0].completion());
        enrollment->updateUserVerification("a", true, probes[1].completion());
        enrollment->updateCIBATransactions("a", true, probes[2].completion());
        for (const auto& probe : probes) {
            ASSERT_EQ(probe.calls, 1) << "called synchronously";
            ASSERT_TRUE(probe.error);
            EXPECT_EQ(probe.error->kind(), DeviceAuthenticatorError::Kind::genericError);
            EXPECT_EQ(probe.error->message(), "Failed to fetch authenticator policy");
        }
    }
    EXPECT_TRUE(factory_->made.empty());
    EXPECT_TRUE(storage_->storedServerErrors().empty());
    // The token is kept only once the server has accepted it, so an update that never started must
    // leave nothing under this key.
    EXPECT_FALSE(platform::UserDefaults::standard()->hasValue(std::string("device_token_") + kEnrollmentId));
}

// The push token lands in the standard defaults of this process (not the application group's suite), and
// the next re-enrolment sends it.
TEST_F(AuthenticatorEnrollmentTest, SuccessfulPushTokenUpdateKeepsTokenInStandardDefaults) {
    storePolicy();
    // Starts out suspended so that the later active state proves that success cleared the code,
    // and that the cleared code was also stored.
    auto enrollment = makeEnrollment({}, ServerErrorCode::Kind::enrollmentSuspended);
    CompletionProbe probe;
    // The length of 3 is needed because the token begins with a zero byte. Without it the string
    // constructor would stop there and the token would be empty.
    const auto token = bytes(std::string("\x00\x11\xfe", 3));
    enrollment->updatePushToken(token, "access", probe.completion());
    // Starting the transaction is not enough to answer the caller; the completion runs when the
    // transaction ends.
    EXPECT_EQ(probe.calls, 0);
    factory_->last()->succeed();

    EXPECT_EQ(probe.calls, 1);
    EXPECT_FALSE(probe.error);
    EXPECT_EQ(factory_->log->events(),
              (std::vector<std::string>{"pushTokenUpdate.enroll", "pushTokenUpdate.cleanupOnSuccess", "store"}));
    EXPECT_EQ(enrollment->state(), EnrollmentState::active);
    EXPECT_EQ(storage_->storedServerErrors(), std::vector<std::optional<ServerErrorCode>>{std::nullopt});

    const std::string key = std::string("device_token_") + kEnrollmentId;
    // Read back through a fresh object over the same file, and from the file itself.
    EXPECT_TRUE(platform::UserDefaults::standard()->synchronize());
    // The token must come back byte for byte, including its leading zero.
    EXPECT_EQ(platform::UserDefaults::standard()->dataForKey(key), token);
    const auto path = platform::UserDefaults::persistentDomainPath(platform::UserDefaults::standardDomainName());
    ASSERT_TRUE(path);
    // Ties the file to the test's own configuration directory, so the defaults being read are not
    // those of the user running the tests.
    EXPECT_EQ(path->parent_path(), home_.configHome() / "quarnel");
    const auto file = quarnel::testsupport::readBinaryFile(*path);
    const auto plist = platform::plist::parse(file);
    ASSERT_TRUE(plist.isSuccess());
    ASSERT_TRUE(plist.value().ifDictionary());
    EXPECT_EQ(plist.value().ifDictionary()->at(key), platform::Value(token));

    enrollment->updateCIBATransactions("access", true, [](auto) {});
    EXPECT_EQ(factory_->last()->parameters.enrollmentContext.pushToken, DeviceToken::tokenData(token));
}

// A refused token must not be sent by a later re-enrolment, so none is kept under its key. The
// refusal itself is stored as the enrollment's status, and that happens before the rollback.
TEST_F(AuthenticatorEnrollmentTest, FailedPushTokenUpdateRecordsThenRollsBackAndKeepsNoToken) {
    storePolicy();
    auto enrollment = makeEnrollment();
    CompletionProbe probe;
    enrollment->updatePushToken(bytes("t"), "access", probe.completion());
    factory_->last()->fail(serverFailure(ServerErrorCode::Kind::enrollmentSuspended));

    ASSERT_EQ(probe.calls, 1);
    ASSERT_TRUE(probe.error);
    EXPECT_EQ(probe.error->kind(), DeviceAuthenticatorError::Kind::serverAPIError);
    EXPECT_EQ(factory_->log->events(),
              (std::vector<std::string>{"pushTokenUpdate.enroll", "store", "pushTokenUpdate.rollback"}));
    EXPECT_EQ(storage_->storedServerErrors(),
              std::vector<std::optional<ServerErrorCode>>{ServerErrorCode(ServerErrorCode::Kind::enrollmentSuspended)});
    EXPECT_FALSE(platform::UserDefaults::standard()->hasValue(std::string("device_token_") + kEnrollmentId));
}

// A re-enrolment's answer replaces the methods; a failed one rolls back and keeps them.
TEST_F(AuthenticatorEnrollmentTest, UserVerificationUpdateReplacesFactorsOnSuccessOnly) {
    storePolicy();
    // The push factor has a proof-of-possession key but no user verification key, so user
    // verification starts out disabled and a change can be seen.
    auto enrollment = makeEnrollment({pushFactor("m1", "pop")});
    EXPECT_FALSE(enrollment->userVerificationEnabled());

    CompletionProbe failed;
    enrollment->updateUserVerification("access", true, failed.completion());
    factory_->last()->fail(networkFailure());
    ASSERT_EQ(failed.calls, 1);
    EXPECT_EQ(failed.error->kind(), DeviceAuthenticatorError::Kind::networkError);
    EXPECT_FALSE(enrollment->userVerificationEnabled());

    CompletionProbe succeeded;
    enrollment->updateUserVerification("access", true, succeeded.completion());
    // The answer is a separate enrollment that carries the new factors. On success the updated
    // enrollment takes over its factor list, and the "uv" key in it turns user verification on.
    auto answer = makeEnrollment({pushFactor("m1", "pop", "uv"), signedNonceFactor("m2", "sn-pop")});
    factory_->last()->succeed(answer);
    ASSERT_EQ(succeeded.calls, 1);
    EXPECT_FALSE(succeeded.error);
    EXPECT_TRUE(enrollment->userVerificationEnabled());
    EXPECT_EQ(enrollment->enrolledFactors(), answer->enrolledFactors());

    // Both attempts end in a store. The failed one rolls back before it, the successful one cleans
    // up before it.
    EXPECT_EQ(factory_->log->events(), (std::vector<std::string>{"enroll.enroll", "enroll.rollback", "store",
                                                                 "enroll.enroll", "enroll.cleanupOnSuccess", "store"}));
}

// The push-token path records the status before rolling back; a re-enrolment rolls back first. Either
// way the caller hears last.
TEST_F(AuthenticatorEnrollmentTest, FailureOrderOfRollbackAndStatusRecord) {
    storePolicy();
    auto enrollment = makeEnrollment();
    // Writes into the same log as the transactions and storage, so the position of the caller's
    // answer can be compared with theirs.
    auto noteCompletion = [this](auto) { factory_->log->add("completion"); };
    enrollment->updatePushToken(bytes("t"), "access", noteCompletion);
    factory_->last()->fail(networkFailure());
    enrollment->updateCIBATransactions("access", true, noteCompletion);
    factory_->last()->fail(serverFailure(ServerErrorCode::Kind::enrollmentSuspended));
    EXPECT_EQ(factory_->log->events(),
              (std::vector<std::string>{"pushTokenUpdate.enroll", "store", "pushTokenUpdate.rollback", "completion",
                                        "enroll.enroll", "enroll.rollback", "store", "completion"}));
    EXPECT_EQ(enrollment->state(), EnrollmentState::suspended);
}

// Completions hold the enrollment weakly: one released meanwhile is not stored and keeps no token, and the
// caller still hears back.
TEST_F(AuthenticatorEnrollmentTest, ReleasedEnrollmentIsNotTouchedButCallerIsAnswered) {
    storePolicy();
    auto enrollment = makeEnrollment();
    CompletionProbe probe;
    enrollment->updatePushToken(bytes("t"), "access", probe.completion());
    auto transaction = factory_->last();
    // The transaction's parameters hold a strong reference to the enrollment. Unless it is dropped
    // here, resetting the local pointer would not destroy the object and the test would run the
    // ordinary success path.
    transaction->parameters.enrollmentToUpdate.reset();
    std::weak_ptr<AuthenticatorEnrollment> weak = enrollment;
    enrollment.reset();
    // Stops the test if something else still owns the enrollment, since the checks below would
    // then prove nothing about a released one.
    ASSERT_TRUE(weak.expired());

    transaction->succeed();
    EXPECT_EQ(probe.calls, 1);
    EXPECT_FALSE(probe.error);
    EXPECT_TRUE(storage_->storedServerErrors().empty());
    EXPECT_FALSE(platform::UserDefaults::standard()->hasValue(std::string("device_token_") + kEnrollmentId));
}

TEST_F(AuthenticatorEnrollmentTest, DeleteFromDevice) {
    // Creates the keys under the tags that the factors refer to, so that their removal can be
    // observed.
    for (const char* tag : {"pop", "uv", "sn-pop"}) generateKey(tag);
    auto enrollment = makeEnrollment({pushFactor("m1", "pop", "uv"), signedNonceFactor("m2", "sn-pop")});

    // Storage is deleted from first. When that throws, the keys and factors are still in place and
    // no cleanup is logged, so the enrollment stays usable and the call can be repeated.
    storage_->failDelete = true;
    EXPECT_THROW(enrollment->deleteFromDevice(), DeviceAuthenticatorError);
    EXPECT_TRUE(keyExists("pop"));
    EXPECT_TRUE(keyExists("uv"));
    EXPECT_TRUE(keyExists("sn-pop"));
    EXPECT_TRUE(enrollment->userVerificationEnabled());
    EXPECT_FALSE(logger_->contains(VelkLoggerLogLevel::info, "AuthenticatorEnrollment", "Cleanup called"));

    storage_->failDelete = false;
    enrollment->deleteFromDevice();
    // The failed attempt is not counted, so one deletion means the second call reached storage
    // once.
    EXPECT_EQ(storage_->deletions(), 1);
    EXPECT_FALSE(keyExists("pop"));
    EXPECT_FALSE(keyExists("uv"));
    EXPECT_FALSE(keyExists("sn-pop"));
    EXPECT_FALSE(enrollment->userVerificationEnabled());
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::info, "AuthenticatorEnrollment", "Cleanup called"));
}

TEST_F(AuthenticatorEnrollmentTest, CibaAndUserVerificationFromTheFactors) {
    struct Row {
        std::string name;
        AuthenticatorEnrollment::Factors factors;
        bool ciba;
        bool userVerification;
    };
    // CIBA depends on the push factor's transaction types: a push factor without types, or for
    // login only, gives false. User verification depends on a user verification key, and one on a
    // signed nonce factor is enough, as the second row shows. In "push for ciba" the push factor
    // comes second, so the lookup has to go past the first factor.
    const std::vector<Row> rows = {
        {"empty", {}, false, false},
        {"totp and signed nonce only", {totpFactor("t"), signedNonceFactor("s", "p", "uv")}, false, true},
        {"push without types", {pushFactor("p", "pop", std::nullopt, std::nullopt)}, false, false},
        {"push for login", {pushFactor("p", "pop")}, false, false},
        {"push for ciba",
         {signedNonceFactor("s", "p"),
          pushFactor("p", "pop", "uv", TransactionType{TransactionType::LOGIN, TransactionType::CIBA})},
         true,
         true},
        {"push for ciba alone", {pushFactor("p", "pop", std::nullopt, TransactionType::CIBA)}, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto enrollment = makeEnrollment(row.factors);
        EXPECT_EQ(enrollment->isCIBAEnabled(), row.ciba);
        EXPECT_EQ(enrollment->userVerificationEnabled(), row.userVerification);
    }
}

TEST_F(AuthenticatorEnrollmentTest, MethodViewsTakeTheFirstFactorOfEachKind) {
    auto firstPush = pushFactor("push-1", "pop-1", "uv-1");
    auto enrollment = makeEnrollment(
        {signedNonceFactor("sn-1", "sn-pop"), firstPush, pushFactor("push-2", "pop-2"), totpFactor("totp-1")});
    const auto push = enrollment->pushMethod();
    ASSERT_TRUE(push);
    EXPECT_EQ(push->pushFactor(), firstPush);
    EXPECT_EQ(push->id(), "push-1");
    EXPECT_EQ(push->proofOfPossessionKeyTag(), "pop-1");
    EXPECT_EQ(push->userVerificationKeyTag(), "uv-1");
    EXPECT_TRUE(push->userVerificationEnabled());

    const auto signedNonce = enrollment->signedNonceMethod();
    ASSERT_TRUE(signedNonce);
    EXPECT_EQ(signedNonce->id(), "sn-1");
    EXPECT_EQ(signedNonce->proofOfPossessionKeyTag(), "sn-pop");
    EXPECT_EQ(signedNonce->userVerificationKeyTag(), std::nullopt);
    EXPECT_FALSE(signedNonce->userVerificationEnabled());

    const auto totp = enrollment->totpMethod();
    ASSERT_TRUE(totp);
    EXPECT_EQ(totp->secret(), bytes("12345678901234567890"));
    // Second 59 lies in the 30-second step with counter 1 (59 / 30 rounded down), and for this
    // secret that counter gives the six-digit code 287082. The fixed clock keeps the result
    // independent of the time of the run.
    EXPECT_EQ(totp->currentPasscode(quarnel::testsupport::ManualClock(platform::Date(59))), "287082");

    // A kind that is missing gives an empty result, and so does an enrollment with no factors at
    // all.
    auto onlyPush = makeEnrollment({pushFactor("p", "pop")});
    EXPECT_FALSE(onlyPush->totpMethod());
    EXPECT_FALSE(onlyPush->signedNonceMethod());
    EXPECT_FALSE(makeEnrollment()->pushMethod());
}

TEST_F(AuthenticatorEnrollmentTest, TotpMethodWithoutPasscodeWhenGenerationFails) {
    // Throws on each call, to show what the caller sees when a code cannot be computed.
    class Failing : public VelkTOTPGeneratorProtocol {
    public:
        std::string generateOTP(platform::Date) const override {
            throw Generator::Error(Generator::Error::Code::invalidTime);
        }
    };
    auto record =
        std::make_shared<VelkFactorMetadataTOTP>("t", 6, 30, VelkTOTPAlgorithmType::hmacSha1, bytes("secret"), "key");
    auto factor = VelkFactorTOTP::make(
        record, crypto_, nullptr, logger_,
        [](const platform::Bytes&, std::uint64_t, std::uint64_t, VelkTOTPAlgorithmType, bool) {
            return std::unique_ptr<VelkTOTPGeneratorProtocol>(std::make_unique<Failing>());
        },
        false);
    ASSERT_TRUE(factor);
    // The exception must not reach the caller; it turns into an empty passcode.
    EXPECT_EQ(TOTPMethod(factor).currentPasscode(), std::nullopt);
}

// Entries are keyed by factor class, so two push factors share one key and the later one stays:
// "p2" is listed and "p1" is not. Each factor's value is itself JSON text, hence the escaped
// quotes. The TOTP secret must appear as <REDACTED>, since descriptions can end up in logs.
TEST_F(AuthenticatorEnrollmentTest, DescriptionListsIdentifiersAndOneEntryPerFactorClass) {
    auto enrollment = makeEnrollment({pushFactor("p1", "pop1"), pushFactor("p2", "pop2", "uv2"), totpFactor("t1")});
    EXPECT_EQ(enrollment->description(),
              R"({"VelkFactorPush": "{\"id\": \"p2\", \"popKey\": \"pop2\", \"type\": \"Push\", \"uvKey\": \"uv2\"}", )"
              R"("VelkFactorTOTP": "{\"id\": \"t1\", \"secret\": \"<REDACTED>\", \"type\": \"TOTP\"}", )"
              R"("created": "2023-11-14T22:13:20.250Z", "deviceId": "guo1device", "enrollmentId": "aen1enrollment", )"
              R"("orgHost": "https://acme.example.com", "orgId": "00o1orgid", "userId": "00u1user"})");
}

TEST_F(AuthenticatorEnrollmentTest, RetrievePushChallengesGoesThroughThePullTransaction) {
    auto enrollment = makeEnrollment();
    std::optional<DeviceAuthenticatorError> received;
    int calls = 0;
    // The fake pull answers during this call, which is why calls is already 1 below. Capturing the
    // locals by reference relies on the callback not outliving the test body.
    enrollment->retrievePushChallenges(AuthToken::bearer("bearer-token"), 42, [&](auto result) {
        ++calls;
        if (const auto* error = result.ifError()) received = *error;
    });
    ASSERT_EQ(factory_->pulls.size(), 1u);
    const auto& pull = *factory_->pulls[0];
    EXPECT_EQ(pull.skew, 42);
    EXPECT_EQ(pull.parameters.enrollment, enrollment);
    EXPECT_EQ(pull.parameters.authenticationToken.token(), "bearer-token");
    EXPECT_EQ(pull.parameters.storageManager, storage_);
    EXPECT_TRUE(pull.parameters.jwtGenerator);
    // The pull is started without a login hint, so the parameter has to stay unset.
    EXPECT_EQ(pull.parameters.loginHint, std::nullopt);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->message(), "pulled") << "the transaction's result passes through unchanged";
    EXPECT_TRUE(factory_->made.empty());
    EXPECT_TRUE(storage_->storedServerErrors().empty()) << "no status record for a pull";
}

TEST_F(AuthenticatorEnrollmentTest, WithoutAnyTransactionFactoryOperationsFailClearly) {
    storePolicy();
    // The shared factory is process-wide state, so it is cleared first to make sure that none is
    // registered.
    EnrollmentTransactionFactory::setShared(nullptr);
    // Built directly, with no factory passed in, so that the enrollment has to fall back on the
    // shared one.
    auto enrollment = std::make_shared<AuthenticatorEnrollment>(
        Organization{kOrgId, url("https://acme.example.com")}, User{"u", std::nullopt}, "e", "d", std::nullopt,
        platform::Date(0), AuthenticatorEnrollment::Factors{}, crypto_, nullptr, storage_, config_, logger_);
    CompletionProbe probe;
    enrollment->updateUserVerification("a", true, probe.completion());
    ASSERT_EQ(probe.calls, 1);
    // A missing factory is reported through the completion as an internal error, in contrast to
    // the generic error for a missing policy, which is why the policy is stored first.
    EXPECT_EQ(probe.error->kind(), DeviceAuthenticatorError::Kind::internalError);

    // The registered factory serves enrollments made without one of their own.
    EnrollmentTransactionFactory::setShared(factory_);
    // The same enrollment now succeeds in starting a transaction, so the shared factory is looked
    // up when an operation runs and not when the enrollment is built.
    enrollment->updateUserVerification("a", true, [](auto) {});
    // Clears the registration again, so that later tests in this process do not reach this test's
    // factory.
    EnrollmentTransactionFactory::setShared(nullptr);
    // One transaction in total: the attempt made without a factory created none.
    EXPECT_EQ(factory_->made.size(), 1u);
}

}  // namespace
}  // namespace velk::sdk::testing
