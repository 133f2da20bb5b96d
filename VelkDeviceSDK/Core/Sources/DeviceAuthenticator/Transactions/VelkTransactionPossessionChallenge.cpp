/*
 * Answers a device challenge: it walks the remediation steps, picks a key, signs a response JWT
 * and sends it to the challenge's verification address. verify() builds one TransactionContext
 * that carries the enrollment, signals, consent value and key requirements from step to step, and
 * run() hands each step the steps still to come. When none are left, finishRemediation() collects
 * the signal records and the key loop starts: read a key, sign with it, or fall back to the next
 * one. The context's completion leads into sendAnswer(), which makes the request and reports to
 * the caller. Subclasses supply the steps and key lookups, and the challenge must be parsed into
 * challengeRequestJWT_ before verify() is called.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionPossessionChallenge.h"

#include <nlohmann/json.hpp>

#include "Platform/Dispatch.h"
#include "Platform/Encoding.h"
#include "Platform/RoadProbe.h"
#include "Platform/ThreadChecks.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/VelkDeviceModelBuilder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/TransactionSigningQueue.h"

namespace velk::sdk {

namespace {

// Tags the log lines of the answer stage; the steps and key handling before it log under
// logEventName_.
constexpr const char* kVerifyEvent = "Verify challenge transaction";
// The answer's body is the org's reply to the requester (on the redirect path, its page and session state):
// only this much of it goes to the debug log.
constexpr std::size_t kLoggedBodyLimit = 1024;

// The longest prefix of UTF-8 text that fits in limit bytes without splitting a character.
std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
    // The result is a view into the caller's text, so it must not outlive that text.
    if (text.size() <= limit) return text;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back until it stands on a
    // first byte. With limit 4 and "abc" followed by a three-byte character (6 bytes), text[4] is
    // a continuation byte and text[3] is not, so the result is "abc". Reading text[end] is in
    // range because the text is longer than limit here.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Absent headers stay absent instead of becoming an empty set, so the request can tell the two
// apart.
std::optional<HTTPFields> fieldsOf(const std::optional<platform::HttpHeaders>& headers) {
    if (!headers) return std::nullopt;
    return HTTPFields(headers->begin(), headers->end());
}

}  // namespace

// These strings go into the response JWT as its "amr" entries through generateResponseJWT(), so
// changing one changes what the org receives.
const char* rawValue(VelkTransactionPossessionChallengeBase::AuthenticationMethodReference reference) {
    using Reference = VelkTransactionPossessionChallengeBase::AuthenticationMethodReference;
    switch (reference) {
        case Reference::fingerPrint:
            return "fpt";
        case Reference::faceId:
            return "face";
        case Reference::pin:
            return "pin";
        case Reference::none:
            return "none";
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new enumerator is not handled.
    return "none";
}

// The LAContext is built from the member presenceProvider_, because the parameter of nearly the
// same name has been moved from by then. Members are initialised in declaration order, so
// presenceProvider_ has to stay declared before localAuthenticationContext_. The challenge is only
// kept as text here, not parsed.
VelkTransactionPossessionChallengeBase::VelkTransactionPossessionChallengeBase(
    ConstructionKey, std::shared_ptr<ApplicationConfig> applicationConfig, std::string challengeRequest,
    std::optional<std::string> stateHandle, std::optional<platform::HttpHeaders> httpHeaders,
    std::optional<std::string> loginHint, std::shared_ptr<PersistentStorageProtocol> storageManager,
    std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager, std::shared_ptr<SignalsManager> signalsManager,
    std::shared_ptr<ServerAPIProtocol> restAPI, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
    std::shared_ptr<platform::UserPresenceProvider> presenceProvider)
    : VelkTransaction(std::move(loginHint), std::move(storageManager), std::move(cryptoManager), nullptr,
                      std::move(logger)),
      applicationConfig_(std::move(applicationConfig)),
      challengeRequest_(std::move(challengeRequest)),
      httpHeaders_(std::move(httpHeaders)),
      stateHandle_(std::move(stateHandle)),
      presenceProvider_(std::move(presenceProvider)),
      localAuthenticationContext_(std::make_shared<platform::LAContext>(presenceProvider_)),
      signalsManager_(std::move(signalsManager)),
      restAPI_(std::move(restAPI)) {}

// Needs an object owned by a shared_ptr, since shared_from_this() throws otherwise. The context's
// completion holds self, so the transaction lives as long as a step or callback still holds the
// context.
void VelkTransactionPossessionChallengeBase::verify(IdentityStepClosure onIdentityStep, Completion onCompletion) {
    auto self = std::static_pointer_cast<VelkTransactionPossessionChallengeBase>(shared_from_this());
    auto context = std::make_shared<TransactionContext>(
        challengeRequestJWT_, std::move(onIdentityStep),
        [self, onCompletion = std::move(onCompletion)](std::optional<std::string> token,
                                                       std::optional<DeviceAuthenticatorError> error,
                                                       std::shared_ptr<AuthenticatorEnrollment> enrollment) {
            // Success and failure both arrive here, so sendAnswer() is the one place where the
            // caller's completion is called for this run.
            self->sendAnswer(std::move(token), std::move(error), std::move(enrollment), onCompletion);
        });
    // The account comes first because the later key lookup needs the enrollment it sets.
    // UserConsent is not listed: signJWTAndSendRequest() adds that step itself, and only when a
    // proof-of-possession key is about to sign.
    run({RemediationEvents::SelectAccount, RemediationEvents::DeviceSignals}, context);
}

// ---------------------------------------------------------------------------------------------------------------
// Hooks the base leaves to its subclasses.

void VelkTransactionPossessionChallengeBase::handleSelectAccountStep(const ContextRef&, RemediationRequirements) {}
// A step drives the run onward itself: an override has to call run() with the requirements it was
// given, or complete the context. This body does neither, so a run that reaches it goes no
// further.
void VelkTransactionPossessionChallengeBase::handleUserConsentStep(const ContextRef&, RemediationRequirements) {}
void VelkTransactionPossessionChallengeBase::handleDeviceSignalsStep(const ContextRef&, RemediationRequirements) {}
void VelkTransactionPossessionChallengeBase::postRemediationMessage(const std::string&,
                                                                    RemediationStepMessageReasonType,
                                                                    const DeviceAuthenticatorError&,
                                                                    const ContextRef&) {}
// An override has to call the completion with a key or an error, because the key loop continues
// only from there.
void VelkTransactionPossessionChallengeBase::tryReadUserVerificationKey(
    const std::string&, std::optional<UserVerificationChallengeRequirement>,
    const std::shared_ptr<AuthenticatorEnrollment>&, const IdentityStepClosure&, KeyCompletion) {}

// No tag makes tryReadSigningKey() report an error for this key type, which lets the run fall back
// to the next key if there is one.
std::optional<std::string> VelkTransactionPossessionChallengeBase::getProofOfPossessionKeyTag(
    VelkBindJWT::MethodType, const AuthenticatorEnrollment&) {
    return std::nullopt;
}
std::optional<std::string> VelkTransactionPossessionChallengeBase::getUserVerificationKeyTag(
    VelkBindJWT::MethodType, const AuthenticatorEnrollment&) {
    return std::nullopt;
}
// Without an id, generateResponseJWT() puts an empty string in its place.
std::optional<std::string> VelkTransactionPossessionChallengeBase::getMethodEnrollmentId(
    const AuthenticatorEnrollment&) {
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------------
// The run.

std::shared_ptr<const VelkBindJWT> VelkTransactionPossessionChallengeBase::parseChallengeRequest(
    const std::string& challengeRequest) {
    return std::make_shared<const VelkBindJWT>(challengeRequest, cryptoManager()->accessGroupId(), true,
                                               VelkBindJWT::StringMap{}, kDeviceBindJWTType, kAllowedClockSkewInSeconds,
                                               logger());
}

// Runs the first requirement and passes the rest to its handler, which calls back with them. From
// {SelectAccount, DeviceSignals} the account step receives {DeviceSignals}, the signals step
// receives an empty list, and run() with that empty list goes on to finishRemediation().
void VelkTransactionPossessionChallengeBase::run(RemediationRequirements requirements,
                                                 const ContextRef& transactionContext) {
    if (requirements.empty()) {
        finishRemediation(transactionContext);
        return;
    }
    // Copied by value, since erasing the first element would leave a reference to it dangling.
    const RemediationEvents event = requirements.front();
    requirements.erase(requirements.begin());
    switch (event) {
        case RemediationEvents::SelectAccount:
            handleSelectAccountStep(transactionContext, std::move(requirements));
            return;
        case RemediationEvents::UserConsent:
            handleUserConsentStep(transactionContext, std::move(requirements));
            return;
        case RemediationEvents::DeviceSignals:
            handleDeviceSignalsStep(transactionContext, std::move(requirements));
            return;
    }
}

// Runs at the end of every pass through the steps, so twice for a challenge whose consent step was
// added later. The records of the second pass replace those of the first.
void VelkTransactionPossessionChallengeBase::finishRemediation(const ContextRef& transactionContext) {
    platform::road_probe::mark("sdk: signal plug-ins and key read");
    const VelkBindJWT& challenge = *transactionContext->challengeRequest();
    // Collected afresh every time: a consent step in between may have taken a while.
    const auto collect = [this](const std::vector<VelkBindJWT::StringMap>& requested) {
        std::vector<_IntegrationData> records;
        for (const auto& name : VelkBindJWT::integrationNames(requested)) {
            records.push_back(signalsManager_->collectSignals(name));
        }
        return records;
    };
    transactionContext->setIntegrations(collect(challenge.requestedSignalIntegrations()));
    transactionContext->setSignalProviders(collect(challenge.requestedSignalProviders()));

    // Stored requirements win over those derived from the challenge. After a failed
    // user-verification key and a consent step the stored list is just {proofOfPossession};
    // deriving it again would start with the user-verification key once more and could go round
    // without end.
    auto keyRequirements = transactionContext->keyRequirements().value_or(derivedKeyRequirements(challenge));
    signJWTAndSendRequest(transactionContext, std::move(keyRequirements));
}

// The result is never empty, and its order is the order in which keys are tried. The challenge's
// userVerification setting decides first; its key types count only when that setting is absent.
VelkTransactionPossessionChallengeBase::KeyRequirements VelkTransactionPossessionChallengeBase::derivedKeyRequirements(
    const VelkBindJWT& challengeRequest) {
    using KeyType = VelkBindJWT::KeyType;
    using Requirement = UserVerificationChallengeRequirement;
    if (const auto& userVerification = challengeRequest.userVerification()) {
        // Verification is tried first with proof of possession behind it, for required as well as
        // preferred. Any other value, if present, leads to the proof-of-possession key alone.
        if (*userVerification == Requirement::preferred || *userVerification == Requirement::required) {
            return {KeyType::userVerification, KeyType::proofOfPossession};
        }
        return {KeyType::proofOfPossession};
    }
    const auto& keyTypes = challengeRequest.keyTypes();
    if (keyTypes.empty()) return {KeyType::proofOfPossession};
    // A list of only {userVerification} gains proofOfPossession as a fallback. Any other non-empty
    // list is used unchanged, in the challenge's own order.
    if (keyTypes == KeyRequirements{KeyType::userVerification}) {
        return {KeyType::userVerification, KeyType::proofOfPossession};
    }
    return keyTypes;
}

// One turn of the key loop: it prepares the consent value for the first key in the list and asks
// for that key. readSigningKey() then signs, or fallBackToNextKey() calls this again with the list
// one shorter.
void VelkTransactionPossessionChallengeBase::signJWTAndSendRequest(const ContextRef& transactionContext,
                                                                   KeyRequirements keysRequirements) {
    using KeyType = VelkBindJWT::KeyType;
    // Derived requirements always hold at least one key, so an empty list can only come from
    // requirements stored in the context.
    if (keysRequirements.empty()) {
        const auto error = DeviceAuthenticatorError::internalError("No key types provided");
        VELK_LOG_ERROR(logger(), logEventName_, "Error: " + error.debugDescription());
        transactionContext->complete(std::nullopt, error, transactionContext->enrollment());
        return;
    }
    const VelkBindJWT& challenge = *transactionContext->challengeRequest();
    const KeyType keyType = keysRequirements.front();
    // Set before the user has been asked, so that the value is in place when signing starts.
    // fallBackToNextKey() takes it back if this key fails.
    if (keyType == KeyType::userVerification) {
        transactionContext->setUserConsentResponseValue(VelkUserConsentValue::approvedUserVerification);
    }
    // Consent is considered only while no key requirements are stored. Their presence means that
    // the consent step has already been asked for, or that the user cancelled verification, and in
    // both cases the consent value in the context must be kept.
    if (keyType == KeyType::proofOfPossession && !transactionContext->keyRequirements()) {
        const auto& mediation = challenge.userMediation();
        // A challenge without a mediation setting is treated like optional and required: the user
        // is asked.
        if (!mediation || *mediation == _UserMediationType::optional || *mediation == _UserMediationType::required) {
            // The stored requirement brings the run back here once, after the consent step.
            transactionContext->setKeyRequirements(KeyRequirements{KeyType::proofOfPossession});
            run({RemediationEvents::UserConsent}, transactionContext);
            return;
        }
        transactionContext->setUserConsentResponseValue(VelkUserConsentValue::none);
    }

    auto self = std::static_pointer_cast<VelkTransactionPossessionChallengeBase>(shared_from_this());
    // The callback gets the whole list with the current key still at its front, because
    // fallBackToNextKey() reads the front as the key that failed.
    tryReadSigningKey(keyType, challenge.methodType(), transactionContext->enrollment(), challenge.userVerification(),
                      transactionContext->appIdentityStepClosure(),
                      [self, transactionContext, keysRequirements](std::optional<KeyData> key,
                                                                   std::optional<DeviceAuthenticatorError> error) {
                          self->readSigningKey(std::move(key), std::move(error), transactionContext, keysRequirements);
                      });
}

// ---------------------------------------------------------------------------------------------------------------
// Keys.

void VelkTransactionPossessionChallengeBase::tryReadSigningKey(
    VelkBindJWT::KeyType keyType, VelkBindJWT::MethodType methodType,
    const std::shared_ptr<AuthenticatorEnrollment>& enrollment,
    std::optional<UserVerificationChallengeRequirement> userVerificationType, const IdentityStepClosure& onIdentityStep,
    KeyCompletion onCompletion) {
    // Holds onCompletion by reference, which is valid because it is called only within this method
    // and before the completion is moved into the user-verification read.
    const auto fail = [this, &onCompletion](DeviceAuthenticatorError error) {
        VELK_LOG_ERROR(logger(), logEventName_, "Verification flow failed with error: " + error.debugDescription());
        onCompletion(std::nullopt, std::move(error));
    };
    if (!enrollment) {
        // The account step always sets one; a subclass that did not has no key to offer.
        fail(DeviceAuthenticatorError::genericError("Can't find authenticator enrollment"));
        return;
    }
    switch (keyType) {
        case VelkBindJWT::KeyType::unknown:
            fail(DeviceAuthenticatorError::internalError("Unknown key type provided by the server"));
            return;
        case VelkBindJWT::KeyType::proofOfPossession: {
            const auto tag = getProofOfPossessionKeyTag(methodType, *enrollment);
            if (!tag) {
                fail(DeviceAuthenticatorError::genericError(
                    "Can't find enrolled proof of possession key in enrollment object"));
                return;
            }
            // This read finishes before returning, whereas the user-verification read below may
            // answer later and therefore takes over the completion.
            tryReadProofOfPossessionKey(*tag, onCompletion);
            return;
        }
        case VelkBindJWT::KeyType::userVerification: {
            const auto tag = getUserVerificationKeyTag(methodType, *enrollment);
            if (!tag) {
                fail(DeviceAuthenticatorError::genericError(
                    "Can't find enrolled user verification key in enrollment object"));
                return;
            }
            tryReadUserVerificationKey(*tag, userVerificationType, enrollment, onIdentityStep, std::move(onCompletion));
            return;
        }
    }
}

void VelkTransactionPossessionChallengeBase::tryReadProofOfPossessionKey(const std::string& keyTag,
                                                                         const KeyCompletion& onCompletion) {
    // The key is read under a context of its own, so the state of localAuthenticationContext_
    // plays no part in it.
    auto key = cryptoManager()->get(CryptoKeyType::privateKey, keyTag,
                                    std::make_shared<platform::LAContext>(presenceProvider_));
    if (!key) {
        const auto error =
            DeviceAuthenticatorError::genericError("Can't find crypto factor silent key in secure storage");
        VELK_LOG_ERROR(logger(), logEventName_, "Verification flow failed with error: " + error.debugDescription());
        onCompletion(std::nullopt, error);
        return;
    }
    // The empty list is the key's "amr": nobody was asked to verify, so the answer names no
    // authentication method.
    onCompletion(KeyData{keyTag, std::move(*key), {}, VelkBindJWT::KeyType::proofOfPossession}, std::nullopt);
}

void VelkTransactionPossessionChallengeBase::readSigningKey(std::optional<KeyData> key,
                                                            std::optional<DeviceAuthenticatorError> error,
                                                            const ContextRef& transactionContext,
                                                            KeyRequirements keysRequirements) {
    // An error counts even if a key came with it. A missing key without an error is turned into
    // one, so that the fallback always has a reason to report.
    if (error || !key) {
        const auto failure = error ? *error : DeviceAuthenticatorError::internalError("Can't find encryption keys");
        VELK_LOG_ERROR(logger(), logEventName_, "Error: " + failure.debugDescription());
        fallBackToNextKey(failure, std::move(keysRequirements), transactionContext);
        return;
    }
    auto self = std::static_pointer_cast<VelkTransactionPossessionChallengeBase>(shared_from_this());
    // A key that asks nobody signs on the thread that read it when that thread may wait on the outside (naming how
    // the owner can verify reads the system bus); a key that asks the user, or a read on the main queue or the
    // shared pool, signs on the signing queue, so that a finger never holds a thread other challenges need.
    const bool signHere = key->keyType == VelkBindJWT::KeyType::proofOfPossession && platform::outsideWaitAllowedHere();
    // Built after signHere, which still reads the key's type; the key is moved into the closure
    // here. The closure also owns self and the context, so it can run later on the signing queue.
    auto sign = [self, transactionContext, keysRequirements = std::move(keysRequirements), key = std::move(*key)] {
        platform::road_probe::mark("sdk: signing");
        std::optional<std::string> token;
        std::optional<DeviceAuthenticatorError> failure;
        // Only the making of the JWT is inside the try. Whatever it throws as a std::exception
        // counts as a failure of this key, while an exception from the completion below is not
        // mistaken for one and does not start a second key.
        try {
            token = self->generateResponseJWT(
                *transactionContext->challengeRequest(), key, *transactionContext->enrollment(),
                transactionContext->deviceSignals(), transactionContext->userConsentResponseValue(),
                transactionContext->integrations(), transactionContext->signalProviders());
        } catch (const std::exception& thrown) {
            failure = DeviceAuthenticatorError::fromError(thrown);
        }
        if (failure) {
            VELK_LOG_ERROR(self->logger(), self->logEventName_, "Error: " + failure->debugDescription());
            self->fallBackToNextKey(*failure, keysRequirements, transactionContext);
            return;
        }
        transactionContext->complete(std::move(token), std::nullopt, transactionContext->enrollment());
    };
    if (signHere) {
        sign();
    } else {
        transactionSigningQueue()->async(std::move(sign));
    }
}

VelkTransactionPossessionChallengeBase::AuthenticationMethodReference
VelkTransactionPossessionChallengeBase::deviceOwnerAuthenticationMethod() const {
    // The policy check comes before the biometry type is read: none means that the owner cannot be
    // verified at all, while a device that passes the check without biometrics is reported as pin.
    const platform::LAContext probe(presenceProvider_);
    if (!probe.canEvaluatePolicy(platform::LAPolicy::deviceOwnerAuthentication)) {
        return AuthenticationMethodReference::none;
    }
    switch (probe.biometryType()) {
        case platform::LABiometryType::touchID:
            return AuthenticationMethodReference::fingerPrint;
        case platform::LABiometryType::faceID:
            return AuthenticationMethodReference::faceId;
        case platform::LABiometryType::none:
            return AuthenticationMethodReference::pin;
    }
    return AuthenticationMethodReference::pin;
}

bool VelkTransactionPossessionChallengeBase::isUserCancel(const DeviceAuthenticatorError& error) {
    // Both the outer kind and the inner security error are checked, and the pointer is tested
    // before use because other kinds of error may carry none.
    const SecurityError* security = error.securityErrorValue();
    return error.kind() == DeviceAuthenticatorError::Kind::securityError && security &&
           security->kind() == SecurityError::Kind::localAuthenticationCancelled;
}

// Ends the run with the error when the failed key was the last one; otherwise reports the switch
// and tries the rest. With {userVerification, proofOfPossession} the first failure leaves
// {proofOfPossession}, and a second failure completes with the second error.
void VelkTransactionPossessionChallengeBase::fallBackToNextKey(const DeviceAuthenticatorError& error,
                                                               KeyRequirements keysRequirements,
                                                               const ContextRef& transactionContext) {
    if (keysRequirements.size() < 2) {
        transactionContext->complete(std::nullopt, error, transactionContext->enrollment());
        return;
    }
    const VelkBindJWT::KeyType failed = keysRequirements.front();
    KeyRequirements remaining(keysRequirements.begin() + 1, keysRequirements.end());
    const VelkBindJWT::KeyType next = remaining.front();
    const bool cancelled = isUserCancel(error);
    // Everything except a cancel, signing failures included, is reported under the
    // corrupted-or-missing reason; the error itself goes along with the message.
    const auto reason = cancelled ? RemediationStepMessageReasonType::userVerificationCancelledByUser
                                  : RemediationStepMessageReasonType::userVerificationKeyCorruptedOrMissing;
    postRemediationMessage(
        std::string("Failed to sign with key ") + rawValue(failed) + ", falling back to " + rawValue(next), reason,
        error, transactionContext);

    if (failed == VelkBindJWT::KeyType::userVerification) {
        // The next key signs without verifying the user, so an approval set in advance must not
        // reach its answer. Other consent values are left as they are.
        if (transactionContext->userConsentResponseValue() == VelkUserConsentValue::approvedUserVerification) {
            transactionContext->setUserConsentResponseValue(VelkUserConsentValue::none);
        }
        if (cancelled) {
            // The user said no to verification: the answer says so, and no consent question follows.
            transactionContext->setUserConsentResponseValue(VelkUserConsentValue::cancelledUserVerification);
            // With requirements stored, signJWTAndSendRequest() skips its mediation block, which
            // would otherwise ask for consent or overwrite the cancelled value with none.
            transactionContext->setKeyRequirements(KeyRequirements{next});
        }
    }
    signJWTAndSendRequest(transactionContext, std::move(remaining));
}

// ---------------------------------------------------------------------------------------------------------------
// The answer.

std::string VelkTransactionPossessionChallengeBase::generateResponseJWT(
    const VelkBindJWT& challengeRequest, const KeyData& key, const AuthenticatorEnrollment& enrollment,
    const std::optional<DeviceSignals>& deviceSignals, VelkUserConsentValue userConsent,
    const std::optional<std::vector<_IntegrationData>>& integrations,
    const std::optional<std::vector<_IntegrationData>>& signalProviders) {
    // Runs inside the signing closure of readSigningKey(), so an exception from the storage lookup
    // or the device builder also leads to the next key.
    const VelkDeviceEnrollment deviceEnrollment = storageManager()->deviceEnrollmentByOrgId(challengeRequest.orgId());
    VelkDeviceModelBuilder builder(challengeRequest.iss(), applicationConfig_, challengeRequest.signals(),
                                   deviceSignals, cryptoManager(), nullptr, nullptr, logger());
    const DeviceSignalsModel device =
        builder.buildForVerifyTransaction(deviceEnrollment.id(), deviceEnrollment.clientInstanceId());
    const std::string methodEnrollmentId = getMethodEnrollmentId(enrollment).value_or("");
    const auto context = challengeResponseContext(userConsent, challengeRequest);
    std::vector<std::string> amr;
    for (const auto reference : key.amr) amr.emplace_back(rawValue(reference));
    return challengeRequest.generateDeviceChallengeResponseJWT(key.key, enrollment.enrollmentId(), enrollment.userId(),
                                                               methodEnrollmentId, key.keyTag, device, context,
                                                               integrations, signalProviders, key.keyType, amr);
}

VelkBindJWT::StringMap VelkTransactionPossessionChallengeBase::challengeResponseContext(
    VelkUserConsentValue userConsent, const VelkBindJWT& challengeRequest) {
    // The same headers also travel with the request as its fields, in sendAnswer().
    return challengeRequest.responseContext(userConsent, httpHeaders_);
}

// Sends the token, or reports the failure without any request. The enrollment is passed to the
// completion in either case, so the caller can tell which account was involved; it may be null
// when the run failed before one was chosen.
void VelkTransactionPossessionChallengeBase::sendAnswer(std::optional<std::string> token,
                                                        std::optional<DeviceAuthenticatorError> error,
                                                        std::shared_ptr<AuthenticatorEnrollment> enrollment,
                                                        const Completion& onCompletion) {
    platform::road_probe::mark("sdk: answer posted");
    VELK_LOG_INFO(logger(), kVerifyEvent, "Handling verify challenge transaction");
    const auto fail = [&](DeviceAuthenticatorError failure) {
        VELK_LOG_ERROR(logger(), kVerifyEvent,
                       "Handle challenge transaction finished with error: " + failure.debugDescription());
        onCompletion(nullptr, std::move(failure), enrollment);
    };
    // A token wins over an error delivered with it.
    if (!token || token->empty()) {
        fail(error ? *error : DeviceAuthenticatorError::internalError("Internal SDK error"));
        return;
    }

    const VelkBindJWT& challenge = *challengeRequestJWT_;
    std::optional<platform::Url> address = challenge.verificationURL();
    std::optional<platform::Bytes> body;
    // A state handle selects the redirect form, where token and handle go into the query and the
    // request has no body. Without one, the address is used as it stands and the token goes into a
    // JSON body.
    if (stateHandle_) {
        // The answer travels in the query, which replaces any query the address had.
        auto components = platform::UrlComponents::fromString(challenge.verificationURL().string());
        // Cleared first, so that an address that cannot be taken apart or rebuilt ends in the
        // error below instead of a request that lacks the answer.
        address.reset();
        if (components) {
            components->setQueryItems(
                std::vector<platform::UrlQueryItem>{{"challengeResponse", *token}, {"stateHandle", *stateHandle_}});
            address = components->url();
        }
        if (!address) {
            fail(DeviceAuthenticatorError::securityError(
                SecurityError::jwtError("Invalid verification URL in JWT payload")));
            return;
        }
    } else {
        // The ordered JSON type keeps "method" ahead of "challengeResponse" in the text; the plain
        // type would sort the names.
        nlohmann::ordered_json json{{"method", rawValue(challenge.methodType())}, {"challengeResponse", *token}};
        body = platform::bytesFromString(json.dump());
    }

    auto self = std::static_pointer_cast<VelkTransactionPossessionChallengeBase>(shared_from_this());
    restAPI_->verifyDeviceChallenge(*address, fieldsOf(httpHeaders_), body,
                                    [self, enrollment, onCompletion](std::shared_ptr<const HTTPURLResult> result,
                                                                     std::optional<DeviceAuthenticatorError> failure) {
                                        // The caller hears the result before anything is logged.
                                        // The result is copied into the call, so it is still there
                                        // for the log line after it.
                                        onCompletion(result, std::move(failure), enrollment);
                                        self->logVerificationAnswer(result);
                                    });
}

void VelkTransactionPossessionChallengeBase::logVerificationAnswer(
    const std::shared_ptr<const HTTPURLResult>& result) const {
    // Without a response there is no status to log; the failure has already gone to the caller.
    if (!result || !result->response) return;
    const std::size_t length = result->data ? result->data->size() : 0;
    VELK_LOG_INFO(logger(), kVerifyEvent,
                  "Verify challenge response - status " + std::to_string(result->response->statusCode) + ", " +
                      std::to_string(length) + " bytes");
    // The length test comes first because it also covers absent data, which must not be
    // dereferenced. Bodies that are not valid UTF-8 are logged by size only. A 3000-byte text body
    // gives "3000 bytes" at info level and at most its first 1024 bytes at debug level.
    if (length == 0 || !platform::encoding::isValidUtf8(*result->data)) return;
    const std::string_view text(reinterpret_cast<const char*>(result->data->data()), length);
    VELK_LOG_DEBUG(logger(), kVerifyEvent,
                   "Verify challenge response - " + std::string(utf8Prefix(text, kLoggedBodyLimit)));
}

}  // namespace velk::sdk
