#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/AuthenticationManagerProtocol.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/DevicesSDKWrapperProtocol.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/IdentityStepHandler.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "VelkDeviceSDK/Sources/VelkAuthenticator.h"
#include "VelkDeviceSDK/Sources/VelkBindingEvent.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// Hands every sign-in challenge that reached the application to the device SDK: a loopback request and a
// single-sign-on request through the SDK's binding events, a challenge link as a device-challenge transaction.
// Each step the SDK raises goes to the identity-step handler with the caller's callbacks; each run ends in
// exactly one usage event ("authenticationSuccess" or "authenticationFailure", with its "bindingType") and one
// call of the caller's outcome callback.
//
// Any thread may call it. The SDK calls the step and completion closures on its own queues and the manager
// does not change thread, so callbacks that touch the screen move to the main queue themselves. The closures
// handed to the SDK hold what they need strongly until the SDK is done with them, not the manager itself.
class AuthenticationManager : public AuthenticationManagerProtocol {
public:
    static constexpr std::string_view CUS = "com-velk-authenticator";
    static constexpr std::string_view CUS_PATH = "/deviceChallenge";
    static constexpr std::string_view CUS_CHALLENGE_PARAM_NAME = "challengeRequest";
    static constexpr std::string_view CUS_LOGINHINT_PARAM_NAME = "login_hint";

    // An org's challenge token checked for the issuer; throws the token library's error when it does not pass.
    using TokenValidation = std::function<bool(const std::string& issuer, const std::string& token)>;

    // The services the manager works with, handed in by the composition root (tests hand their own).
    struct Shared {
        std::shared_ptr<velk::sdk::VelkAuthenticator> facade;
        std::shared_ptr<VelkConfigManagerProtocol> configManager;
        std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        TokenValidation validateToken;
        IdentityStepHandler::Shared identitySteps;

        // The given services with the application's own checks: the org's challenge tokens checked against its
        // published keys (cached in the given user defaults), and identity steps that read this machine's names, name new default accounts from the
        // given user records and look for the management hint in the standard hint key store.
        static Shared withApplicationChecks(std::shared_ptr<velk::sdk::VelkAuthenticator> facade,
                                            std::shared_ptr<VelkConfigManagerProtocol> configManager,
                                            std::shared_ptr<MetricsCollectorProtocol> metricsLogger,
                                            std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                            std::shared_ptr<UserDataStorageProtocol> userStorage,
                                            std::shared_ptr<UserDefaultsManagerProtocol> userDefaults);
    };

    // The identity-step handler is made here, with the application's bundle identifier and version; it looks
    // enrollments up through this device-SDK wrapper.
    AuthenticationManager(std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK,
                          std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager,
                          std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                          std::shared_ptr<AccountListProtocol> accountList, Shared shared);

    void handleLoopbackChallenge(velk::sdk::LoopbackParameters parameters, std::string postData, HeaderMap httpHeaders,
                                 std::shared_ptr<Context> baseContext, std::function<void()> success,
                                 LoopbackFailure failure, IdentityStepCallbacks callbacks) override;

    void handleAuthentication(std::string challengeRequest, std::optional<HeaderMap> httpRequestHeaders,
                              std::optional<std::string> loginHint, std::shared_ptr<Context> baseContext,
                              std::function<void()> success, CustomURLFailure failure,
                              IdentityStepCallbacks callbacks) override;

    void handleAuthentication(std::shared_ptr<platform::AuthorizationRequest> request,
                              const BindingEventMaker& bindingEventType, std::shared_ptr<Context> baseContext,
                              IdentityStepCallbacks callbacks, std::function<void()> onSuccess,
                              std::function<void()> onFailure) override;

    bool validateChallengeRequest(const std::string& challengeIssuer, const std::string& challengeRequest,
                                  const std::shared_ptr<VelkAccount>& matchingEnrollment) override;
    bool validateChallengeRequestWithOrg(const std::string& challengeIssuer, const std::string& challengeRequest,
                                         const std::optional<Org>& matchingOrg) override;
    bool validateChallengeRequestWithRecords(const std::string& challengeIssuer, const std::string& challengeRequest,
                                             const AccountWithRecords& matching) override;

    // The link must be "com-velk-authenticator:" then the path "/deviceChallenge" exactly as written (letter
    // case counts, so no host form "com-velk-authenticator://deviceChallenge"), then a query; of the query items
    // "challengeRequest" and "login_hint", percent-decoded, the last non-empty value of each wins.
    ChallengeLink parseAppleEvent(std::string_view eventURL) override;

    const std::shared_ptr<IdentityStepHandler>& identityStepHandler() const { return identityStepHandler_; }

private:
    struct Run;

    // The request's usage context, and the managed signal plug-ins installed into the SDK (logged under logEvent
    // when the SDK is not set up).
    std::shared_ptr<Run> startRun(const std::shared_ptr<Context>& baseContext, const char* bindingType,
                                  const char* logEvent);
    // The SDK's step closure: every step to the identity-step handler.
    velk::sdk::VelkBindingEvent::IdentityStepClosure stepClosure(IdentityStepCallbacks callbacks) const;

    const std::shared_ptr<IdentityStepHandler> identityStepHandler_;
    const std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK_;
    const std::shared_ptr<OrgStorageProtocol> orgStorageManager_;
    const std::shared_ptr<velk::sdk::VelkAuthenticator> facade_;
    const std::shared_ptr<VelkConfigManagerProtocol> configManager_;
    const std::shared_ptr<MetricsCollectorProtocol> metricsLogger_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const TokenValidation validateToken_;
};

}  // namespace quarnel
