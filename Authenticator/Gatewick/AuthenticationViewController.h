#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Authenticator/Gatewick/BrowserAuthorizationRequest.h"
#include "Authenticator/Manager/AuthenticationManagerProtocol.h"
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/IdentityStepTypes.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepMessage.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// Gatewick's request handler: answers one browser single-sign-on request at a time through the authentication
// manager's single-sign-on entry. It reads the org's challenge token from the request's headers, picks the local
// account of the token's org, has the token validated and hands the request on; the device SDK's binding event
// then answers it. The handler's own answer is only ever a decline. It shows nothing: consent is answered with
// none, and user verification is the SDK's own.
//
// Threads: beginAuthorization runs on the host's request queue (validation may block on the org's keys); the
// consent and user-verification steps hop to the main queue; messages are handled on the SDK's thread.
// currentAccount and transactionId are met by all three and kept under a lock.
class AuthenticationViewController : public std::enable_shared_from_this<AuthenticationViewController> {
public:
    static constexpr const char* kTouchIDCancelErrorDescription = "System authentication is running.";
    // The operation a browser reports when the administrator has removed the extension's configuration.
    static constexpr const char* kConfigurationRemovedOperation = "configurationRemoved";

    // What a request with a readable challenge needs: the application group's stores, the keychain and the
    // device SDK. Made once per process, by the first request that gets that far; a request declined
    // before it (no challenge, an unreadable one) never opens them.
    struct RequestServices {
        std::shared_ptr<AuthenticationManagerProtocol> authenticationManager;
        // The device-SDK wrapper's set-up, run for every request that needs the SDK, with the handler's logger.
        std::function<void(const std::shared_ptr<velk::logger::VelkLoggerProtocol>&)> initializeSDK;
        std::shared_ptr<BiometricManagerProtocol> biometricsManager;
        std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager;
        std::shared_ptr<UserDataStorageProtocol> userDataStorageManager;
        std::shared_ptr<OrgStorageProtocol> orgStorageManager;
        BindingEventMaker bindingEventType = BindingEventMaker::deviceSDK();
    };

    // What every request uses, a declined one too.
    struct Services {
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
        // This process's executable path; none when it cannot be read.
        std::function<std::optional<std::string>()> processPath;
        std::string version;  // "<short version> (<build number>)"
        std::function<RequestServices()> makeRequestServices;
    };

    explicit AuthenticationViewController(Services services);

    // The process's handler over the application group's stores, keychain and device SDK. Build it once per
    // process: its first request that needs them opens the stores and loads the account list.
    static std::shared_ptr<AuthenticationViewController> make();

    void beginAuthorization(const std::shared_ptr<BrowserAuthorizationRequest>& request);
    virtual void handleAuth(const std::shared_ptr<BrowserAuthorizationRequest>& request,
                            UserConsentResult userConsentValue, const std::shared_ptr<Context>& baseContext);
    virtual void uvCancelErrorReporting(const velk::sdk::RemediationStepMessage& messageStep,
                                        const std::string& binding, std::int32_t osstatus,
                                        const std::shared_ptr<const platform::Error>& error,
                                        const std::string& message, const Context* baseContext);
    virtual void updateCurrentAccount(const velk::sdk::AuthenticatorEnrollmentProtocol& enrollment);
    virtual ~AuthenticationViewController() = default;

    std::shared_ptr<VelkAccount> currentAccount() const;
    std::string transactionId() const;

private:
    void setCurrentAccount(std::shared_ptr<VelkAccount> account);
    // An identity step's account: the request's own when the step's enrollment is it, made from the records the
    // request read (its context holds them); any other is read anew (updateCurrentAccount).
    void updateCurrentAccountForStep(const velk::sdk::AuthenticatorEnrollmentProtocol& enrollment,
                                     const std::shared_ptr<Context>& requestContext);
    void handleMessage(const velk::sdk::RemediationStepMessage& step, const std::shared_ptr<Context>& context);
    void handleUserVerification(const std::shared_ptr<UserVerificationHandler>& handler,
                                const std::shared_ptr<Context>& context);
    // A locked-out reader: asks the user to unlock it, and goes on with the step either way.
    void unlockTouchID(const std::shared_ptr<velk::sdk::RemediationStepUserVerification>& step,
                       const std::shared_ptr<Context>& context);
    void trackEvent(UsageEventName name, const EventProperties& properties, const Context* context);

    // Made by the first call, on whichever thread; every later call answers the same services.
    const RequestServices& requestServices();

    const Services services_;
    std::once_flag requestServicesMade_;
    std::optional<RequestServices> requestServices_;  // set once, under requestServicesMade_
    mutable std::mutex mutex_;
    std::shared_ptr<VelkAccount> currentAccount_;  // under mutex_
    std::string transactionId_;                    // under mutex_
};

}  // namespace quarnel
