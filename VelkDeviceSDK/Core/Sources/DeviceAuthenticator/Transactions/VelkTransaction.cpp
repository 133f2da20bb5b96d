/*
 * Supplies the key lookup and token signing that transactions share, and the one-time ending of a
 * challenge run. generateAuthenticationJWTString() gets its key tags from two virtual lookups,
 * which by default ask the enrollment's first push method, so a subclass can change the signing
 * key without touching the rest. It reads the key on the calling thread and signs on the
 * transaction signing queue, so its completion may run on either.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransaction.h"

#include "Platform/Dispatch.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkAuthenticationJWTGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/TransactionSigningQueue.h"

namespace velk::sdk {

namespace {

constexpr const char* kTransactionJWTErrorEvent = "JWT generating error";

}  // namespace

std::shared_ptr<VelkFactorPush> firstPushMethod(const AuthenticatorEnrollment& enrollment) {
    // The factor's runtime type decides, and the order of enrolledFactors() settles which one wins
    // when there are several. The result shares ownership with the enrollment's own pointer.
    for (const auto& factor : enrollment.enrolledFactors()) {
        if (auto push = std::dynamic_pointer_cast<VelkFactorPush>(factor)) return push;
    }
    return nullptr;
}

std::optional<VelkKeyType> velkKeyTypeFromRawValue(std::int64_t rawValue) {
    // A raw 2 is the real case unknown, while 3 or -1 gives no value, so callers can tell the two
    // apart. A plain cast would let such numbers through, and a new enumerator needs its own case
    // here.
    switch (rawValue) {
        case 0:
            return VelkKeyType::proofOfPossession;
        case 1:
            return VelkKeyType::userVerification;
        case 2:
            return VelkKeyType::unknown;
        default:
            return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------------------------

VelkTransaction::TransactionContext::TransactionContext(std::shared_ptr<const VelkBindJWT> challengeRequest,
                                                        IdentityStepClosure appIdentityStepClosure,
                                                        CompletionClosure appCompletionClosure)
    : appIdentityStepClosure_(std::move(appIdentityStepClosure)),
      appCompletionClosure_(std::move(appCompletionClosure)),
      challengeRequest_(std::move(challengeRequest)) {}

void VelkTransaction::TransactionContext::complete(std::optional<std::string> token,
                                                   std::optional<DeviceAuthenticatorError> error,
                                                   std::shared_ptr<AuthenticatorEnrollment> enrollment) {
    // The member is emptied before the closure runs, so a completion that calls complete() again
    // finds nothing to call. Holding the closure in a local also keeps it alive if running it
    // releases the context.
    auto completion = std::exchange(appCompletionClosure_, nullptr);
    // Released only after the completion has run: it may still hand the application a message on its way.
    const auto identityStep = std::exchange(appIdentityStepClosure_, nullptr);
    if (completion) completion(std::move(token), std::move(error), std::move(enrollment));
}

// ---------------------------------------------------------------------------------------------------------------

VelkTransaction::VelkTransaction(std::optional<std::string> loginHint,
                                 std::shared_ptr<PersistentStorageProtocol> storageManager,
                                 std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                 std::shared_ptr<VelkJWTGenerator> jwtGenerator,
                                 std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : loginHint_(std::move(loginHint)),
      storageManager_(std::move(storageManager)),
      cryptoManager_(std::move(cryptoManager)),
      jwtGenerator_(jwtGenerator ? std::move(jwtGenerator) : std::make_shared<VelkJWTGenerator>(logger)),
      logger_(std::move(logger)) {}

std::optional<std::string> VelkTransaction::proofOfPossessionKeyTag(const AuthenticatorEnrollment& enrollment) const {
    const auto push = firstPushMethod(enrollment);
    if (!push) return std::nullopt;
    return push->factorData()->proofOfPossessionKeyTag();
}

std::optional<std::string> VelkTransaction::userVerificationKeyTag(const AuthenticatorEnrollment& enrollment) const {
    const auto push = firstPushMethod(enrollment);
    if (!push) return std::nullopt;
    return push->factorData()->userVerificationKeyTag();
}

void VelkTransaction::generateAuthenticationJWTString(const std::shared_ptr<AuthenticatorEnrollment>& enrollment,
                                                      AuthenticationTokenCompletion onCompletion) {
    // Captures this and onCompletion by reference, so it may be used just on the calling thread
    // and before onCompletion is moved into the queued task.
    const auto fail = [this, &onCompletion](DeviceAuthenticatorError error) {
        VELK_LOG_ERROR(logger_, kTransactionJWTErrorEvent, error.debugDescription());
        onCompletion(std::nullopt, std::move(error));
    };

    const auto proofOfPossessionTag = proofOfPossessionKeyTag(*enrollment);
    // The proof-of-possession tag is required even when the user-verification key would sign: an
    // enrollment with only a user-verification tag fails here.
    if (!proofOfPossessionTag) {
        fail(DeviceAuthenticatorError::internalError("Proof of possession key tag is not found"));
        return;
    }
    // With tags "uv" and "pop" the key under "uv" signs; without a user-verification tag it is
    // "pop".
    const std::string keyTag = userVerificationKeyTag(*enrollment).value_or(*proofOfPossessionTag);

    // Reading the key asks nobody: a key that needs the user asks through this context when it signs, on the
    // signing queue below.
    auto key = cryptoManager_->get(CryptoKeyType::privateKey, keyTag, std::make_shared<platform::LAContext>());
    // The choice of tag is final: when the user-verification key cannot be read, the
    // proof-of-possession key is not tried in its place.
    if (!key) {
        fail(DeviceAuthenticatorError::securityError(SecurityError::jwtError("Failed to read private key")));
        return;
    }

    // The captures are evaluated here, so the enrollment's id, URL and user are read on the
    // calling thread and later changes to it do not reach the token. The task holds the services
    // it needs instead of this, so it does not depend on the transaction staying alive.
    transactionSigningQueue()->async(
        [generator = std::make_shared<VelkAuthenticationJWTGenerator>(
             cryptoManager_, enrollment->enrollmentId(), enrollment->organizationUrl(), enrollment->userId(),
             kAuthenticationTokenType, std::move(*key), keyTag, jwtGenerator_, logger_),
         logger = logger_, onCompletion = std::move(onCompletion)] {
            // The outcome is recorded first and reported after the try block. Calling onCompletion
            // inside it would let an exception from the callback be taken for a signing failure
            // and cause a second call.
            std::optional<DeviceAuthenticatorError> failure;
            std::string token;
            try {
                token = generator->generate();
            } catch (const SecurityError& error) {
                // Handled ahead of the general case so that the signer's own error reaches the
                // caller intact.
                VELK_LOG_ERROR(logger, kTransactionJWTErrorEvent, error.debugDescription());
                failure = DeviceAuthenticatorError::securityError(error);
            } catch (const std::exception& error) {
                // The original error goes to the log alone; the caller gets the fixed text below.
                VELK_LOG_ERROR(logger, kTransactionJWTErrorEvent,
                               DeviceAuthenticatorError::fromError(error).debugDescription());
                failure = DeviceAuthenticatorError::securityError(SecurityError::jwtError("Failed to sign jwt"));
            }
            if (failure) {
                onCompletion(std::nullopt, std::move(failure));
            } else {
                // An empty token is not treated as a failure here: whatever generate() returns
                // without throwing is passed on.
                onCompletion(std::move(token), std::nullopt);
            }
        });
}

}  // namespace velk::sdk
