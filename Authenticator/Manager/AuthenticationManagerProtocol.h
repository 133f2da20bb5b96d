#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Authenticator/Manager/IdentityStepTypes.h"
#include "Authenticator/Manager/Loopback/HTTPStatusCode.h"
#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "VelkDeviceSDK/Sources/Linux/VelkBindingEventLoopback.h"

namespace platform {
class AuthorizationRequest;
}  // namespace platform

namespace velk::sdk {
class DeviceAuthenticatorError;
class RemediationStepMessage;
class VelkBindingEvent;
class VelkAuthenticator;
}  // namespace velk::sdk

namespace velk::logger {
class VelkLoggerProtocol;
}  // namespace velk::logger

namespace quarnel {

class Context;
class VelkAccount;
struct AccountWithRecords;  // EnrollmentManager.h

using HeaderMap = std::map<std::string, std::string>;

// The callbacks every entry hands on to the identity-step handler while the device SDK runs the challenge.
struct IdentityStepCallbacks {
    std::function<void(std::shared_ptr<UserConsentHandler>)> handleConsent;
    std::function<void(std::shared_ptr<UserVerificationHandler>)> handleUserVerification;
    std::function<void(std::shared_ptr<velk::sdk::RemediationStepMessage>)> handleMessage;
};

// How a single-sign-on request becomes a binding event: the device SDK's factory in the product, a fake in tests.
struct BindingEventMaker {
    std::function<bool(const std::shared_ptr<platform::AuthorizationRequest>&)> isBindingRequest;
    std::function<std::shared_ptr<velk::sdk::VelkBindingEvent>(
        const std::shared_ptr<platform::AuthorizationRequest>&, std::shared_ptr<velk::sdk::VelkAuthenticator>,
        std::shared_ptr<velk::logger::VelkLoggerProtocol>)>
        makeEvent;

    // VelkBindingEventFactory's two class operations.
    static BindingEventMaker deviceSDK();
};

// The one place a sign-in challenge is handed to the device SDK. Each entry reports its outcome exactly once.
class AuthenticationManagerProtocol {
public:
    // Loopback: a failure carries the SDK's error when there is one, a message and the status to answer (400 or 401).
    using LoopbackFailure = std::function<void(std::optional<velk::sdk::DeviceAuthenticatorError>, std::string,
                                               HTTPStatusCode)>;
    using CustomURLFailure = std::function<void(velk::sdk::DeviceAuthenticatorError)>;

    virtual ~AuthenticationManagerProtocol() = default;

    // Loopback entry: the request body as text, decoded once by the request's handler (parameters is
    // LoopbackParameters::decode(postData)) so that it is not decoded again on its way into the SDK, and the
    // request's header fields.
    virtual void handleLoopbackChallenge(velk::sdk::LoopbackParameters parameters, std::string postData,
                                         HeaderMap httpHeaders, std::shared_ptr<Context> baseContext,
                                         std::function<void()> success, LoopbackFailure failure,
                                         IdentityStepCallbacks callbacks) = 0;

    // Custom-URL entry: the compact challenge-request token and the link's login hint. The headers are not passed
    // on.
    virtual void handleAuthentication(std::string challengeRequest, std::optional<HeaderMap> httpRequestHeaders,
                                      std::optional<std::string> loginHint, std::shared_ptr<Context> baseContext,
                                      std::function<void()> success, CustomURLFailure failure,
                                      IdentityStepCallbacks callbacks) = 0;

    // Single-sign-on entry: the request is answered by the SDK's binding event; onSuccess or onFailure only says
    // that the run is over.
    virtual void handleAuthentication(std::shared_ptr<platform::AuthorizationRequest> request,
                                      const BindingEventMaker& bindingEventType,
                                      std::shared_ptr<Context> baseContext, IdentityStepCallbacks callbacks,
                                      std::function<void()> onSuccess, std::function<void()> onFailure) = 0;

    // Issuer check against the stored org record of the matching account, then the token validator. May download
    // the org's keys: never on the main thread.
    virtual bool validateChallengeRequest(const std::string& challengeIssuer, const std::string& challengeRequest,
                                          const std::shared_ptr<VelkAccount>& matchingEnrollment) = 0;
    // The same check for a caller that has read the matching account's org record already (none: no account, or
    // no record, and the issuer check is skipped): the record is not read again.
    virtual bool validateChallengeRequestWithOrg(const std::string& challengeIssuer,
                                                 const std::string& challengeRequest,
                                                 const std::optional<Org>& matchingOrg) = 0;
    // The same check for a caller that found the matching account with its records (AccountWithRecords{}: no
    // account): the org record found with it serves the issuer check, and the store is not read again, so an
    // account that came without its org record is checked as one whose org has none. This default reads the record
    // anew (validateChallengeRequest), for implementations that only have that.
    virtual bool validateChallengeRequestWithRecords(const std::string& challengeIssuer,
                                                     const std::string& challengeRequest,
                                                     const AccountWithRecords& matching);

    struct ChallengeLink {
        std::optional<std::string> challengeRequest;
        std::optional<std::string> loginHint;
    };
    // The challenge and login hint of a link the URL-event dispatcher delivered, as raw text.
    virtual ChallengeLink parseAppleEvent(std::string_view eventURL) = 0;
};

}  // namespace quarnel
