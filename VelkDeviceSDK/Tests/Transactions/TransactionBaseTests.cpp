// The transaction base: which device keys identify an enrollment (the base's push rule and the product's
// signed-nonce-first rule), and the authentication token signed with them, checked with PyJWT.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransaction.h"
#include "VelkDeviceSDK/Sources/SignedNonceFirstKeyTags.h"
#include "VelkDeviceSDK/Tests/Transactions/TransactionsTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;
using Kind = DeviceAuthenticatorError::Kind;
using TokenCalls = CallRecorder<std::optional<std::string>, std::optional<DeviceAuthenticatorError>>;

// Both the transaction and the assertions use the same crypto_, signer_ and logger_, so a test can
// generate a key through crypto_ and afterwards read from signer_ where the signing ran.
class TransactionBaseTest : public KeychainTest {
protected:
    // The type parameter lets one set of constructor arguments build either the plain base or the
    // base wrapped in a key-tag rule.
    template <class Transaction = VelkTransaction>
    std::shared_ptr<Transaction> transaction() {
        return std::make_shared<Transaction>(std::nullopt, nullptr, crypto_, signer_, logger_);
    }

    // Counts error entries by their exact event name, so other messages logged at the error level
    // do not disturb the expected totals.
    std::size_t generatingErrors() const {
        std::size_t found = 0;
        for (const auto& entry : logger_->entries(velk::logger::VelkLoggerLogLevel::error)) {
            if (entry.eventName == "JWT generating error") ++found;
        }
        return found;
    }

    quarnel::testsupport::TemporaryDirectory folder_;
    // logger_ belongs to the base fixture and is therefore already built when these default
    // initializers run.
    std::shared_ptr<VelkCryptoManager> crypto_ =
        std::make_shared<VelkCryptoManager>(kGroupA, std::make_shared<SecKeyHelper>(), logger_);
    std::shared_ptr<RecordingJWTGenerator> signer_ = std::make_shared<RecordingJWTGenerator>(logger_);
};

TEST_F(TransactionBaseTest, KeyTagsOfTheBaseAndTheProductRule) {
    using ProductRule = SignedNonceFirstKeyTags<VelkTransaction>;
    // The rule is a wrapper over the transaction type, so both variants answer the same two
    // key-tag questions for the same enrollment.
    struct Row {
        const char* name;
        AuthenticatorEnrollment::Factors factors;
        // nullopt means that the rule must find no tag at all, which differs from finding an empty
        // one.
        std::optional<std::string> basePop, baseUv, productPop, productUv;
    };
    // In the second row the base passes over the signed nonce and takes push-pop and push-uv. The
    // product takes sn-pop, but since that method names no user-verification tag it falls back to
    // push-uv. In the third row both rules stop at the first push: push2-uv is not borrowed
    // although the first push has no user-verification tag.
    const std::vector<Row> rows = {
        {"signed nonce only",
         {signedNonceMethod(crypto_, "sn-pop", "sn-uv")},
         std::nullopt,
         std::nullopt,
         "sn-pop",
         "sn-uv"},
        {"signed nonce without user verification, then push with it",
         {signedNonceMethod(crypto_, "sn-pop"), pushMethod(crypto_, "push-pop", "push-uv")},
         "push-pop",
         "push-uv",
         "sn-pop",
         "push-uv"},
        {"push only, the first push counts",
         {pushMethod(crypto_, "push-pop"), pushMethod(crypto_, "push2-pop", "push2-uv")},
         "push-pop",
         std::nullopt,
         "push-pop",
         std::nullopt},
        {"no methods", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    const auto base = transaction();
    const auto product = transaction<ProductRule>();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The factors carry tag names only. No key is generated in this test, so choosing a tag
        // must not depend on the key being present.
        const auto enrollment = makeEnrollment(crypto_, row.factors);
        EXPECT_EQ(base->proofOfPossessionKeyTag(*enrollment), row.basePop);
        EXPECT_EQ(base->userVerificationKeyTag(*enrollment), row.baseUv);
        EXPECT_EQ(product->proofOfPossessionKeyTag(*enrollment), row.productPop);
        EXPECT_EQ(product->userVerificationKeyTag(*enrollment), row.productUv);
    }
}

// The user-verification key signs when there is one, on the signing queue; PyJWT accepts the token with that key's
// JWK only.
TEST_F(TransactionBaseTest, AuthenticationTokenIsSignedWithTheUserVerificationKeyOnTheSigningQueue) {
    // Both keys exist in both rows, so picking the wrong one would still give a well-formed token.
    // Only the checks against signer and other can tell the difference.
    const auto popJwk = generateKey(*crypto_, "push-pop");
    const auto uvJwk = generateKey(*crypto_, "push-uv");
    struct Row {
        const char* name;
        std::optional<std::string> uv;
        VelkJWK signer, other;
    };
    // The first row expects push-uv to sign although push-pop is there too; the second leaves the
    // user-verification tag out, so push-pop must sign.
    const Row rows[] = {{"with a user-verification key", "push-uv", uvJwk, popJwk},
                        {"proof of possession only", std::nullopt, popJwk, uvJwk}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto enrollment = makeEnrollment(crypto_, {pushMethod(crypto_, "push-pop", row.uv)});
        TokenCalls calls;
        // signer_ lives through both rows and its list keeps growing, so the row compares against
        // the size taken here.
        const auto before = signer_->signings().size();
        // The test drops its only reference to the transaction at the end of this statement, while
        // signing takes place on another thread. The pending work must therefore keep what it
        // needs alive itself.
        transaction()->generateAuthenticationJWTString(enrollment, calls.callback());
        auto [token, error] = calls.first();
        calls.waitUntilReleased();
        // The ASSERT forms leave the test at once, which keeps the dereference of token below from
        // running on an empty optional.
        ASSERT_FALSE(error.has_value()) << error->debugDescription();
        ASSERT_TRUE(token.has_value());
        EXPECT_EQ(calls.count(), 1u);

        // The script's output is parsed as JSON just below, so a failed verification has to stop
        // the test here and show that output.
        const auto verified = verifyWithPyJWT(folder_.path(), *token, row.signer, kOrgURL);
        ASSERT_EQ(verified.exitStatus, 0) << verified.output;
        const auto decoded = platform::json::parse(verified.output);
        EXPECT_EQ(decoded["header"]["typ"], "velk-enrollmentupdate+jwt");
        EXPECT_EQ(decoded["header"]["kid"], row.signer.at("kid").toOrderedJson());
        // aen-1 and 00u-user are the values makeEnrollment fills in, so changing them there breaks
        // these two expectations.
        EXPECT_EQ(decoded["payload"]["iss"], "aen-1");
        EXPECT_EQ(decoded["payload"]["sub"], "00u-user");
        // The same token must fail with the other key, otherwise the successful check above would
        // not prove which key signed.
        EXPECT_NE(verifyWithPyJWT(folder_.path(), *token, row.other, kOrgURL).exitStatus, 0);

        const auto signings = signer_->signings();
        // Exactly one signing per token; the assertion also guarantees that back() has an element
        // to return.
        ASSERT_EQ(signings.size(), before + 1);
        EXPECT_TRUE(signings.back().onSigningQueue);
        EXPECT_NE(signings.back().thread, std::this_thread::get_id());
    }
    // The logger is not cleared between the rows, so this covers both tokens.
    EXPECT_EQ(generatingErrors(), 0u);
}

// Every failure completes once with its error, logged once under "JWT generating error"; the failures found
// before signing complete at once on the caller's thread without a signing attempt.
TEST_F(TransactionBaseTest, FailuresCompleteOnceWithTheirError) {
    // Only these tags and "deleted" get keys. "uv-missing" is never generated, so its row fails on
    // the lookup, and "uv-biometric" is created with biometrics so that its use can be cancelled.
    generateKey(*crypto_, "pop");
    generateKey(*crypto_, "uv-biometric", true);
    struct Row {
        const char* name;
        AuthenticatorEnrollment::Factors factors;
        // Runs just before the row's transaction and sets up the failure: it deletes a key, queues
        // a cancelled prompt or installs a throwing hook.
        std::function<void()> prepare;
        Kind kind;
        std::optional<SecurityError::Kind> securityKind;
        std::string message;
        // Tells whether generate is entered, not whether a signature results. The cancelled
        // fingerprint counts as signed_ because RecordingJWTGenerator records the call before the
        // real signing starts.
        bool signed_;
    };
    const std::vector<Row> rows = {
        {"signed nonce only: no key tag for the base",
         {signedNonceMethod(crypto_, "pop")},
         [] {},
         Kind::internalError,
         std::nullopt,
         "Proof of possession key tag is not found",
         false},
        {"the key was deleted",
         {pushMethod(crypto_, "deleted")},
         [this] { crypto_->deleteKeyPair("deleted"); },
         Kind::securityError,
         SecurityError::Kind::jwtError,
         "Failed to read private key",
         false},
        {"the user-verification key is missing",
         {pushMethod(crypto_, "pop", "uv-missing")},
         [] {},
         Kind::securityError,
         SecurityError::Kind::jwtError,
         "Failed to read private key",
         false},
        {"the user cancels the fingerprint",
         {pushMethod(crypto_, "pop", "uv-biometric")},
         [this] { presence_->enqueueOutcome(platform::LAErrorUserCancel); },
         Kind::securityError,
         SecurityError::Kind::localAuthenticationCancelled,
         "",
         true},
        {"the signer fails with a security error",
         {pushMethod(crypto_, "pop")},
         [this] { signer_->failure = [] { throw SecurityError::failedToSignPayload("no signature"); }; },
         Kind::securityError,
         SecurityError::Kind::failedToSignPayload,
         "no signature",
         true},
        {"the signer fails otherwise",
         {pushMethod(crypto_, "pop")},
         [this] { signer_->failure = [] { throw std::runtime_error("out of memory"); }; },
         Kind::securityError,
         SecurityError::Kind::jwtError,
         "Failed to sign jwt",
         true},
    };
    // The second row deletes this key again, which covers a tag whose key once existed, as opposed
    // to one that never did.
    generateKey(*crypto_, "deleted");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The hook and the log are reset before prepare, because prepare may install a new hook.
        // Without the reset, a hook or a log entry from one row would leak into the next.
        signer_->failure = nullptr;
        logger_->clear();
        row.prepare();
        const auto before = signer_->signings().size();
        TokenCalls calls;
        transaction()->generateAuthenticationJWTString(makeEnrollment(crypto_, row.factors), calls.callback());
        // The count is read before anything waits, so a value of 1 shows that the completion ran
        // inside the call.
        if (!row.signed_) {
            EXPECT_EQ(calls.count(), 1u) << "completes before returning";
        }
        auto [token, error] = calls.first();
        calls.waitUntilReleased();
        EXPECT_EQ(calls.count(), 1u);
        EXPECT_FALSE(token.has_value());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), row.kind) << error->debugDescription();
        // A security failure keeps its message in the wrapped error, while the internal error
        // carries the text itself.
        if (row.securityKind) {
            ASSERT_NE(error->securityErrorValue(), nullptr);
            EXPECT_EQ(error->securityErrorValue()->kind(), *row.securityKind);
            EXPECT_EQ(error->securityErrorValue()->message(), row.message);
        } else {
            EXPECT_EQ(error->message(), row.message);
        }
        // The total is cumulative over the rows, so only the difference counts: 1 once the
        // generator was reached, 0 when the failure came earlier.
        EXPECT_EQ(signer_->signings().size() - before, row.signed_ ? 1u : 0u);
        EXPECT_EQ(generatingErrors(), 1u);
    }
}

// The context of a challenge run ends once: the completion runs, then both application callbacks are let go, so
// what they hold (the run's transaction, say) is freed.
TEST_F(TransactionBaseTest, ContextCompletesOnceAndLetsGoOfTheCallbacks) {
    // Each callback captures a copy of held, so watched can expire only when the test's own
    // reference and both callbacks are gone.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    CallRecorder<std::optional<std::string>, std::optional<DeviceAuthenticatorError>,
                 std::shared_ptr<AuthenticatorEnrollment>>
        calls;
    auto record = calls.callback();
    VelkTransaction::TransactionContext context(
        nullptr, [held](std::shared_ptr<RemediationStep>) {},
        [held, record](std::optional<std::string> token, std::optional<DeviceAuthenticatorError> error,
                       std::shared_ptr<AuthenticatorEnrollment> enrollment) { record(token, error, enrollment); });
    // The context's closure keeps its own copy of record. Dropping this one and held leaves the
    // context's callbacks as the remaining owners.
    record = nullptr;
    held.reset();
    // A fresh context already counts as approved, while everything a run fills in later is still
    // empty.
    EXPECT_EQ(context.userConsentResponseValue(), VelkUserConsentValue::approved);
    EXPECT_FALSE(context.enrollment() || context.deviceSignals() || context.keyRequirements() ||
                 context.integrations() || context.signalProviders());

    const auto enrollment = makeEnrollment(crypto_, {});
    context.complete("signed.answer.token", std::nullopt, enrollment);
    // The second call passes an error and no enrollment, so if it got through, the count would be
    // 2.
    context.complete(std::nullopt, DeviceAuthenticatorError::internalError("Internal SDK error"), nullptr);
    calls.waitUntilReleased();
    ASSERT_EQ(calls.count(), 1u);
    EXPECT_EQ(std::get<0>(calls.first()), "signed.answer.token");
    EXPECT_EQ(std::get<2>(calls.first()), enrollment);
    // The context itself is still in scope here, so the callbacks were freed by completing and not
    // by its destructor.
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(context.appIdentityStepClosure() || context.appCompletionClosure());
}

}  // namespace
}  // namespace velk::sdk
