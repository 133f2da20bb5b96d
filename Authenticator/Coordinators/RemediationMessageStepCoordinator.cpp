/*
 * Turns a sign-in message from the device SDK into a stored warning sign or a series of usage
 * events. handleMessageStep picks the path by the kind of security error: a corrupted key goes to
 * recordKeyCorruption, a general encryption error to handleGeneralEncryptionError. The second path
 * sends a first event at once, asks for the lid's state, and leaves the more exact events to
 * reportUnshownPrompt when the answer comes. That later half works on copies of the services and
 * facts, so it does not need the coordinator to be alive still.
 */
#include "Authenticator/Coordinators/RemediationMessageStepCoordinator.h"

#include <utility>

#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepMessage.h"

// Qt's headers after the device SDK's, which name a member "signals".
#include "Authenticator/View/Recovery/RecoveryViews.h"
#include "Authenticator/View/ScreenPresenter.h"

namespace quarnel {

namespace {

using velk::sdk::SecurityError;

constexpr const char* kRemediationStepEventName = "Loopback";
// The same word RequestFacts uses for its defaults, so a missing value reads alike throughout the
// reports.
constexpr const char* kNil = "nil";
// Cancel reports always name this label, whichever door the sign-in came through.
constexpr const char* kSystemAuthenticationLabel = "Loopback";

// The "value" of a cancel report: the label and the reason, as "Loopbackerror(-4)".
std::string reportValue(const std::string& label, const std::string& reason) {
    return label + "error(" + reason + ")";
}

using RequestFacts = RemediationMessageStepCoordinator::RequestFacts;

// A message without a challenge keeps all the defaults, and a missing URL or name leaves just that
// one field at "nil".
RequestFacts requestFacts(const velk::sdk::RemediationStepMessage& message) {
    RequestFacts facts;
    const auto& challenge = message.challenge();
    if (!challenge) return facts;
    if (const auto url = challenge->originURL()) facts.orgURL = url->string();
    if (const auto name = challenge->appInstanceName()) facts.appName = *name;
    // Written the way an optional prints: the id abc is reported as Optional("abc"), while a
    // message without a challenge gives a plain nil.
    facts.transactionID = "Optional(" + velk::sdk::rendering::quoted(challenge->transactionId()) + ")";
    return facts;
}

// The text for the log line. Each field is a two-way choice: any type other than information
// prints as nonFatalError, and any reason other than the user's cancel prints as
// userVerificationKeyCorruptedOrMissing, so a further enum value would need its own branch here.
std::string printed(const velk::sdk::RemediationStepMessage& message) {
    const auto type =
        message.messageType() == velk::sdk::RemediationStepMessageType::information ? "information" : "nonFatalError";
    const auto reason =
        message.reasonType() == velk::sdk::RemediationStepMessageReasonType::userVerificationCancelledByUser
            ? "userVerificationCancelledByUser"
            : "userVerificationKeyCorruptedOrMissing";
    return std::string("RemediationStepMessage(type: ") + type + ", reason: " + reason + ")";
}

}  // namespace

RemediationMessageStepCoordinator::RemediationMessageStepCoordinator(
    Services services, std::shared_ptr<velk::sdk::RemediationStepMessage> message, std::shared_ptr<VelkAccount> account,
    std::shared_ptr<Context> context, std::string binding)
    : services_(std::move(services)),
      message_(std::move(message)),
      account_(std::move(account)),
      context_(std::move(context)),
      binding_(std::move(binding)) {}

// A missing step, a step without an error, an error that is not a security error and any other
// kind of security error are all ignored without a log entry.
void RemediationMessageStepCoordinator::handleMessageStep(std::shared_ptr<velk::sdk::RemediationStepMessage> step) {
    if (!step || !step->error()) return;
    const auto* securityError = step->error()->securityErrorValue();
    if (!securityError) return;
    switch (securityError->kind()) {
        case SecurityError::Kind::generalEncryptionError:
            handleGeneralEncryptionError(*step, securityError->status(), securityError->error(),
                                         securityError->message());
            return;
        case SecurityError::Kind::keyCorrupted:
            recordKeyCorruption();
            return;
        default:
            return;
    }
}

void RemediationMessageStepCoordinator::recordKeyCorruption() {
    if (!account_) return;
    const auto org = services_.orgStorage->getOrg(account_->orgId());
    // No record or no setting counts as preferred: the weaker sign, which the user may have dismissed.
    const bool required =
        org && org->uvSetting && org->uvSetting->kind() == velk::sdk::UserVerificationPolicySetting::Kind::required;
    // The required sign is added without regard to an earlier dismissal; the preferred one goes
    // through the call that respects it.
    if (required) {
        services_.userDataStorage->addCurrentWarningSign(account_->userId(), WarningSign::requiredUVNotEnabled,
                                                         context_.get());
    } else {
        services_.userDataStorage->addWarningSignIfNotIgnored(account_->userId(), WarningSign::preferredUVNotEnabled,
                                                              context_.get());
    }
}

void RemediationMessageStepCoordinator::handleGeneralEncryptionError(
    const velk::sdk::RemediationStepMessage& message, std::int32_t osstatus,
    const std::shared_ptr<const platform::Error>& error, const std::string& /*msg*/) {
    // The code alone is not enough, since the same number in another error domain means something
    // else. Domain and code must both match before anything is logged or sent.
    if (!error || error->domain() != platform::kLAErrorDomain || error->code() != platform::LAErrorSystemCancel) return;

    const auto facts = requestFacts(message);
    const std::string orgID = account_ ? account_->orgId() : kNil;
    // Shared, because the lid's callback below still uses it after this method has returned.
    const auto context = std::make_shared<const Context>(ScenarioName::uvCancelErrorReporting, context_.get());
    VELK_LOG_ERROR(services_.log, kRemediationStepEventName,
                   "Failed during " + binding_ + " for transactionID: " + facts.transactionID +
                       " Status: " + std::to_string(osstatus) + " Error: " + velk::sdk::rendering::error(*error) +
                       " Message: " + printed(message));
    // Sent before the lid is read, so the cancel is reported whatever becomes of that read. With
    // the binding "CUS" the value is "CUSerror(-4)".
    sendCancelReport(services_, orgID, *context, UsageEventName::uvFailedWithCancelError,
                     {{"value", reportValue(binding_, "-4")}});

    // The lid waits on the system bus: read where it may wait, and the rest of the report follows on the main queue.
    services_.biometricsManager->readClamshellMode(
        context, [services = services_, binding = binding_, facts, orgID, context,
                  cancelText = error->description()](bool clamshell) {
            reportUnshownPrompt(services, binding, facts, orgID, *context, clamshell, cancelText);
        });
}

// Chooses one cause in a fixed order: a closed lid, then the system's own authentication, then
// neither. A closed lid ends the search even when the error text names the system's
// authentication. Static, so it cannot touch members of a coordinator that may be gone by now.
void RemediationMessageStepCoordinator::reportUnshownPrompt(const Services& services, const std::string& binding,
                                                            const RequestFacts& facts, const std::string& orgID,
                                                            const Context& context, bool clamshell,
                                                            const std::string& cancelText) {
    // Captures by reference, which holds because it is called only while this method runs.
    const auto send = [&](UsageEventName name, EventProperties properties) {
        sendCancelReport(services, orgID, context, name, std::move(properties));
    };
    // With the binding "Loopback" the value is "Loopbackerror(Clamshell -4)". This is the second
    // event of the same name for one cancel, so the value, not the name, tells the two apart.
    if (clamshell) {
        send(UsageEventName::uvFailedWithCancelError, {{"value", reportValue(binding, "Clamshell -4")}});
        return;
    }
    // The error code is the same in both remaining cases, so only the exact text separates them.
    // If the wording changed on one side, these cancels would be reported by the last path
    // instead.
    if (cancelText == kSystemAuthenticationRunning) {
        send(UsageEventName::uvFailedWithCancelError,
             {{"value", reportValue(kSystemAuthenticationLabel, "Sys Auth running -4")}});
        return;
    }

    // The prompt was never shown although no other authentication was running.
    const auto path = services.ownExecutablePath ? services.ownExecutablePath() : std::nullopt;
    // An empty ownExecutablePath function counts the same as a path that cannot be read.
    EventProperties details{{"value", reportValue(binding, "Single transaction -4")},
                            {"orgURL", facts.orgURL},
                            {"AppName", facts.appName},
                            {"transactionID", facts.transactionID}};
    // A copy, so that pidPath goes out with the first event only. For the path /a/b that event
    // carries pidPath "/a/b" and the WithPidPath event follows without it; with no path it carries
    // "nil" and the WithoutPidPath event follows.
    auto withPath = details;
    withPath["pidPath"] = path.value_or(kNil);
    send(UsageEventName::uvFailedWithCancelErrorTouchIDNotShown, withPath);
    if (path) {
        send(UsageEventName::uvFailedWithCancelErrorTouchIDNotShownWithPidPath, details);
        return;
    }
    send(UsageEventName::uvFailedWithCancelErrorTouchIDNotShownWithoutPidPath, details);
    // Asking for a restart does not help on current systems, which end such prompts themselves.
    VELK_LOG_ERROR(services.log, kRemediationStepEventName,
                   "Not showing Quit dialogue as OS is Monterey and above. Failed during " + binding +
                       " for transactionID: " + facts.transactionID);
}

void RemediationMessageStepCoordinator::sendCancelReport(const Services& services, const std::string& orgID,
                                                         const Context& context, UsageEventName name,
                                                         EventProperties properties) {
    // Set last, so it replaces an orgID that a caller may have put among the properties.
    properties["orgID"] = orgID;
    services.metricsLogger->trackEvent(name, "error", properties, &context);
}

void RemediationMessageStepCoordinator::showRestartScreen() {
    auto viewModel = std::make_shared<RestartQuarnelViewModel>(services_.application, services_.workspace,
                                                               services_.log, services_.metricsLogger);
    pushViewFromNib<RestartQuarnelView>(*services_.mainWindow, std::move(viewModel));
}

}  // namespace quarnel
