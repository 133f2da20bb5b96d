/*
 * Takes a browser sign-on request from its HTTP headers to the authentication manager, then
 * answers the identity steps that come back. beginAuthorization declines early on an unusable
 * challenge, and only after that opens the shared services, picks the org's account, has the
 * challenge validated and calls handleAuth. handleAuth hands the manager a set of callbacks for
 * consent, user verification and messages, each holding the handler and the request's context. The
 * current account and the transaction id are set per request; the steps may replace the account,
 * and the failure reporting compares its challenge's transaction with the stored id.
 */
#include "Authenticator/Gatewick/AuthenticationViewController.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Authenticator/Utils/OutsideJSON.h"
#include "Authenticator/Utils/UnvalidatedTokenPayload.h"
#include "Platform/Dispatch.h"
#include "Platform/LocalAuthentication.h"
#include "Platform/RoadProbe.h"
#include "Platform/TextCase.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"
#include "VelkDeviceSDK/Sources/RemediationStepUserVerification.h"
#include "VelkDeviceSDK/Sources/SignedNonceChallenge.h"

namespace quarnel {

namespace {

constexpr const char* kAuthenticationEventName = "SSO Extension";
// Compared with the upper-cased field name, so this constant must itself stay in upper case or no
// header would match.
constexpr const char* kChallengeHeader = "CHALLENGEREQUEST";
constexpr const char* kUnparsable = "could not parse challenge request";
constexpr const char* kMissingClaims = "challenge request does not contain appname or orgId";

// Optional(<description>) or nil; a text is described in double quotes.
std::string optionalDescription(const std::optional<std::string>& text) {
    // The text is put between the quotes as it is, without escaping: abc gives Optional("abc"),
    // and no value gives nil without quotes.
    return text ? "Optional(\"" + *text + "\")" : "nil";
}
std::string optionalDescription(const std::shared_ptr<const platform::Error>& error) {
    return error ? "Optional(" + error->description() + ")" : "nil";
}

// The binding label immediately followed by error(<reason>).
std::string reasonValue(const std::string& binding, const std::string& reason) {
    // No separator is added: binding SSO with reason -4 gives "SSOerror(-4)".
    return binding + "error(" + reason + ")";
}

// The work is queued, not run in place, so it must own whatever it uses: the caller's locals may
// be gone by the time it runs.
void onMain(std::function<void()> work) { platform::DispatchQueue::main()->async(std::move(work)); }

// The org's first account, in the enrollment manager's order, with the org and user records it was made from, each
// read once: here when the manager lists it without them. No account when none belongs to the org.
AccountWithRecords firstAccountOf(const AuthenticationViewController::RequestServices& services,
                                  const std::string& orgId) {
    auto first = services.enrollmentManager->firstAccountOf(orgId);
    // A listed entry without an account counts as no match, and the empty result then has no org
    // or user record either.
    if (!first || !first->account) return {};
    // A record the manager already supplied is kept. A store that has none leaves the field empty,
    // so callers can't take an account to imply both records.
    if (!first->org) first->org = services.orgStorageManager->getOrg(first->account->orgId());
    if (!first->user) first->user = services.userDataStorageManager->getUser(first->account->userId());
    return std::move(*first);
}

}  // namespace

AuthenticationViewController::AuthenticationViewController(Services services) : services_(std::move(services)) {}

const AuthenticationViewController::RequestServices& AuthenticationViewController::requestServices() {
    // Concurrent first callers wait here until one of them has made the services. If the maker
    // throws, the flag stays unset and the next call tries again.
    std::call_once(requestServicesMade_, [this] { requestServices_ = services_.makeRequestServices(); });
    return *requestServices_;
}

// Returns its own shared pointer, copied under the lock, so the caller's account stays alive even
// if another step replaces the current one.
std::shared_ptr<VelkAccount> AuthenticationViewController::currentAccount() const {
    std::lock_guard guard(mutex_);
    return currentAccount_;
}

std::string AuthenticationViewController::transactionId() const {
    std::lock_guard guard(mutex_);
    return transactionId_;
}

// Null is a valid argument and clears the account.
void AuthenticationViewController::setCurrentAccount(std::shared_ptr<VelkAccount> account) {
    std::lock_guard guard(mutex_);
    currentAccount_ = std::move(account);
}

// Sends every event under the "error" category, and drops it when there is no metrics collector.
void AuthenticationViewController::trackEvent(UsageEventName name, const EventProperties& properties,
                                              const Context* context) {
    if (services_.metricsLogger) services_.metricsLogger->trackEvent(name, "error", properties, context);
}

void AuthenticationViewController::beginAuthorization(const std::shared_ptr<BrowserAuthorizationRequest>& request) {
    platform::road_probe::mark("gatewick: request");
    const auto& log = services_.log;
    auto context = std::make_shared<Context>(ScenarioName::authentication, nullptr);
    services_.metricsLogger->trackEvent(UsageEventName::buildType, "info",
                                        {{"type", rawValue(UsageEventName::installationTypeDeveloperID)}},
                                        context.get());
    VELK_LOG_INFO(log, kAuthenticationEventName, "Version Number: " + services_.version);

    // The operation only chooses the log line. Whatever it is, the request goes on to the
    // challenge check below, which decides whether it is declined.
    const auto& operation = request->requestedOperation();
    if (operation == kConfigurationRemovedOperation) {
        VELK_LOG_INFO(log, kAuthenticationEventName, "SSO extension configuration removed");
    } else {
        VELK_LOG_INFO(log, kAuthenticationEventName, "Received SSO extension operation(ignore if empty): " + operation);
    }
    VELK_LOG_INFO(log, kAuthenticationEventName,
                  "Received request from App with Bundle Identifier : " + request->callerBundleIdentifier() +
                      " and Team Identifier : " + request->callerTeamIdentifier());
    VELK_LOG_INFO(log, kAuthenticationEventName, "Velk SSO extension triggered");

    // Captures by reference, so it may only be called while this method is running; it must not be
    // stored or passed to an asynchronous call.
    const auto decline = [&](const char* why) {
        VELK_LOG_ERROR(log, kAuthenticationEventName, why);
        request->doNotHandle();
    };
    const auto& headers = request->httpHeaders();
    // Header names are matched without regard to case: ChallengeRequest and challengerequest both
    // match. The first matching field wins, even when its value is empty and a later one has text.
    const auto header = std::find_if(headers.begin(), headers.end(), [](const auto& field) {
        return platform::upperCased(field.first) == kChallengeHeader;
    });
    if (header == headers.end() || header->second.empty()) return decline(kUnparsable);
    const std::string& challengeRequest = header->second;
    // This reads the payload before anything has vouched for the token. The values taken from it
    // serve to find the org and account, and the token itself goes to validation further down.
    const auto payloadBytes = unvalidatedTokenPayload(challengeRequest, 2, PayloadDecoding::asTokenParts);
    if (!payloadBytes) return decline(kUnparsable);

    platform::json::Json payload;
    try {
        payload = parseOutsideJSON(*payloadBytes);
    } catch (const platform::json::DecodingError&) {
        return decline(kMissingClaims);
    }
    // An empty object is declined with the same message as a payload that is not an object or
    // lacks its claims.
    if (!payload.is_object() || payload.empty()) return decline(kMissingClaims);
    const auto orgId = payload.find("orgId");
    const auto issuer = payload.find("iss");
    // The type checks matter as much as the presence checks: both claims are read as strings below
    // without another test.
    if (orgId == payload.end() || !orgId->is_string() || issuer == payload.end() || !issuer->is_string()) {
        return decline(kMissingClaims);
    }
    // Only a request with a readable challenge needs the stores, the keychain and the device SDK.
    const auto& services = requestServices();
    // The services are made once, but this set-up runs again for each request that reaches it, and
    // before the account lookup.
    if (services.initializeSDK) services.initializeSDK(log);

    const auto transaction = payload.find("transactionId");
    {
        std::lock_guard guard(mutex_);
        // A missing or non-string id stores empty text, so the previous request's id never carries
        // over into this one.
        transactionId_ = transaction != payload.end() && transaction->is_string() ? transaction->get<std::string>() : "";
    }

    auto matching = firstAccountOf(services, orgId->get_ref<const std::string&>());
    // Set even when no account was found, which clears the one left by an earlier request. It
    // happens before validation, so a request declined there has still changed the current
    // account.
    setCurrentAccount(matching.account);

    // The issuer is checked against the org record read with the account. The device SDK checks the token once
    // more (the SDK's own check, against the keys of the enrolled org's URL) and answers its failure itself, where
    // a failure here is declined and logged as invalid.
    if (!services.authenticationManager->validateChallengeRequestWithRecords(issuer->get<std::string>(),
                                                                             challengeRequest, matching)) {
        VELK_LOG_INFO(log, kAuthenticationEventName, "Challenge request invalid");
        request->doNotHandle();
        return;
    }
    // The records are moved out only now because validation above still reads them. In the context
    // they let updateCurrentAccountForStep recognise this account without reading the stores
    // again.
    if (matching.account) {
        context->setOrg(std::move(matching.org));
        context->setUser(std::move(matching.user));
    }
    handleAuth(request, UserConsentResult::NONE, context);
}

void AuthenticationViewController::handleAuth(const std::shared_ptr<BrowserAuthorizationRequest>& request,
                                              UserConsentResult userConsentValue,
                                              const std::shared_ptr<Context>& baseContext) {
    // Needs the handler to be owned by a shared pointer; otherwise this throws. The copies in the
    // callbacks keep it alive until the manager lets go of them.
    auto self = shared_from_this();
    IdentityStepCallbacks callbacks;
    callbacks.handleConsent = [self, userConsentValue, baseContext](std::shared_ptr<UserConsentHandler> handler) {
        onMain([self, userConsentValue, baseContext, handler] {
            platform::road_probe::mark("gatewick: consent");
            // The account is brought up to date before the answer is provided, so whatever the
            // step sets off next finds the account of its own enrollment.
            if (const auto& enrollment = handler->identityStep->enrollment()) {
                self->updateCurrentAccountForStep(*enrollment, baseContext);
            }
            handler->identityStep->provide(consentResponse(userConsentValue));
        });
    };
    callbacks.handleUserVerification = [self, baseContext](std::shared_ptr<UserVerificationHandler> handler) {
        onMain([self, baseContext, handler] {
            platform::road_probe::mark("gatewick: user verification");
            self->handleUserVerification(handler, baseContext);
        });
    };
    // Handled at once on the calling thread, without the main-queue hop of the other two
    // callbacks, which is why the account and transaction id need the lock.
    callbacks.handleMessage = [self, baseContext](std::shared_ptr<velk::sdk::RemediationStepMessage> step) {
        if (step) self->handleMessage(*step, baseContext);
    };
    // The SDK's binding event may already have answered the request when the manager reports a failure; the
    // request takes only its first answer and logs the refused decline.
    const auto& services = requestServices();
    // The first of the two closing callbacks does nothing, as success needs no answer from here;
    // the second declines the request.
    services.authenticationManager->handleAuthentication(
        request, services.bindingEventType, baseContext, std::move(callbacks), [self] {},
        [self, request] { request->doNotHandle(); });
}

void AuthenticationViewController::handleUserVerification(const std::shared_ptr<UserVerificationHandler>& handler,
                                                          const std::shared_ptr<Context>& context) {
    const auto& step = handler->identityStep;
    if (const auto& enrollment = step->enrollment()) updateCurrentAccountForStep(*enrollment, context);
    // The reader's state waits on the system bus: read off the main queue, and back to it with the answer.
    requestServices().biometricsManager->readTouchIDState(
        nullptr, [self = shared_from_this(), step, context](TouchIDState state) {
            // Only a lockout takes the detour through unlocking. Every other state, including one
            // where the reader can't be used, lets the step go on directly.
            if (state.value != TouchIDState::Case::touchIDLockedOut) {
                step->process();
                return;
            }
            self->unlockTouchID(step, context);
        });
}

void AuthenticationViewController::unlockTouchID(
    const std::shared_ptr<velk::sdk::RemediationStepUserVerification>& step, const std::shared_ptr<Context>& context) {
    auto self = shared_from_this();
    requestServices().biometricsManager->unlockTouchID(
        context.get(), [step] { step->process(); },
        [self, step](std::optional<platform::Error> error) {
            // Moves the optional error into the shared form optionalDescription takes; no error
            // becomes a null pointer, logged as nil.
            const auto described =
                error ? std::make_shared<const platform::Error>(std::move(*error)) : std::shared_ptr<const platform::Error>();
            VELK_LOG_ERROR(self->services_.log, "Biometric Lockout",
                           "Failed to unlock touchID, error: " + optionalDescription(described));
            step->process();
        });
}

void AuthenticationViewController::handleMessage(const velk::sdk::RemediationStepMessage& step,
                                                 const std::shared_ptr<Context>& context) {
    const auto& error = step.error();
    // Messages without an error, or with an error of another kind, are dropped here without a log
    // line.
    if (!error || error->kind() != velk::sdk::DeviceAuthenticatorError::Kind::securityError) return;
    const auto* security = error->securityErrorValue();
    if (!security) return;
    switch (security->kind()) {
        case velk::sdk::SecurityError::Kind::generalEncryptionError:
            uvCancelErrorReporting(step, "SSO", security->status(), security->error(), security->message(),
                                   context.get());
            return;
        case velk::sdk::SecurityError::Kind::keyCorrupted: {
            const auto account = currentAccount();
            if (!account) return;
            const auto& services = requestServices();
            const auto org = services.orgStorageManager->getOrg(account->orgId());
            // Only an org that is on record with a required setting gets the unconditional
            // warning. A missing org, a missing setting or any other kind falls to the branch that
            // respects a warning the user has ignored.
            if (org && org->uvSetting &&
                org->uvSetting->kind() == velk::sdk::UserVerificationPolicySetting::Kind::required) {
                services.userDataStorageManager->addCurrentWarningSign(
                    account->userId(), WarningSign::requiredUVNotEnabled, context.get());
            } else {
                services.userDataStorageManager->addWarningSignIfNotIgnored(
                    account->userId(), WarningSign::preferredUVNotEnabled, context.get());
            }
            return;
        }
        default:
            return;
    }
}

void AuthenticationViewController::uvCancelErrorReporting(const velk::sdk::RemediationStepMessage& messageStep,
                                                          const std::string& binding, std::int32_t osstatus,
                                                          const std::shared_ptr<const platform::Error>& error,
                                                          const std::string& message, const Context* baseContext) {
    // Only this one code in this one domain is reported; any other failure leaves without a log
    // line or event.
    if (!error || error->code() != -4 || error->domain() != platform::kLAErrorDomain) return;
    const Context context(ScenarioName::uvCancelErrorReporting, baseContext);

    // The text nil stands in for details the challenge doesn't give. The transaction stays
    // optional, because its absence decides a branch below.
    std::string orgID = "nil", orgURL = "nil", appName = "nil";
    std::optional<std::string> transaction;
    if (const auto challenge =
            std::dynamic_pointer_cast<const velk::sdk::SignedNonceChallenge>(messageStep.challenge())) {
        orgID = challenge->organizationId();
        if (const auto origin = challenge->originURL()) orgURL = origin->string();
        if (const auto name = challenge->appInstanceName()) appName = *name;
        transaction = challenge->transactionId();
    }
    VELK_LOG_ERROR(services_.log, "Loopback",
                   "Failed during " + binding + " for transactionID: " + optionalDescription(transaction) +
                       " Status: " + std::to_string(osstatus) + " Error: " + optionalDescription(error) +
                       " Message: " + message);
    // Sent for each failure that passes the filter. The checks below then add one more event and
    // stop, or, when none applies, add two, so a report makes two or three events in all.
    trackEvent(UsageEventName::uvFailedWithCancelError, {{"value", reasonValue(binding, "-4")}, {"orgID", orgID}},
               &context);

    // A challenge of another type has no transaction and ends here too, as does one whose id
    // differs from that of the latest request.
    if (!transaction || *transaction != transactionId()) {
        trackEvent(UsageEventName::uvFailedWithCancelError,
                   {{"value", reasonValue(binding, "Multi transaction Scenario -4")}, {"orgID", orgID}}, &context);
        return;
    }
    if (requestServices().biometricsManager->isInClamshellMode(&context)) {
        trackEvent(UsageEventName::uvFailedWithCancelError,
                   {{"value", reasonValue(binding, "Clamshell -4")}, {"orgID", orgID}}, &context);
        return;
    }
    // Matches the whole description exactly, so any difference in wording lets the report run on
    // to the final events.
    if (error->description() == kTouchIDCancelErrorDescription) {
        trackEvent(UsageEventName::uvFailedWithCancelError,
                   {{"value", reasonValue("Loopback", "Sys Auth running -4")}, {"orgID", orgID}}, &context);
        return;
    }
    const auto path = services_.processPath ? services_.processPath() : std::nullopt;
    const auto value = reasonValue(binding, "Single transaction -4");
    EventProperties properties{{"value", value},
                               {"orgID", orgID},
                               {"orgURL", orgURL},
                               {"AppName", appName},
                               {"transactionID", optionalDescription(transaction)}};
    // A copy, so that the path goes only into the first event. The second leaves it out and tells
    // by its name whether a path was found.
    auto withPath = properties;
    withPath["pidPath"] = path.value_or("nil");
    trackEvent(UsageEventName::uvFailedWithCancelErrorTouchIDNotShown, withPath, &context);
    trackEvent(path ? UsageEventName::uvFailedWithCancelErrorTouchIDNotShownWithPidPath
                    : UsageEventName::uvFailedWithCancelErrorTouchIDNotShownWithoutPidPath,
               properties, &context);
}

void AuthenticationViewController::updateCurrentAccountForStep(
    const velk::sdk::AuthenticatorEnrollmentProtocol& enrollment, const std::shared_ptr<Context>& requestContext) {
    if (requestContext) {
        const auto& org = requestContext->org();
        const auto& user = requestContext->user();
        // Both ids must match: the same user id under another org, or another user of the same
        // org, is read from the stores instead.
        if (org && user && org->orgId == enrollment.organization().id && user->userId == enrollment.user().id) {
            setCurrentAccount(std::make_shared<VelkAccount>(*org, *user));
            return;
        }
    }
    updateCurrentAccount(enrollment);
}

void AuthenticationViewController::updateCurrentAccount(const velk::sdk::AuthenticatorEnrollmentProtocol& enrollment) {
    const auto& services = requestServices();
    const auto org = services.orgStorageManager->getOrg(enrollment.organization().id);
    // With either record missing the current account stays as it was; it is not cleared.
    if (!org) return;
    const auto user = services.userDataStorageManager->getUser(enrollment.user().id);
    if (!user) return;
    setCurrentAccount(std::make_shared<VelkAccount>(*org, *user));
}

}  // namespace quarnel
