/*
 * Carries out the account, consent, device-signal and key steps of a challenge transaction,
 * pausing wherever the application has to answer. A handler builds a remediation step whose
 * callbacks hold the transaction and its context, passes it to the identity closure and returns. A
 * callback later records the answer and calls run with the remaining requirements, or completes
 * the transaction with an error. The enrollment links the steps: checkEnrollment validates the
 * challenge against it and puts it in the context, where the consent and signal steps look for it.
 * The key lookups read their tags from the enrollment's signed-nonce factor.
 */
#include "VelkDeviceSDK/Sources/VelkTransactionDeviceChallenge.h"

#include <algorithm>
#include <cctype>

#include "Platform/Dispatch.h"
#include "Platform/NeverDestroyed.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"
#include "VelkDeviceSDK/Sources/RemediationStepSelectAccount.h"
#include "VelkDeviceSDK/Sources/RemediationStepSignalsRequested.h"
#include "VelkDeviceSDK/Sources/RemediationStepUserVerification.h"
#include "VelkDeviceSDK/Sources/SignedNonceFirstKeyTags.h"

namespace velk::sdk {

namespace {

constexpr const char* kAuthenticationEvent = "Authentication Transaction";
constexpr const char* kOperationCancelled = "Operation cancelled";

// Works byte by byte, so it does not fold a letter that takes several bytes in UTF-8. The lambda
// takes an unsigned char because std::tolower is undefined for negative values other than EOF.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The first non-empty piece of the text split at "@": the local part of a user name.
std::optional<std::string> localPart(const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t at = std::min(text.find('@', start), text.size());
        if (at > start) return text.substr(start, at - start);
        start = at + 1;
    }
    return std::nullopt;
}

bool contains(const std::string& text, char c) {
    return text.find(c) != std::string::npos;
}

// Whether the user name answers to the hint: whole names when the hint has an "@", local parts otherwise; letter
// case aside.
bool userNameMatches(const std::optional<std::string>& userName, const std::string& hint) {
    if (!userName) return false;
    const std::string loweredHint = lowercased(hint);
    if (contains(hint, '@')) return lowercased(*userName) == loweredHint;
    const auto local = localPart(*userName);
    return local && lowercased(*local) == loweredHint;
}

// The token and the challenge use separate enums, so values are mapped case by case. The switch
// has no default, which lets compilers warn when a method type is added; the return after it
// covers values outside the named cases.
AuthenticationMethodType factorTypeOf(VelkBindJWT::MethodType methodType) {
    switch (methodType) {
        case VelkBindJWT::MethodType::signedNonce:
            return AuthenticationMethodType::signedNonce;
        case VelkBindJWT::MethodType::push:
            return AuthenticationMethodType::push;
        case VelkBindJWT::MethodType::unknown:
            return AuthenticationMethodType::unknown;
    }
    return AuthenticationMethodType::unknown;
}

VelkKeyType velkKeyTypeOf(VelkBindJWT::KeyType keyType) {
    switch (keyType) {
        case VelkBindJWT::KeyType::proofOfPossession:
            return VelkKeyType::proofOfPossession;
        case VelkBindJWT::KeyType::userVerification:
            return VelkKeyType::userVerification;
        case VelkBindJWT::KeyType::unknown:
            return VelkKeyType::unknown;
    }
    return VelkKeyType::unknown;
}

// Goes on with the run after the user's answer to a step. An answer given on the main thread (a screen's) resumes the
// run on a queue with threads of its own: what follows (the signal plug-ins, the key read, signing) waits on the
// system and shows nothing. An answer given elsewhere resumes it where it was given.
void resumeAfterAnswer(platform::DispatchWork next) {
    // Off the main thread the work runs inline, so it has finished by the time this function
    // returns. On the main thread this function returns at once and the work follows on the queue.
    if (!platform::MainQueue::isMainThread()) {
        next();
        return;
    }
    // One queue for every transaction that a screen's answer resumes; its threads start with its work.
    static const auto& queue = platform::neverDestroyed(
        platform::DispatchQueue::createWithOwnThreads("com.velk.devicesdk.transaction.resume", 4));
    queue->async(std::move(next));
}

}  // namespace

// Describes the current challenge for the application, from the token and the given hint. It needs
// challengeRequestJWT() to hold a token. Within this method loginHint is the parameter, which
// hides the member function of the same name.
std::shared_ptr<SignedNonceChallenge> VelkTransactionDeviceChallenge::makeSignedNonceChallenge(
    std::optional<std::string> loginHint) const {
    const VelkBindJWT& token = *challengeRequestJWT();
    SignedNonceChallenge::Fields fields;
    // The origin shown is the referrer when the token has one, and the issuer otherwise.
    fields.originURL = platform::Url::parse(token.requestReferrer().value_or(token.iss()));
    fields.transactionTime = platform::Date::now();
    fields.organizationId = token.orgId();
    fields.transactionId = token.transactionId();
    fields.factorType = factorTypeOf(token.methodType());
    for (const auto keyType : token.keyTypes()) fields.keyTypes.push_back(velkKeyTypeOf(keyType));
    fields.appInstanceName = token.appInstanceName();
    // A token that does not state a user verification requirement is presented as asking for none.
    fields.userVerification = token.userVerification().value_or(UserVerificationChallengeRequirement::none);
    fields.userMediation = token.userMediation();
    // The caller's hint wins over the token's. The account-not-found errors pass the page's hint,
    // while the consent and message steps pass nothing and so show the token's own.
    fields.loginHint = loginHint ? std::move(loginHint) : token.loginHint();
    return std::make_shared<SignedNonceChallenge>(std::move(fields));
}

// ---------------------------------------------------------------------------------------------------------------
// The account.

void VelkTransactionDeviceChallenge::accountNotFound(const VelkBindJWT& challengeRequest,
                                                     const EnrollmentCompletion& onCompletion) const {
    VELK_LOG_WARNING(logger(), kAuthenticationEvent,
                     "Can't find associated authenticator object for orgId: " + challengeRequest.orgId());
    // The error carries the challenge with the page's hint, so the application can tell which
    // account was being looked for.
    onCompletion(nullptr, DeviceAuthenticatorError::accountNotFoundForChallenge(makeSignedNonceChallenge(loginHint())));
}

// Chooses the org's enrollment by the first rule that applies: the token's user id, unless the
// page hint speaks against it; the page hint; the only enrollment when there is no hint at all;
// the token's hint. The completion may run before this method returns, or later, when the
// application answers the step from askForAccount.
void VelkTransactionDeviceChallenge::findAuthenticatorEnrollment(const VelkBindJWT& challengeRequest,
                                                                 const IdentityStepClosure& onIdentityStep,
                                                                 EnrollmentCompletion onCompletion) {
    Candidates candidates;
    try {
        candidates = storageManager()->enrollmentsByOrgId(challengeRequest.orgId());
    } catch (const std::exception& error) {
        // A store that cannot be read is not "no account": the caller hears why.
        onCompletion(nullptr, DeviceAuthenticatorError::fromError(error));
        return;
    }
    // Reading succeeded but the org has no enrollment, so there is nothing to offer and the
    // application is not asked to choose.
    if (candidates.empty()) {
        accountNotFound(challengeRequest, onCompletion);
        return;
    }

    const std::optional<std::string>& pageHint = loginHint();
    const std::optional<std::string>& tokenHint = challengeRequest.loginHint();
    // An absent page hint becomes an empty text here just so the comparison can be written; the
    // test of pageHint below still tells the two apart.
    const std::string loweredPageHint = lowercased(pageHint.value_or(""));
    std::optional<std::string> comparedTokenHint;
    if (tokenHint) {
        comparedTokenHint = contains(loweredPageHint, '@') ? std::optional(*tokenHint) : localPart(*tokenHint);
        if (comparedTokenHint) comparedTokenHint = lowercased(*comparedTokenHint);
    }

    if (const auto& userId = challengeRequest.userId()) {
        if ((comparedTokenHint && *comparedTokenHint == loweredPageHint) || !pageHint) {
            for (const auto& candidate : candidates) {
                if (candidate->user().id != *userId) continue;
                // The cast gives null for a candidate of another class. The completion then
                // carries neither an enrollment nor an error, and checkEnrollment reports that as
                // a failure.
                onCompletion(std::dynamic_pointer_cast<AuthenticatorEnrollment>(candidate), std::nullopt);
                return;
            }
            // A user id that matches no candidate ends the search; neither the hints nor the
            // application's choice is tried after it.
            accountNotFound(challengeRequest, onCompletion);
            return;
        }
        selectWithHint(challengeRequest, candidates, pageHint, onIdentityStep, onCompletion);
        return;
    }
    if (pageHint) {
        selectWithHint(challengeRequest, candidates, pageHint, onIdentityStep, onCompletion);
        return;
    }
    // Neither a user id nor a page hint is present at this point. A token hint blocks the
    // shortcut, so even a lone enrollment has to match it before it is used without asking.
    if (candidates.size() == 1 && !tokenHint) {
        onCompletion(std::dynamic_pointer_cast<AuthenticatorEnrollment>(candidates.front()), std::nullopt);
        return;
    }
    // The token hint may be absent here, but only with two or more candidates; selectWithHint then
    // asks the application directly.
    selectWithHint(challengeRequest, candidates, tokenHint, onIdentityStep, onCompletion);
}

void VelkTransactionDeviceChallenge::selectWithHint(const VelkBindJWT& challengeRequest, const Candidates& candidates,
                                                    const std::optional<std::string>& hint,
                                                    const IdentityStepClosure& onIdentityStep,
                                                    const EnrollmentCompletion& onCompletion) {
    VELK_LOG_INFO(logger(), kAuthenticationEvent,
                  "Found multiple authenticators for orgId: " + challengeRequest.orgId());
    if (!hint) {
        askForAccount(challengeRequest, candidates, std::nullopt, onIdentityStep, onCompletion);
        return;
    }
    Candidates matches;
    for (const auto& candidate : candidates) {
        if (userNameMatches(candidate->user().name, *hint)) matches.push_back(candidate);
    }
    if (matches.size() == 1) {
        onCompletion(std::dynamic_pointer_cast<AuthenticatorEnrollment>(matches.front()), std::nullopt);
        return;
    }
    // No match: the application may still know the hint's user; several: the hint decides nothing.
    askForAccount(challengeRequest, candidates, matches.empty() ? hint : std::nullopt, onIdentityStep, onCompletion);
}

void VelkTransactionDeviceChallenge::askForAccount(const VelkBindJWT& challengeRequest, const Candidates& candidates,
                                                   std::optional<std::string> hint,
                                                   const IdentityStepClosure& onIdentityStep,
                                                   const EnrollmentCompletion& onCompletion) {
    // The callbacks own the transaction through this pointer, so it lives on while the step waits
    // for an answer. It requires that the transaction itself is owned by a std::shared_ptr.
    auto self = std::static_pointer_cast<VelkTransactionDeviceChallenge>(shared_from_this());
    // Copied because the callback can run after this method has returned, when the reference to
    // the token may no longer be good.
    const std::string orgId = challengeRequest.orgId();
    // The step offers all of the org's candidates, not just those that matched the hint.
    auto step = std::make_shared<RemediationStepSelectAccount>(
        candidates, std::move(hint), logger(),
        [self, onCompletion] {
            const auto error = DeviceAuthenticatorError::genericError(kOperationCancelled);
            VELK_LOG_WARNING(self->logger(), "Transaction cancelled",
                             "Transaction cancelled: " + error.debugDescription());
            onCompletion(nullptr, error);
        },
        [self, orgId, onCompletion](std::shared_ptr<AuthenticatorEnrollmentProtocol> selected) {
            // A null selection and an enrollment of another class both fail this cast and end as
            // account not found.
            if (auto enrollment = std::dynamic_pointer_cast<AuthenticatorEnrollment>(selected)) {
                VELK_LOG_INFO(self->logger(), kAuthenticationEvent,
                              "Application responded with selected authenticator, id: " + enrollment->enrollmentId());
                onCompletion(std::move(enrollment), std::nullopt);
                return;
            }
            VELK_LOG_WARNING(self->logger(), kAuthenticationEvent,
                             "Application was not able to select authenticator: " + orgId);
            onCompletion(nullptr, DeviceAuthenticatorError::accountNotFoundForChallenge(
                                      self->makeSignedNonceChallenge(self->loginHint())));
        });
    if (onIdentityStep) onIdentityStep(step);
}

void VelkTransactionDeviceChallenge::handleSelectAccountStep(const ContextRef& transactionContext,
                                                             RemediationRequirements appEventsQueue) {
    auto self = std::static_pointer_cast<VelkTransactionDeviceChallenge>(shared_from_this());
    // An enrollment found at once and one the user picks later arrive through the same callback,
    // so both go through checkEnrollment before the run continues.
    findAuthenticatorEnrollment(
        *transactionContext->challengeRequest(), transactionContext->appIdentityStepClosure(),
        [self, transactionContext, appEventsQueue](std::shared_ptr<AuthenticatorEnrollment> enrollment,
                                                   std::optional<DeviceAuthenticatorError> error) {
            self->checkEnrollment(transactionContext, appEventsQueue, std::move(enrollment), std::move(error));
        });
}

void VelkTransactionDeviceChallenge::checkEnrollment(const ContextRef& transactionContext,
                                                     RemediationRequirements appEventsQueue,
                                                     std::shared_ptr<AuthenticatorEnrollment> enrollment,
                                                     std::optional<DeviceAuthenticatorError> error) {
    // Success takes both an enrollment and no error. Any other combination falls through to the
    // failure path at the end.
    if (enrollment && !error) {
        try {
            // Only now is the org known whose keys must have signed the challenge.
            transactionContext->challengeRequest()->validate(enrollment->organizationUrl());
        } catch (const std::exception& invalid) {
            transactionContext->complete(std::nullopt, DeviceAuthenticatorError::fromError(invalid), nullptr);
            return;
        }
        // Set after validation has passed and before run: later steps read the enrollment from the
        // context, and must not find one whose organization failed to validate the challenge.
        transactionContext->setEnrollment(std::move(enrollment));
        run(std::move(appEventsQueue), transactionContext);
        return;
    }
    // An error from the search is reported as it came. The generic text covers a completion that
    // brought neither an error nor an enrollment.
    const auto failure = error ? *error : DeviceAuthenticatorError::genericError("Can't find authenticator enrollment");
    VELK_LOG_ERROR(logger(), logEventName(), "Error: " + failure.debugDescription());
    // The enrollment goes along only with an error that came with it. Without an error it is null
    // here anyway, since otherwise the branch above would have been taken.
    transactionContext->complete(std::nullopt, failure, error ? std::move(enrollment) : nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Consent, signals and messages.

void VelkTransactionDeviceChallenge::handleUserConsentStep(const ContextRef& transactionContext,
                                                           RemediationRequirements appEventsQueue) {
    auto self = std::static_pointer_cast<VelkTransactionDeviceChallenge>(shared_from_this());
    auto step = std::make_shared<RemediationStepUserConsent>(
        makeSignedNonceChallenge(std::nullopt), transactionContext->enrollment(), logger(),
        [self, transactionContext, appEventsQueue] {
            // This callback brings no response, so none is recorded and the run goes on. The
            // account and signals steps differ: their counterpart callback ends with a
            // cancellation error.
            transactionContext->setUserConsentResponseValue(VelkUserConsentValue::none);
            resumeAfterAnswer(
                [self, transactionContext, appEventsQueue] { self->run(appEventsQueue, transactionContext); });
        },
        [self, transactionContext, appEventsQueue](UserConsentResponse response) {
            // Recorded, not judged: a denial is signed and sent like any other answer.
            switch (response) {
                case UserConsentResponse::approved:
                    transactionContext->setUserConsentResponseValue(VelkUserConsentValue::approved);
                    break;
                case UserConsentResponse::denied:
                    transactionContext->setUserConsentResponseValue(VelkUserConsentValue::denied);
                    break;
                case UserConsentResponse::none:
                    transactionContext->setUserConsentResponseValue(VelkUserConsentValue::none);
                    break;
            }
            // The answer is stored before the work is queued, so the continuation finds it even
            // when it runs on another thread.
            resumeAfterAnswer(
                [self, transactionContext, appEventsQueue] { self->run(appEventsQueue, transactionContext); });
        });
    if (const auto& ask = transactionContext->appIdentityStepClosure()) ask(step);
}

void VelkTransactionDeviceChallenge::handleDeviceSignalsStep(const ContextRef& transactionContext,
                                                             RemediationRequirements appEventsQueue) {
    auto self = std::static_pointer_cast<VelkTransactionDeviceChallenge>(shared_from_this());
    const VelkBindJWT& challenge = *transactionContext->challengeRequest();
    auto step = std::make_shared<VelkIdentityStepSignalsRequestedMacOS>(
        challenge.signals(), logger(),
        [transactionContext] {
            // Ends the transaction here and leaves the remaining requirements unrun. The
            // enrollment goes with the error so that the receiver knows which account was
            // involved.
            transactionContext->complete(std::nullopt, DeviceAuthenticatorError::genericError(kOperationCancelled),
                                         transactionContext->enrollment());
        },
        [self, transactionContext, appEventsQueue](std::optional<DeviceSignals> signals) {
            // An absent set of signals is stored as it is and does not stop the run. The run
            // continues on the thread that delivered the answer, without the queue the consent
            // step uses.
            transactionContext->setDeviceSignals(std::move(signals));
            self->run(appEventsQueue, transactionContext);
        });
    // These values have to be in place before the step is handed over below, because the
    // application may act on it right inside that call.
    step->setMdmAttestationIssuers(challenge.mdmAttestationIssuers());
    step->setNonce(challenge.nonce());
    step->setOrgId(challenge.orgId());
    const auto& enrollment = transactionContext->enrollment();
    // Without an enrollment or a signed-nonce method the step gets an empty factor id, and the
    // signals are still requested.
    const auto method = enrollment ? firstSignedNonceMethod(*enrollment) : nullptr;
    step->setFactorId(method ? method->factorData()->id() : std::string());
    if (const auto& ask = transactionContext->appIdentityStepClosure()) ask(step);
}

void VelkTransactionDeviceChallenge::postRemediationMessage(const std::string& message,
                                                            RemediationStepMessageReasonType reason,
                                                            const DeviceAuthenticatorError& error,
                                                            const ContextRef& transactionContext) {
    // Purely informative: the step is given no callbacks, so the transaction does not wait for a
    // reply and the caller simply carries on.
    auto step = std::make_shared<RemediationStepMessage>(RemediationStepMessageType::nonFatalError, reason, message,
                                                         makeSignedNonceChallenge(std::nullopt), error, logger());
    if (const auto& tell = transactionContext->appIdentityStepClosure()) tell(step);
}

// ---------------------------------------------------------------------------------------------------------------
// Keys.

void VelkTransactionDeviceChallenge::tryReadUserVerificationKey(
    const std::string& keyTag, std::optional<UserVerificationChallengeRequirement> userVerificationType,
    const std::shared_ptr<AuthenticatorEnrollment>& enrollment, const IdentityStepClosure& onIdentityStep,
    KeyCompletion onCompletion) {
    // Fixed before the user is asked and captured by value; it ends up in the key data as the
    // method reference for this key.
    const AuthenticationMethodReference reference = deviceOwnerAuthenticationMethod();

    auto self = std::static_pointer_cast<VelkTransactionDeviceChallenge>(shared_from_this());
    // The key's context is the transaction's: it is the one that asks the user when the answer is signed.
    const auto readKey = [self, keyTag, reference, onCompletion] {
        // Runs only after the user has answered the step. A missing key is reported through the
        // completion as an error with no key data, so the caller gets one result in either case.
        auto key = self->cryptoManager()->get(CryptoKeyType::privateKey, keyTag, self->localAuthenticationContext());
        if (!key) {
            const auto error =
                DeviceAuthenticatorError::genericError("Can't find crypto factor silent key in secure storage");
            VELK_LOG_ERROR(self->logger(), self->logEventName(),
                           "Verification flow failed with error: " + error.debugDescription());
            onCompletion(std::nullopt, error);
            return;
        }
        onCompletion(KeyData{keyTag, std::move(*key), {reference}, VelkBindJWT::KeyType::userVerification},
                     std::nullopt);
    };
    // Both callbacks lead to the same key read. They differ in that the second first applies the
    // application's parameters, while the first leaves the authentication context as it is.
    auto step = std::make_shared<RemediationStepUserVerification>(
        enrollment, userVerificationType, logger(), [readKey] { resumeAfterAnswer(readKey); },
        [self, readKey](VelkUserVerificationParameters parameters) {
            // The context is set up before readKey runs, since the key is fetched with it. The
            // reuse duration is always written, whereas the three texts replace the present ones
            // only when the application supplied them.
            const auto& context = self->localAuthenticationContext();
            context->setTouchIDAuthenticationAllowableReuseDuration(parameters.biometryAllowableReuseDuration);
            if (parameters.localizedReason()) context->setLocalizedReason(parameters.localizedReason());
            if (parameters.localizedCancelTitle()) context->setLocalizedCancelTitle(parameters.localizedCancelTitle());
            if (parameters.localizedFallbackTitle()) {
                context->setLocalizedFallbackTitle(parameters.localizedFallbackTitle());
            }
            resumeAfterAnswer(readKey);
        });
    if (onIdentityStep) onIdentityStep(step);
}

// Shared by the two key tag lookups, which can answer with no value without logging, as the reason
// is logged here. The method type is checked first: a push challenge is refused even when the
// enrollment has a signed-nonce factor.
std::shared_ptr<VelkFactorSignedNonce> VelkTransactionDeviceChallenge::signedNonceMethodFor(
    VelkBindJWT::MethodType methodType, const AuthenticatorEnrollment& enrollment) const {
    if (methodType != VelkBindJWT::MethodType::signedNonce) {
        VELK_LOG_ERROR(logger(), logEventName(), "Unexpected factor");
        return nullptr;
    }
    auto method = firstSignedNonceMethod(enrollment);
    if (!method) VELK_LOG_ERROR(logger(), logEventName(), "Can't find signed_nonce factor in enrollment object");
    return method;
}

std::optional<std::string> VelkTransactionDeviceChallenge::getProofOfPossessionKeyTag(
    VelkBindJWT::MethodType methodType, const AuthenticatorEnrollment& enrollment) {
    const auto method = signedNonceMethodFor(methodType, enrollment);
    if (!method) return std::nullopt;
    return method->factorData()->proofOfPossessionKeyTag();
}

std::optional<std::string> VelkTransactionDeviceChallenge::getUserVerificationKeyTag(
    VelkBindJWT::MethodType methodType, const AuthenticatorEnrollment& enrollment) {
    const auto method = signedNonceMethodFor(methodType, enrollment);
    if (!method) return std::nullopt;
    return method->factorData()->userVerificationKeyTag();
}

// Takes no method type, so unlike the key tag lookups it works for any challenge, and it logs
// nothing when the enrollment has no signed-nonce factor.
std::optional<std::string> VelkTransactionDeviceChallenge::getMethodEnrollmentId(
    const AuthenticatorEnrollment& enrollment) {
    const auto method = firstSignedNonceMethod(enrollment);
    if (!method) return std::nullopt;
    return method->factorData()->id();
}

}  // namespace velk::sdk
