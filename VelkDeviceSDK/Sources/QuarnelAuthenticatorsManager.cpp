/*
 * Runs sign-in challenges as transactions, in two shapes that differ in what becomes of the signed
 * answer, and builds the product's enroll and delete transactions. Both overloads of
 * verifyDeviceChallenge build the transaction from the request and the manager's shared services,
 * turn a failure to build into a call of the completion, and otherwise hand the completion on to
 * the transaction. The four closures forward into those overloads, and their argument lists pick
 * which one. No transaction is stored in a member here, so a run lasts only as long as something
 * in the run holds it.
 */
#include "VelkDeviceSDK/Sources/QuarnelAuthenticatorsManager.h"

#include <utility>

#include "VelkDeviceSDK/Sources/QuarnelTransactionDeleteEnrollment.h"
#include "VelkDeviceSDK/Sources/QuarnelTransactionEnroll.h"
#include "VelkDeviceSDK/Sources/VelkTransactionDeviceChallenge.h"

namespace velk::sdk {

namespace {

// The device challenge of a requester that sends the answer itself: the same run, with the signed token handed
// back rather than posted.
class TokenReturningDeviceChallenge : public VelkTransactionDeviceChallenge {
public:
    using VelkTransactionDeviceChallenge::VelkTransactionDeviceChallenge;

    // Starts the run with a context of its own where the posting path calls verify(). The object
    // must be owned by a shared_ptr, as the one from make is, because shared_from_this() throws
    // std::bad_weak_ptr otherwise.
    void signAnswer(QuarnelAuthenticatorsManager::IdentityStepClosure onIdentityStep,
                    QuarnelAuthenticatorsManager::ReturningCompletion onCompletion) {
        // The completion holds the transaction until the run has ended; the context lets go of it then.
        auto context = std::make_shared<TransactionContext>(
            challengeRequestJWT(), std::move(onIdentityStep),
            [self = shared_from_this(), onCompletion = std::move(onCompletion)](
                std::optional<std::string> token, std::optional<DeviceAuthenticatorError> error,
                std::shared_ptr<AuthenticatorEnrollment> enrollment) {
                // Nothing is recorded on the enrollment here, unlike on the posting path: the org
                // has not yet seen the token, so there is no answer of its to record.
                onCompletion(std::move(token), std::move(error), std::move(enrollment));
            });
        run({RemediationEvents::SelectAccount, RemediationEvents::DeviceSignals}, context);
    }
};

}  // namespace

void QuarnelAuthenticatorsManager::verifyDeviceChallenge(const std::string& request,
                                                         std::optional<std::string> stateHandle,
                                                         std::optional<platform::HttpHeaders> httpHeaders,
                                                         std::optional<std::string> loginHint,
                                                         IdentityStepClosure onIdentityStep,
                                                         PostingCompletion onCompletion) {
    // Declared outside the try so that the catch covers the building alone. With the run inside
    // it, an exception from the run would reach a handler that calls a completion already moved
    // away.
    std::shared_ptr<VelkTransactionDeviceChallenge> transaction;
    try {
        // Throws when the request cannot be made into a transaction. The optional values are moved
        // in and must not be read afterwards; onCompletion stays behind because the catch block
        // needs it.
        transaction = VelkTransactionPossessionChallengeBase::make<VelkTransactionDeviceChallenge>(
            applicationConfig(), request, std::move(stateHandle), std::move(httpHeaders), std::move(loginHint),
            storageManager(), cryptoManager(), signalsManager(), restAPI(), logger());
    } catch (const std::exception& error) {
        // This runs before verifyDeviceChallenge returns, so a caller must not hold a lock here
        // that its completion also takes.
        onCompletion(nullptr, DeviceAuthenticatorError::fromError(error));
        // Without this return the null transaction would be dereferenced below.
        return;
    }
    transaction->verify(std::move(onIdentityStep),
                        [onCompletion = std::move(onCompletion)](std::shared_ptr<const HTTPURLResult> result,
                                                                 std::optional<DeviceAuthenticatorError> error,
                                                                 std::shared_ptr<AuthenticatorEnrollment> enrollment) {
                            // Recording comes first because the next line moves the error away. It
                            // also happens on success, with an absent error; a null enrollment
                            // leaves nothing to record on.
                            if (enrollment) enrollment->recordServerStatus(error);
                            onCompletion(std::move(result), std::move(error));
                        });
}

void QuarnelAuthenticatorsManager::verifyDeviceChallenge(const std::string& request,
                                                         std::optional<std::string> stateHandle,
                                                         std::optional<platform::HttpHeaders> httpHeaders,
                                                         IdentityStepClosure onIdentityStep,
                                                         ReturningCompletion onCompletion) {
    std::shared_ptr<TokenReturningDeviceChallenge> transaction;
    try {
        // The local subclass is named here because signAnswer exists only on it. This overload
        // takes no login hint, so the transaction is given none.
        transaction = VelkTransactionPossessionChallengeBase::make<TokenReturningDeviceChallenge>(
            applicationConfig(), request, std::move(stateHandle), std::move(httpHeaders), std::nullopt,
            storageManager(), cryptoManager(), signalsManager(), restAPI(), logger());
    } catch (const std::exception& error) {
        // Same contract as on the posting path: the failure is reported synchronously, with
        // neither token nor enrollment.
        onCompletion(std::nullopt, DeviceAuthenticatorError::fromError(error), nullptr);
        return;
    }
    transaction->signAnswer(std::move(onIdentityStep), std::move(onCompletion));
}

void QuarnelAuthenticatorsManager::loopbackChallengeClosure(const std::string& request,
                                                            std::optional<std::string> stateHandle,
                                                            std::optional<platform::HttpHeaders> httpHeaders,
                                                            std::optional<std::string> loginHint,
                                                            IdentityStepClosure onIdentityStep,
                                                            PostingCompletion completionStep) {
    // Six arguments select the posting overload. The call is virtual, so a subclass that overrides
    // that overload changes this closure as well.
    verifyDeviceChallenge(request, std::move(stateHandle), std::move(httpHeaders), std::move(loginHint),
                          std::move(onIdentityStep), std::move(completionStep));
}

void QuarnelAuthenticatorsManager::ssoCredentialChallengeClosure(const std::string& request,
                                                                 std::optional<std::string> stateHandle,
                                                                 std::optional<platform::HttpHeaders> httpHeaders,
                                                                 IdentityStepClosure onIdentityStep,
                                                                 ReturningCompletion completionStep) {
    // Five arguments, with no login hint, select the returning overload, so the completion
    // receives the token and not an HTTP exchange.
    verifyDeviceChallenge(request, std::move(stateHandle), std::move(httpHeaders), std::move(onIdentityStep),
                          std::move(completionStep));
}

void QuarnelAuthenticatorsManager::redirectChallengeClosure(const std::string& request,
                                                            std::optional<std::string> stateHandle,
                                                            std::optional<platform::HttpHeaders> httpHeaders,
                                                            std::optional<std::string> loginHint,
                                                            IdentityStepClosure onIdentityStep,
                                                            PostingCompletion completionStep) {
    verifyDeviceChallenge(request, std::move(stateHandle), std::move(httpHeaders), std::move(loginHint),
                          std::move(onIdentityStep), std::move(completionStep));
}

void QuarnelAuthenticatorsManager::universalLinkChallengeClosure(const std::string& request,
                                                                 std::optional<std::string> stateHandle,
                                                                 std::optional<platform::HttpHeaders> httpHeaders,
                                                                 std::optional<std::string> loginHint,
                                                                 IdentityStepClosure onIdentityStep,
                                                                 PostingCompletion completionStep) {
    verifyDeviceChallenge(request, std::move(stateHandle), std::move(httpHeaders), std::move(loginHint),
                          std::move(onIdentityStep), std::move(completionStep));
}

std::shared_ptr<EnrollTransactionProtocol> QuarnelAuthenticatorsManager::makeEnrollTransaction(
    EnrollTransactionParameters parameters) {
    // The parameters are moved on whole; what the enrollment needs has to be in them already, as
    // nothing is added from the manager here.
    return std::make_shared<QuarnelTransactionEnroll>(std::move(parameters));
}

std::shared_ptr<VelkTransactionDeleteEnrollment> QuarnelAuthenticatorsManager::makeDeleteTransaction(
    std::shared_ptr<AuthenticatorEnrollment> enrollment, std::optional<std::string> accessToken) {
    // Unlike enrollment, deletion takes its services from this manager, so it works on the same
    // storage, keys and server connection as the challenges. An absent access token is passed on
    // unchecked.
    return std::make_shared<QuarnelTransactionDeleteEnrollment>(std::move(enrollment), std::move(accessToken),
                                                                restAPI(), storageManager(), cryptoManager(),
                                                                jwtGenerator(), logger());
}

}  // namespace velk::sdk
