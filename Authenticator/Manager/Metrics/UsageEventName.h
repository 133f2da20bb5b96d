#pragma once

#include <optional>
#include <string_view>

namespace quarnel {

// The names of the application's usage events; the raw text is what is sent. Six raw texts differ from
// their case names (the key-database errors, the two user-verification updates and the key-remediation event,
// which is spelled "Remedation"); they are kept as the reports have always been named.
enum class UsageEventName {
    loopbackLocalUserNotFound,
    loopbackLocalUserDifferent,
    loopbackExternalIPRequest,
    accountDataMismatch,
    clamshellFlowInitiated,
    clamshellInLoopback,
    installationTypeAppStore,
    installationTypeDeveloperID,
    installationTypeDebug,
    clamshellIORegistryAPI,
    userAddingMultipleAccounts,
    uvFailedWithCancelError,
    quitQNOnRestartScreen,
    appDBKeyCreationError,
    appDBKeyRetrievalError,
    appDBKeyDeletionError,
    encryptionError,
    uvFailedWithCancelErrorTouchIDNotShown,
    uvFailedWithCancelErrorTouchIDNotShownWithPidPath,
    uvFailedWithCancelErrorTouchIDNotShownWithoutPidPath,
    unlockTouchIDInitiated,
    unlockTouchIDSucceeded,
    unlockTouchIDFailed,
    authenticationSuccess,
    authUserConsent,
    authenticationFailure,
    primaryApplicationLaunchSuccess,
    oidcSignInSuccess,
    oidcSignInFailure,
    accountRemovalSuccess,
    accountRemovalFailure,
    accountEnrollmentSuccess,
    accountEnrollmentFailure,
    updatedUVSuccess,
    updatedUVFailure,
    buildType,
    helpLinkClicked,
    touchIdSetupTriggered,
    enrollWithUserVerification,
    enrollWithoutUserVerification,
    orgStorageFailed,
    userStorageFailed,
    errorParsingAppleEvent,
    loopbackChannelInvalid,
    deviceSignals,
    verifyWithoutOpeningLid,
    keyRemediationFlowCompleted,
    configManager,
};

const char* rawValue(UsageEventName name);
// The exact raw text of an event; any other text is none.
std::optional<UsageEventName> usageEventNameFromRawValue(std::string_view text);

}  // namespace quarnel
