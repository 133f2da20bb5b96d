#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/AuthenticationManagerProtocol.h"
#include "Authenticator/Manager/DevicesSDKWrapperProtocol.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/IdentityStepTypes.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/KeychainOpsProtocol.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Platform/DeviceInfo.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignals.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStep.h"
#include "VelkDeviceSDK/Sources/RemediationStepSelectAccount.h"
#include "VelkDeviceSDK/Sources/RemediationStepSignalsRequested.h"
#include "VelkJWT/JSONWebToken.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// The application's one answerer of the questions the device SDK asks while it runs a sign-in challenge. It
// chooses the account and gathers the device signals itself, hands consent and user verification to the caller's
// callbacks wrapped in their holders, passes messages on, and lets the SDK's default run for anything else.
// Every question step is answered exactly once, here or by the callback it went to.
//
// No state of its own between steps; the only lasting effect is an org's default account (see selectAccount).
// It runs on the thread the SDK raises the step on and answers there; the callbacks are called on that thread
// too.
class IdentityStepHandler {
public:
    static constexpr const char* kStepEvent = "Handle Identity Step";
    static constexpr const char* kSignalsEvent = "Device Signals";

    // The services the handler works with, handed in by its maker (tests hand their own).
    struct Shared {
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        // The user records named in the usage context of a newly chosen default account.
        std::shared_ptr<UserDataStorageProtocol> userStorage;
        // The names the device's display name is read from.
        std::shared_ptr<const platform::DeviceInfo> deviceInfo;
        // The key store the management hint's certificates are searched in.
        std::function<std::shared_ptr<KeychainOpsProtocol>()> makeHintKeychain;
    };

    // The management hint's key store: the standard keychain with item-tag suffix "default", readable after the
    // first unlock and in no access group, logging through log and counting through metricsLogger.
    static std::shared_ptr<KeychainOpsProtocol> makeStandardHintKeychain(
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log, std::shared_ptr<MetricsCollectorProtocol> metricsLogger);

    IdentityStepHandler(std::string bundleId, std::string applicationVersion,
                        std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager,
                        std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                        std::shared_ptr<AccountListProtocol> accountList,
                        std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK, Shared shared);

    void handleIdentityStep(const std::shared_ptr<velk::sdk::RemediationStep>& identityStep,
                            const IdentityStepCallbacks& callbacks);

    // The display name and, when the org asked for it and a certificate of one of its issuers is on this device,
    // the management hint. None when no signal was requested.
    std::optional<velk::sdk::DeviceSignals> prepareDeviceSignals(
        const std::optional<std::vector<velk::sdk::VelkRequestedDeviceSignals>>& requestedSignals,
        const std::optional<std::vector<velk::jwt::Json>>& mdmAttestationIssuers,
        const std::optional<std::string>& nonce, const std::optional<std::string>& orgId,
        const std::optional<std::string>& factorId);

    const std::string& bundleId() const { return bundleId_; }
    const std::string& applicationVersion() const { return applicationVersion_; }

private:
    void selectAccount(velk::sdk::RemediationStepSelectAccount& step);
    // The enrollment of the account's user; null when the device has none.
    std::shared_ptr<velk::sdk::AuthenticatorEnrollmentProtocol> enrollmentOf(const std::string& userId);
    // Makes the account the org's default and has the account list reload in the background.
    void storeDefaultAccount(const std::string& orgId, const VelkAccount& chosen);
    std::string displayName() const;

    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::string bundleId_;
    const std::string applicationVersion_;
    const std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager_;
    const std::shared_ptr<OrgStorageProtocol> orgStorageManager_;
    const std::shared_ptr<AccountListProtocol> accountList_;
    const std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK_;
    const std::shared_ptr<UserDataStorageProtocol> userStorage_;
    const std::shared_ptr<const platform::DeviceInfo> deviceInfo_;
    const std::function<std::shared_ptr<KeychainOpsProtocol>()> makeHintKeychain_;
};

}  // namespace quarnel
