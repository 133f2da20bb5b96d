/*
 * Maps each usage event name to the text it is sent under, and such a text back to its name. Both
 * directions read one constant table, so they cannot drift apart. The overload of trackEvent()
 * that takes a UsageEventName calls rawValue() and passes the text on to the collector, which
 * makes these texts the event names the usage reporter receives.
 */
#include "Authenticator/Manager/Metrics/UsageEventName.h"

#include "Authenticator/Utils/RawValueTable.h"

namespace quarnel {

namespace {

// The texts are written out because they cannot be derived from the enumerators: updatedUVSuccess
// is sent as "updateUVSuccess", and appDBKeyCreationError as "appDBKey:Creation:Error". Changing a
// text changes the name under which the event is reported, while renaming an enumerator does not.
// The 48 is the number of rows, so it has to change together with the list. No text occurs twice,
// which gives the reverse lookup a single answer. Being constexpr, the table is ready before any
// code runs and can be read from several threads without a lock.
constexpr RawValueTable<UsageEventName, 48> kUsageEventNameRawValues({{
    {UsageEventName::loopbackLocalUserNotFound, "loopbackLocalUserNotFound"},
    {UsageEventName::loopbackLocalUserDifferent, "loopbackLocalUserDifferent"},
    {UsageEventName::loopbackExternalIPRequest, "loopbackExternalIPRequest"},
    {UsageEventName::accountDataMismatch, "accountDataMismatch"},
    {UsageEventName::clamshellFlowInitiated, "clamshellFlowInitiated"},
    {UsageEventName::clamshellInLoopback, "clamshellInLoopback"},
    {UsageEventName::installationTypeAppStore, "installationTypeAppStore"},
    {UsageEventName::installationTypeDeveloperID, "installationTypeDeveloperID"},
    {UsageEventName::installationTypeDebug, "installationTypeDebug"},
    {UsageEventName::clamshellIORegistryAPI, "clamshellIORegistryAPI"},
    {UsageEventName::userAddingMultipleAccounts, "userAddingMultipleAccounts"},
    {UsageEventName::uvFailedWithCancelError, "uvFailedWithCancelError"},
    {UsageEventName::quitQNOnRestartScreen, "quitQNOnRestartScreen"},
    {UsageEventName::appDBKeyCreationError, "appDBKey:Creation:Error"},
    {UsageEventName::appDBKeyRetrievalError, "appDBKey:Retrieval:Error"},
    {UsageEventName::appDBKeyDeletionError, "appDBKey:Deletion:Error"},
    {UsageEventName::encryptionError, "encryptionError"},
    {UsageEventName::uvFailedWithCancelErrorTouchIDNotShown, "uvFailedWithCancelErrorTouchIDNotShown"},
    {UsageEventName::uvFailedWithCancelErrorTouchIDNotShownWithPidPath,
     "uvFailedWithCancelErrorTouchIDNotShownWithPidPath"},
    {UsageEventName::uvFailedWithCancelErrorTouchIDNotShownWithoutPidPath,
     "uvFailedWithCancelErrorTouchIDNotShownWithoutPidPath"},
    {UsageEventName::unlockTouchIDInitiated, "unlockTouchIDInitiated"},
    {UsageEventName::unlockTouchIDSucceeded, "unlockTouchIDSucceeded"},
    {UsageEventName::unlockTouchIDFailed, "unlockTouchIDFailed"},
    {UsageEventName::authenticationSuccess, "authenticationSuccess"},
    {UsageEventName::authUserConsent, "authUserConsent"},
    {UsageEventName::authenticationFailure, "authenticationFailure"},
    {UsageEventName::primaryApplicationLaunchSuccess, "primaryApplicationLaunchSuccess"},
    {UsageEventName::oidcSignInSuccess, "oidcSignInSuccess"},
    {UsageEventName::oidcSignInFailure, "oidcSignInFailure"},
    {UsageEventName::accountRemovalSuccess, "accountRemovalSuccess"},
    {UsageEventName::accountRemovalFailure, "accountRemovalFailure"},
    {UsageEventName::accountEnrollmentSuccess, "accountEnrollmentSuccess"},
    {UsageEventName::accountEnrollmentFailure, "accountEnrollmentFailure"},
    {UsageEventName::updatedUVSuccess, "updateUVSuccess"},
    {UsageEventName::updatedUVFailure, "updateUVFailure"},
    {UsageEventName::buildType, "buildType"},
    {UsageEventName::helpLinkClicked, "helpLinkClicked"},
    {UsageEventName::touchIdSetupTriggered, "touchIdSetupTriggered"},
    {UsageEventName::enrollWithUserVerification, "enrollWithUserVerification"},
    {UsageEventName::enrollWithoutUserVerification, "enrollWithoutUserVerification"},
    {UsageEventName::orgStorageFailed, "orgStorageFailed"},
    {UsageEventName::userStorageFailed, "userStorageFailed"},
    {UsageEventName::errorParsingAppleEvent, "errorParsingAppleEvent"},
    {UsageEventName::loopbackChannelInvalid, "loopbackChannelInvalid"},
    {UsageEventName::deviceSignals, "deviceSignals"},
    {UsageEventName::verifyWithoutOpeningLid, "verifyWithoutOpeningLid"},
    {UsageEventName::keyRemediationFlowCompleted, "keyRemedationFlowCompleted"},
    {UsageEventName::configManager, "configManager"},
}});

}  // namespace

// trackEvent() makes a std::string from this pointer, which must therefore not be null; a new
// enumerator needs its row in the table before it is tracked.
const char* rawValue(UsageEventName name) {
    return kUsageEventNameRawValues.rawValue(name);
}

// The text to pass is the one in the table, not the enumerator's spelling: "updateUVFailure"
// stands for updatedUVFailure, while "updatedUVFailure" is in no row. The result is optional
// because a text may belong to no event, so callers must test it before use.
std::optional<UsageEventName> usageEventNameFromRawValue(std::string_view text) {
    return kUsageEventNameRawValues.fromRawValue(text);
}

}  // namespace quarnel
