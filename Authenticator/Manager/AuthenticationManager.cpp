/*
 * Carries sign-in challenges to the device SDK and reports their outcome, for three ways in: a
 * page's loopback request, a custom URL and a single sign-on request. Each starts with startRun,
 * which prepares the usage context and the signal plugins, and then gives the SDK a closure for
 * identity steps and a completion that tracks the result and calls the caller's success or failure
 * callback. Apart from that path, the validateChallengeRequest functions compare an issuer with
 * the matching org and check the token, and parseAppleEvent takes the challenge and login hint out
 * of a link.
 */
#include "Authenticator/Manager/AuthenticationManager.h"

#include <exception>
#include <utility>

#include "Authenticator/Manager/JWTValidator.h"
#include "Authenticator/Manager/Metrics/UsageEventName.h"
#include "Authenticator/Manager/OrgKeyStorageManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Authenticator/Utils/AppMetadata.h"
#include "Authenticator/Utils/Logger.h"
#include "Authenticator/Utils/URLUtil.h"
#include "Platform/AuthorizationRequest.h"
#include "Platform/RoadProbe.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"
#include "VelkDeviceSDK/Sources/Linux/VelkBindingEventLoopback.h"

namespace quarnel {

namespace {

using velk::sdk::DeviceAuthenticatorError;
using velk::sdk::server_api_support::escapedForLog;

// These label log lines. The names in the next group are sent as the bindingType of usage events
// instead, even where the text is the same.
constexpr const char* kLoopbackEvent = "Loopback";
constexpr const char* kCUSEvent = "Handle CUS";
constexpr const char* kSSOEvent = "Handle SSO";
constexpr const char* kChallengeRequestEvent = "Handle Challenge Request";
constexpr const char* kAppleEvent = "Apple Event";

// "Loopback" and "CUS" are also the strings that bindingTypeName returns, so a change to one has
// to be made in both places for the names to keep matching.
constexpr const char* kLoopbackBinding = "Loopback";
constexpr const char* kCUSBinding = "CUS";
constexpr const char* kSSOBinding = "SSO";

constexpr const char* kCannotHandleBindingRequest = "Cannot handle binding request";
constexpr const char* kFailedToCreateBindingEvent = "Failed to create binding event";
constexpr const char* kNoSSOScheme = "Not able to get URL scheme from sso extension";
constexpr const char* kNotHttps = "Ignore sso extension request since it wasn't https";

}  // namespace

// One request's usage context and how its outcome is reported.
struct AuthenticationManager::Run {
    // The run owns its context, and the completion owns the run, so the raw pointer given to
    // trackEvent is valid during the call even when the outcome arrives long after the request's
    // method returned.
    std::shared_ptr<Context> context;
    std::string bindingType;
    // Not copied, so it must point to text that lives as long as the process, as the constants
    // above do.
    const char* logEvent;
    std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
    std::shared_ptr<velk::logger::VelkLoggerProtocol> log;

    void trackSuccess() const {
        metricsLogger->trackEvent(UsageEventName::authenticationSuccess, "info", {{"bindingType", bindingType}},
                                  context.get());
    }
    // Sends the usage event and writes no log line. A refusal that should also be logged has to do
    // so itself, as reportError does.
    void trackFailure(const std::string& reason) const {
        metricsLogger->trackEvent(UsageEventName::authenticationFailure, "error",
                                  {{"authenticationFailureReason", reason}, {"bindingType", bindingType}},
                                  context.get());
    }
    // The transaction's error, sent as the failure reason and logged; answers its text.
    std::string reportError(const DeviceAuthenticatorError& error) const {
        // The usage event gets the text as it is, while the log gets it escaped. The caller
        // receives its own copy, which stays valid after the error has been moved away.
        const auto& reason = error.errorDescription();
        trackFailure(reason);
        VELK_LOG_ERROR(log, logEvent, escapedForLog(reason));
        return reason;
    }
};

AuthenticationManager::Shared AuthenticationManager::Shared::withApplicationChecks(
    std::shared_ptr<velk::sdk::VelkAuthenticator> facade, std::shared_ptr<VelkConfigManagerProtocol> configManager,
    std::shared_ptr<MetricsCollectorProtocol> metricsLogger, std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
    std::shared_ptr<UserDataStorageProtocol> userStorage, std::shared_ptr<UserDefaultsManagerProtocol> userDefaults) {
    // Built before the return statement because it copies log and metricsLogger, which that
    // statement moves from. In the other order the identity steps would get null pointers. The
    // hint keychain is made when the closure is called, not here.
    IdentityStepHandler::Shared identitySteps{
        .log = log,
        .userStorage = std::move(userStorage),
        .deviceInfo = std::make_shared<platform::DeviceInfo>(),
        .makeHintKeychain = [log, metricsLogger] { return IdentityStepHandler::makeStandardHintKeychain(log, metricsLogger); },
    };
    // Each check makes a new JWTValidator for its issuer, and just the key store captured by the
    // closure lasts from one check to the next.
    return Shared{
        .facade = std::move(facade),
        .configManager = std::move(configManager),
        .metricsLogger = std::move(metricsLogger),
        .log = std::move(log),
        // One key store for every validation, over the given suite; its record key store resolves its keychain on
        // first use.
        .validateToken = [keyStore = std::make_shared<OrgKeyStorageManager>(std::move(userDefaults))](
                             const std::string& issuer,
                             const std::string& token) { return JWTValidator(issuer, true, keyStore).isValid(token); },
        .identitySteps = std::move(identitySteps),
    };
}

// The handler gets copies of orgStorageManager and devicesSDK because later initialisers move from
// those parameters. Members are initialised in the order the class declares them, so
// identityStepHandler_ has to be declared ahead of devicesSDK_ and orgStorageManager_. The
// enrollment manager and the account list are moved into the handler, as this class keeps neither.
AuthenticationManager::AuthenticationManager(std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK,
                                             std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager,
                                             std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                                             std::shared_ptr<AccountListProtocol> accountList, Shared shared)
    : identityStepHandler_(std::make_shared<IdentityStepHandler>(
          AppMetadata::bundleIdentifier(), AppMetadata::version(), std::move(enrollmentManager), orgStorageManager,
          std::move(accountList), devicesSDK, std::move(shared.identitySteps))),
      devicesSDK_(std::move(devicesSDK)),
      orgStorageManager_(std::move(orgStorageManager)),
      facade_(std::move(shared.facade)),
      configManager_(std::move(shared.configManager)),
      metricsLogger_(std::move(shared.metricsLogger)),
      log_(std::move(shared.log)),
      validateToken_(std::move(shared.validateToken)) {}

// Called by each of the three request methods before their checks, so that an early refusal also
// has a run to report through.
std::shared_ptr<AuthenticationManager::Run> AuthenticationManager::startRun(const std::shared_ptr<Context>& baseContext,
                                                                            const char* bindingType,
                                                                            const char* logEvent) {
    // The caller's scenario restarts with the request, as for any derived context; the run then keeps a copy, since
    // the caller goes on changing its context on its own thread while the SDK reports the outcome on another.
    const Context requestContext(ScenarioName::authentication, baseContext.get());
    auto run = std::make_shared<Run>(Run{requestContext.detachedCopy(), bindingType, logEvent, metricsLogger_, log_});

    // Read again for each request, so a changed configuration is picked up by the next sign-in
    // without a restart. An empty result leaves the plugins as they are.
    const auto pluginConfigs = configManager_->readEdrConfig();
    if (!pluginConfigs.empty()) {
        // A missing manager is logged and the request goes on. Refusing it is left to the caller,
        // as the custom URL path does when it asks for the manager itself.
        if (const auto manager = facade_->authenticatorsManager()) {
            manager->setUpSignalPlugins({}, pluginConfigs);
        } else {
            VELK_LOG_ERROR(log_, logEvent, "SDK is not initialized, signal plugins are not set up");
        }
    }
    return run;
}

velk::sdk::VelkBindingEvent::IdentityStepClosure AuthenticationManager::stepClosure(
    IdentityStepCallbacks callbacks) const {
    // Captures the handler and not this, so a step that arrives after the manager is gone still
    // finds a live handler. The callbacks stay in the closure and serve every step of the request,
    // not just the first.
    return [handler = identityStepHandler_,
            callbacks = std::move(callbacks)](std::shared_ptr<velk::sdk::RemediationStep> step) {
        handler->handleIdentityStep(step, callbacks);
    };
}

void AuthenticationManager::handleLoopbackChallenge(velk::sdk::LoopbackParameters parameters, std::string postData,
                                                    HeaderMap httpHeaders, std::shared_ptr<Context> baseContext,
                                                    std::function<void()> success, LoopbackFailure failure,
                                                    IdentityStepCallbacks callbacks) {
    platform::road_probe::mark("manager: binding event");
    // The body and the parameters are moved in here, so nothing further down may read them. The
    // header fields are copied.
    velk::sdk::LoopbackRequestHeaders request(
        velk::sdk::binding_request::HeaderFields(httpHeaders.begin(), httpHeaders.end()), std::move(postData),
        std::move(parameters));
    const auto run = startRun(baseContext, kLoopbackBinding, kLoopbackEvent);

    // The request is a page's by its type: the loopback event is made directly, without the factory's sorting.
    if (!velk::sdk::VelkBindingEventLoopback::canHandle(request)) {
        // No SDK error exists yet, so the caller gets nullopt with a message and a status:
        // unauthorized for a request that cannot be handled, badRequest for the later failures.
        run->trackFailure(kCannotHandleBindingRequest);
        failure(std::nullopt, "Cannot handle request", HTTPStatusCode::unauthorized);
        return;
    }
    // Moves the request away, so canHandle has to come first.
    const auto event = velk::sdk::VelkBindingEventLoopback::make(std::move(request), facade_, log_);
    if (!event) {
        VELK_LOG_ERROR(log_, kLoopbackEvent, kFailedToCreateBindingEvent);
        run->trackFailure(kFailedToCreateBindingEvent);
        failure(std::nullopt, kFailedToCreateBindingEvent, HTTPStatusCode::badRequest);
        return;
    }
    // The completion captures the run and the caller's callbacks but not this, so the outcome can
    // still be reported if the manager has been released by then.
    event->handle(stepClosure(std::move(callbacks)),
                  [run, success = std::move(success),
                   failure = std::move(failure)](std::optional<DeviceAuthenticatorError> error) {
                      platform::road_probe::mark("manager: outcome");
                      if (!error) {
                          run->trackSuccess();
                          success();
                          return;
                      }
                      // Reported before the error is moved into the callback. The returned text is
                      // a separate copy, so building the message does not depend on which argument
                      // is evaluated first.
                      const auto reason = run->reportError(*error);
                      failure(std::move(error), "Error handling binding event " + reason, HTTPStatusCode::badRequest);
                  });
}

// The header argument is unnamed and has no effect on this path. Values that callers pass for it
// go nowhere.
void AuthenticationManager::handleAuthentication(std::string challengeRequest,
                                                 std::optional<HeaderMap> /*httpRequestHeaders*/,
                                                 std::optional<std::string> loginHint,
                                                 std::shared_ptr<Context> baseContext, std::function<void()> success,
                                                 CustomURLFailure failure, IdentityStepCallbacks callbacks) {
    const auto run = startRun(baseContext, kCUSBinding, kCUSEvent);
    // One closure serves both the refusal below and the SDK's completion, so the two are tracked
    // and reported alike. It takes the error by reference and does not keep it.
    auto finish = [run, success = std::move(success),
                   failure = std::move(failure)](const std::optional<DeviceAuthenticatorError>& error) {
        if (!error) {
            run->trackSuccess();
            success();
            return;
        }
        // Here the report comes before the caller's callback, the reverse of the single sign-on
        // path below.
        run->reportError(*error);
        failure(*error);
    };

    const auto manager = facade_->authenticatorsManager();
    if (!manager) {
        // The SDK has not been set up (or lost its set-up): nothing can answer the challenge.
        finish(DeviceAuthenticatorError::internalError(velk::sdk::VelkAuthenticator::kNotInitializedMessage));
        // finish has already called the failure callback. Going on would dereference the null
        // manager.
        return;
    }
    // Just the error decides the outcome, with none meaning success, and the HTTP result is
    // dropped. The callbacks were moved into finish, so finish is now the one way to reach the
    // caller.
    manager->verifyDeviceChallenge(
        challengeRequest, std::nullopt, std::nullopt, std::move(loginHint), stepClosure(std::move(callbacks)),
        [finish = std::move(finish)](std::shared_ptr<const velk::sdk::HTTPURLResult>,
                                     std::optional<DeviceAuthenticatorError> error) { finish(error); });
}

// Every refusal calls onFailure and returns before an event is handled, and from then on the
// event's completion answers. The callbacks carry no reason, so it shows up in the usage event and
// the log alone.
void AuthenticationManager::handleAuthentication(std::shared_ptr<platform::AuthorizationRequest> request,
                                                 const BindingEventMaker& bindingEventType,
                                                 std::shared_ptr<Context> baseContext, IdentityStepCallbacks callbacks,
                                                 std::function<void()> onSuccess, std::function<void()> onFailure) {
    platform::road_probe::mark("manager: binding event");
    const auto run = startRun(baseContext, kSSOBinding, kSSOEvent);

    // The scheme as the request wrote it, since the "https" test counts letter case (Url reads it in lower case).
    const auto& url = request->url();
    // Cuts the scheme out of the original text by its length. A request that starts with "HTTPS:"
    // has a scheme of 5 characters, so "HTTPS" is cut out and then fails the comparison with
    // "https". A URL without a scheme gives length 0 and an empty string, which is refused first
    // with its own reason.
    const std::string scheme = url.string().substr(0, url.scheme().size());
    if (scheme.empty()) {
        run->trackFailure(kNoSSOScheme);
        VELK_LOG_ERROR(log_, kSSOEvent, kNoSSOScheme);
        onFailure();
        return;
    }
    if (scheme != "https") {
        run->trackFailure(kNotHttps);
        // Only scheme, host and path: the query may carry a state handle.
        VELK_LOG_ERROR(log_, kSSOEvent,
                       std::string(kNotHttps) + velk::sdk::server_api_support::loggableURL(request->url()));
        onFailure();
        return;
    }
    if (!bindingEventType.isBindingRequest(request)) {
        run->trackFailure(kCannotHandleBindingRequest);
        onFailure();
        return;
    }
    // The maker is passed in by the caller, so the type of event is its choice. A null event means
    // that it could not be made, and the request ends here.
    const auto event = bindingEventType.makeEvent(request, facade_, log_);
    if (!event) {
        run->trackFailure(kFailedToCreateBindingEvent);
        VELK_LOG_ERROR(log_, kSSOEvent, kFailedToCreateBindingEvent);
        onFailure();
        return;
    }
    // The event keeps itself alive until it has answered the request.
    event->handle(stepClosure(std::move(callbacks)),
                  [run, onSuccess = std::move(onSuccess),
                   onFailure = std::move(onFailure)](std::optional<DeviceAuthenticatorError> error) {
                      if (!error) {
                          run->trackSuccess();
                          onSuccess();
                          return;
                      }
                      // The caller hears first: the request is over whatever the report does.
                      onFailure();
                      run->reportError(*error);
                  });
}

// Looks up the org of the matching account and leaves the decision to
// validateChallengeRequestWithOrg. No account, or no stored org for it, is passed on as no org.
bool AuthenticationManager::validateChallengeRequest(const std::string& challengeIssuer,
                                                     const std::string& challengeRequest,
                                                     const std::shared_ptr<VelkAccount>& matchingEnrollment) {
    return validateChallengeRequestWithOrg(
        challengeIssuer, challengeRequest,
        matchingEnrollment ? orgStorageManager_->getOrg(matchingEnrollment->orgId()) : std::nullopt);
}

bool AuthenticationManager::validateChallengeRequestWithOrg(const std::string& challengeIssuer,
                                                            const std::string& challengeRequest,
                                                            const std::optional<Org>& matchingOrg) {
    // The issuer has to match one of the org's two hosts. With org host A and vanity host B, an
    // issuer at B goes on to the token check, while one at C is refused without it. When there is
    // no org there is no host to compare, and the token check alone decides.
    if (matchingOrg && !URLUtil::isSameOrgURL(challengeIssuer, matchingOrg->orgHost) &&
        !URLUtil::isSameOrgURL(challengeIssuer, matchingOrg->vanityOrgHost)) {
        return false;
    }
    // The token check may throw as well as return false. An exception derived from std::exception
    // is logged and counts as a refusal, so it does not reach the caller.
    try {
        return validateToken_(challengeIssuer, challengeRequest);
    } catch (const std::exception& error) {
        VELK_LOG_ERROR(log_, kChallengeRequestEvent, escapedForLog(error.what()));
        return false;
    }
}

// The default for implementations without their own version: it passes on just the account and
// ignores the org record that came with it.
bool AuthenticationManagerProtocol::validateChallengeRequestWithRecords(const std::string& challengeIssuer,
                                                                        const std::string& challengeRequest,
                                                                        const AccountWithRecords& matching) {
    return validateChallengeRequest(challengeIssuer, challengeRequest, matching.account);
}

// Uses the org record that the caller already read, which saves the storage lookup of
// validateChallengeRequest. The record counts only together with an account, so an org without one
// is treated as no org.
bool AuthenticationManager::validateChallengeRequestWithRecords(const std::string& challengeIssuer,
                                                                const std::string& challengeRequest,
                                                                const AccountWithRecords& matching) {
    return validateChallengeRequestWithOrg(challengeIssuer, challengeRequest,
                                           matching.account ? matching.org : std::nullopt);
}

// Refused links and links without either parameter all give an empty result, so callers have to
// test the fields they need. The reason for a refusal goes to the log.
AuthenticationManagerProtocol::ChallengeLink AuthenticationManager::parseAppleEvent(std::string_view eventURL) {
    if (eventURL.empty()) {
        VELK_LOG_ERROR(log_, kAppleEvent, "Event url is nil");
        return {};
    }
    const auto link = platform::UrlReference::parse(eventURL);
    std::optional<std::vector<platform::UrlQueryItem>> items;
    if (link && link->query) {
        platform::UrlComponents query;
        query.setPercentEncodedQuery(*link->query);
        items = query.queryItems();
    }
    // Covers a link that did not parse, one without a query and one whose query has no items.
    // Passing this test also proves that link is set, which the dereferences below rely on.
    if (!items || items->empty()) {
        VELK_LOG_ERROR(log_, kAppleEvent, "Error parsing event URL");
        return {};
    }
    // Both the scheme and the path have to match before any parameter is read.
    if (link->scheme != CUS || link->path != CUS_PATH) {
        VELK_LOG_ERROR(log_, kAppleEvent, escapedForLog(eventURL));
        return {};
    }

    ChallengeLink found;
    // Taken by non-const reference because the values are moved out of the local list.
    for (auto& item : *items) {
        // An item without a value or with an empty one counts as absent and does not clear an
        // earlier one. When a name repeats, the last non-empty value wins: "A", "", "B" gives "B",
        // and "A", "" gives "A".
        if (!item.value || item.value->empty()) continue;
        if (item.name == CUS_CHALLENGE_PARAM_NAME) {
            found.challengeRequest = std::move(item.value);
        } else if (item.name == CUS_LOGINHINT_PARAM_NAME) {
            found.loginHint = std::move(item.value);
        }
    }
    return found;
}

}  // namespace quarnel
