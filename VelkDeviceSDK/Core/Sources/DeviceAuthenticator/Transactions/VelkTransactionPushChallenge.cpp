/*
 * Answers one push challenge with a signed response. The overridden steps carry the run on by
 * handing the remaining events back to run(), or end it by completing the context with an error.
 * The user's answer lives in the push challenge, the consent value to send lives in the
 * transaction context, and consentAnswered_ tells the signing step whether the consent step has
 * already chosen that value. Signing needs an answer before it can pick a key, so without one it
 * sends the run back through consent. Key tags and the method's id are read from the enrollment's
 * push method.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionPushChallenge.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"

namespace velk::sdk {

// The push challenge must not be null, as it is dereferenced for the base's arguments. The base is
// initialised before pushChallenge_, so all those reads happen before the pointer is moved from.
VelkTransactionPushChallenge::VelkTransactionPushChallenge(ConstructionKey key,
                                                           std::shared_ptr<PushChallenge> pushChallenge)
    : VelkTransactionPossessionChallengeBase(
          key, pushChallenge->applicationConfig(), pushChallenge->pushBindJWT()->rawChallenge(), std::nullopt,
          std::nullopt, std::nullopt, pushChallenge->storageManager(), pushChallenge->cryptoManager(),
          pushChallenge->signalsManager(), pushChallenge->restAPI(), pushChallenge->logger()),
      pushChallenge_(std::move(pushChallenge)) {}

// Ignores the text and returns the token the push challenge already holds, the same one whose raw
// form the constructor gave the base. It depends on pushChallenge_, so it can serve only once the
// object is fully built.
std::shared_ptr<const VelkBindJWT> VelkTransactionPushChallenge::parseChallengeRequest(const std::string&) {
    return pushChallenge_->pushBindJWT();
}

// ---------------------------------------------------------------------------------------------------------------
// The account, consent and signals.

void VelkTransactionPushChallenge::handleSelectAccountStep(const ContextRef& transactionContext,
                                                           RemediationRequirements appEventsQueue) {
    // The push challenge exposes its enrollment by a wider type, while the context takes an
    // AuthenticatorEnrollment. A null enrollment and one of another class both fail the cast and
    // end the run with the same error.
    auto enrollment = std::dynamic_pointer_cast<AuthenticatorEnrollment>(pushChallenge_->enrollment());
    if (!enrollment) {
        const auto error = DeviceAuthenticatorError::internalError("Invalid enrollment object");
        VELK_LOG_ERROR(logger(), kPushFailedEvent, error.message());
        transactionContext->complete(std::nullopt, error, nullptr);
        return;
    }
    try {
        // The push was matched to this enrollment: its org's keys must have signed the challenge.
        transactionContext->challengeRequest()->validate(enrollment->organizationUrl());
    } catch (const std::exception& invalid) {
        // Validation reports failure by throwing. The context has not been given the enrollment
        // yet, so the completion gets null in its place.
        transactionContext->complete(std::nullopt, DeviceAuthenticatorError::fromError(invalid), nullptr);
        return;
    }
    // Set only after validation has passed, and before run(), because the consent and signing
    // steps take the enrollment from the context.
    transactionContext->setEnrollment(std::move(enrollment));
    run(std::move(appEventsQueue), transactionContext);
}

void VelkTransactionPushChallenge::handleUserConsentStep(const ContextRef& transactionContext,
                                                         RemediationRequirements appEventsQueue) {
    // An answer already held by the push challenge skips the question. consentAnswered_ stays
    // false on these two paths, so the signing step derives the consent value from the answer once
    // more and reaches the same result.
    switch (pushChallenge_->userResponse()) {
        case PushChallengeUserResponse::userApproved:
            transactionContext->setUserConsentResponseValue(VelkUserConsentValue::approved);
            run(std::move(appEventsQueue), transactionContext);
            return;
        case PushChallengeUserResponse::userDenied:
            transactionContext->setUserConsentResponseValue(VelkUserConsentValue::denied);
            run(std::move(appEventsQueue), transactionContext);
            return;
        case PushChallengeUserResponse::userNotResponded:
            break;
    }

    // The callbacks hold this strong reference, which keeps the transaction alive for as long as
    // the application holds the step.
    auto self = std::static_pointer_cast<VelkTransactionPushChallenge>(shared_from_this());
    // The three writes belong together: the response stops the signing step from asking again, the
    // consent value is what the org is told, and the flag keeps the signing step from replacing
    // that value. For a "none" answer the push becomes userDenied while the context keeps none;
    // without the flag it would be sent as denied.
    const auto record = [self, transactionContext](PushChallengeUserResponse response, VelkUserConsentValue consent) {
        self->pushChallenge_->setUserResponse(response);
        transactionContext->setUserConsentResponseValue(consent);
        self->consentAnswered_ = true;
    };
    auto step = std::make_shared<RemediationStepUserConsent>(
        pushChallenge_, transactionContext->enrollment(), logger(),
        [self, record, transactionContext, appEventsQueue] {
            // Left unanswered by the application: the push counts as denied.
            record(PushChallengeUserResponse::userDenied, VelkUserConsentValue::none);
            self->run(appEventsQueue, transactionContext);
        },
        [self, record, transactionContext, appEventsQueue](UserConsentResponse response) {
            switch (response) {
                case UserConsentResponse::approved:
                    record(PushChallengeUserResponse::userApproved, VelkUserConsentValue::approved);
                    break;
                case UserConsentResponse::denied:
                    record(PushChallengeUserResponse::userDenied, VelkUserConsentValue::denied);
                    break;
                case UserConsentResponse::none:
                    record(PushChallengeUserResponse::userDenied, VelkUserConsentValue::none);
                    break;
            }
            self->run(appEventsQueue, transactionContext);
        });
    // The run pauses here. The remaining events are held by the two callbacks, and the run goes on
    // when one of them is called.
    if (const auto& ask = transactionContext->appIdentityStepClosure()) ask(step);
}

void VelkTransactionPushChallenge::handleDeviceSignalsStep(const ContextRef& transactionContext,
                                                           RemediationRequirements appEventsQueue) {
    // A push asks the application for no signals.
    run(std::move(appEventsQueue), transactionContext);
}

// Only informs the application: it neither continues the run nor completes the context, so that
// stays with the caller. Without a closure the message is dropped.
void VelkTransactionPushChallenge::postRemediationMessage(const std::string& message,
                                                          RemediationStepMessageReasonType reason,
                                                          const DeviceAuthenticatorError& error,
                                                          const ContextRef& transactionContext) {
    auto step = std::make_shared<RemediationStepMessage>(RemediationStepMessageType::nonFatalError, reason, message,
                                                         pushChallenge_, error, logger());
    if (const auto& tell = transactionContext->appIdentityStepClosure()) tell(step);
}

// ---------------------------------------------------------------------------------------------------------------
// The key and the answer.

void VelkTransactionPushChallenge::signJWTAndSendRequest(const ContextRef& transactionContext,
                                                         KeyRequirements keysRequirements) {
    using KeyType = VelkBindJWT::KeyType;
    // Has to come before the front() call below, which is undefined on an empty list.
    if (keysRequirements.empty()) {
        const auto error = DeviceAuthenticatorError::internalError("No key types provided");
        VELK_LOG_ERROR(logger(), logEventName(), "Error: " + error.debugDescription());
        transactionContext->complete(std::nullopt, error, transactionContext->enrollment());
        return;
    }
    // Read once, so that the consent value and the key choice below rest on the same answer.
    const PushChallengeUserResponse response = pushChallenge_->userResponse();
    if (response == PushChallengeUserResponse::userNotResponded) {
        // Once answered, the run finishes its remediation again and comes back here.
        run({RemediationEvents::UserConsent}, transactionContext);
        return;
    }
    const bool approved = response == PushChallengeUserResponse::userApproved;
    if (!consentAnswered_) {
        // Answered from the notification. An answer given to the consent step stands as given (a step left to its
        // default, or answered "none", says so to the org instead of claiming a denial).
        transactionContext->setUserConsentResponseValue(approved ? VelkUserConsentValue::approved
                                                                 : VelkUserConsentValue::denied);
    }

    KeyType keyType = KeyType::proofOfPossession;
    // Only the first requirement counts. With user verification first and an approval, the consent
    // value is raised to approvedUserVerification and the list goes on unchanged. With proof of
    // possession first, or with a denial, the list shrinks to proof of possession alone, even if
    // it also named user verification.
    if (keysRequirements.front() == KeyType::userVerification && approved) {
        transactionContext->setUserConsentResponseValue(VelkUserConsentValue::approvedUserVerification);
        keyType = KeyType::userVerification;
    } else {
        // A denial is signed too, with the key that needs no user.
        keysRequirements = {KeyType::proofOfPossession};
        // Fills a gap only: requirements the context already has are left as they are, and the
        // shortened list still reaches readSigningKey through the callback below.
        if (!transactionContext->keyRequirements()) transactionContext->setKeyRequirements(keysRequirements);
    }

    const VelkBindJWT& challenge = *transactionContext->challengeRequest();
    auto self = std::static_pointer_cast<VelkTransactionPushChallenge>(shared_from_this());
    // The result arrives through the callback, as a key or an error, and readSigningKey handles
    // both. The callback owns the transaction and the context, so a late answer still finds them.
    tryReadSigningKey(keyType, challenge.methodType(), transactionContext->enrollment(), challenge.userVerification(),
                      transactionContext->appIdentityStepClosure(),
                      [self, transactionContext, keysRequirements](std::optional<KeyData> key,
                                                                   std::optional<DeviceAuthenticatorError> error) {
                          self->readSigningKey(std::move(key), std::move(error), transactionContext, keysRequirements);
                      });
}

// Finds the key by its tag alone; the requirement, the enrollment and the identity closure play no
// part. onCompletion is called once on either path, before this method returns.
void VelkTransactionPushChallenge::tryReadUserVerificationKey(const std::string& keyTag,
                                                              std::optional<UserVerificationChallengeRequirement>,
                                                              const std::shared_ptr<AuthenticatorEnrollment>&,
                                                              const IdentityStepClosure&, KeyCompletion onCompletion) {
    const AuthenticationMethodReference reference = deviceOwnerAuthenticationMethod();
    // The transaction's own context: it asks the user, if the key wants that, when the answer is signed.
    auto key = cryptoManager()->get(CryptoKeyType::privateKey, keyTag, localAuthenticationContext());
    if (!key) {
        const auto error =
            DeviceAuthenticatorError::genericError("Can't find crypto factor silent key in secure storage");
        VELK_LOG_ERROR(logger(), logEventName(), "Verification flow failed with error: " + error.debugDescription());
        onCompletion(std::nullopt, error);
        return;
    }
    onCompletion(KeyData{keyTag, std::move(*key), {reference}, VelkBindJWT::KeyType::userVerification}, std::nullopt);
}

// The method type is checked first, so a challenge for another method gets null even when the
// enrollment has a push method. The callers turn null into an absent key tag.
std::shared_ptr<VelkFactorPush> VelkTransactionPushChallenge::pushMethodFor(
    VelkBindJWT::MethodType methodType, const AuthenticatorEnrollment& enrollment) const {
    if (methodType != VelkBindJWT::MethodType::push) {
        VELK_LOG_ERROR(logger(), logEventName(), std::string("Unexpected factor - ") + rawValue(methodType));
        return nullptr;
    }
    auto method = firstPushMethod(enrollment);
    if (!method) VELK_LOG_ERROR(logger(), logEventName(), "Can't find push factor in enrollment object");
    return method;
}

std::optional<std::string> VelkTransactionPushChallenge::getProofOfPossessionKeyTag(
    VelkBindJWT::MethodType methodType, const AuthenticatorEnrollment& enrollment) {
    const auto method = pushMethodFor(methodType, enrollment);
    if (!method) return std::nullopt;
    return method->factorData()->proofOfPossessionKeyTag();
}

std::optional<std::string> VelkTransactionPushChallenge::getUserVerificationKeyTag(
    VelkBindJWT::MethodType methodType, const AuthenticatorEnrollment& enrollment) {
    const auto method = pushMethodFor(methodType, enrollment);
    if (!method) return std::nullopt;
    return method->factorData()->userVerificationKeyTag();
}

// There is no method type to check here, so the lookup is direct. It uses the same firstPushMethod
// as the key tags, which keeps the id and the keys on one method.
std::optional<std::string> VelkTransactionPushChallenge::getMethodEnrollmentId(
    const AuthenticatorEnrollment& enrollment) {
    const auto method = firstPushMethod(enrollment);
    if (!method) return std::nullopt;
    return method->factorData()->id();
}

}  // namespace velk::sdk
