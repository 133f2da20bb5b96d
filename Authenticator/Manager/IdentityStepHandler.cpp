/*
 * Answers the steps the device SDK raises during a sign-in by finding the step's concrete type and
 * taking the matching branch. Account selection and device signals are answered here on the spot,
 * while consent, user verification and messages go to the caller's callbacks. Account selection
 * joins two views of the same users: the application's accounts, filtered by org, and the SDK's
 * enrollments, looked up by user id. Choosing among several accounts can write a default into the
 * org's record, which later selections then read.
 */
#include "Authenticator/Manager/IdentityStepHandler.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Authenticator/Manager/Storage/ManagementSignalManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Authenticator/Utils/Logger.h"
#include "Platform/Dispatch.h"
#include "Platform/Json.h"
#include "Platform/RoadProbe.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/Linux/VelkUnmanagedDeviceSignals.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepMessage.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"
#include "VelkDeviceSDK/Sources/RemediationStepUserVerification.h"
#include "VelkDeviceSDK/Sources/SignedNonceChallenge.h"

namespace quarnel {

namespace {

using velk::sdk::AuthenticatorEnrollmentProtocol;

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be. Bytes are converted one at a time, so multi-byte characters are not
// treated as letters.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return text;
}

// The first non-empty piece of the text split at "@": the whole text without one, empty when every piece is.
std::string localPart(const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        // For "@ann@x" the first piece is empty (start 0, end 0), the next runs from 1 to 4 and
        // gives "ann". Without a further "@" the end is the text's size, and the following start
        // lies past it and stops the loop.
        const auto end = std::min(text.find('@', start), text.size());
        if (end > start) return text.substr(start, end - start);
        start = end + 1;
    }
    return {};
}

// Whether the account is the one a login hint names. A hint with "@" must equal the user name or the e-mail
// address; one without is compared with their parts before the "@". Letter case does not count.
bool matchesLoginHint(const VelkAccount& account, const std::string& hint, bool hintHasAt) {
    // The hint has to arrive in lower case, since the account's side alone is converted here. The
    // hint "ann" matches the user name "Ann@x", while "ann@x" does not match a user name of just
    // "ann".
    auto userName = lowercased(account.userName());
    auto userEmail = lowercased(account.userEmail());
    if (!hintHasAt) {
        userName = localPart(userName);
        userEmail = localPart(userEmail);
    }
    return userName == hint || userEmail == hint;
}

const char* signalName(velk::sdk::VelkRequestedDeviceSignals signal) {
    switch (signal) {
        case velk::sdk::VelkRequestedDeviceSignals::deviceAttestation:
            return "deviceAttestation";
        case velk::sdk::VelkRequestedDeviceSignals::appManaged:
            return "appManaged";
    }
    return "unknown";
}

}  // namespace

std::shared_ptr<KeychainOpsProtocol> IdentityStepHandler::makeStandardHintKeychain(
    std::shared_ptr<velk::logger::VelkLoggerProtocol> log, std::shared_ptr<MetricsCollectorProtocol> metricsLogger) {
    return std::make_shared<KeychainManager>("default", platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
                                             EncryptionType::eceisAESGCM, std::nullopt, nullptr, std::move(log),
                                             std::move(metricsLogger));
}

IdentityStepHandler::IdentityStepHandler(std::string bundleId, std::string applicationVersion,
                                         std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager,
                                         std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                                         std::shared_ptr<AccountListProtocol> accountList,
                                         std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK, Shared shared)
    : log_(std::move(shared.log)),
      bundleId_(std::move(bundleId)),
      applicationVersion_(std::move(applicationVersion)),
      enrollmentManager_(std::move(enrollmentManager)),
      orgStorageManager_(std::move(orgStorageManager)),
      accountList_(std::move(accountList)),
      devicesSDK_(std::move(devicesSDK)),
      userStorage_(std::move(shared.userStorage)),
      deviceInfo_(std::move(shared.deviceInfo)),
      makeHintKeychain_(std::move(shared.makeHintKeychain)) {}

void IdentityStepHandler::handleIdentityStep(const std::shared_ptr<velk::sdk::RemediationStep>& identityStep,
                                             const IdentityStepCallbacks& callbacks) {
    platform::road_probe::mark("steps: identity step");
    if (!identityStep) return;
    // The first type that fits wins and the branch returns, so one step is not handled twice.
    // Selection and signals are answered before this call returns, so a raw pointer is enough;
    // consent and verification use shared casts because their holder may be kept after the call.
    if (auto* selection = dynamic_cast<velk::sdk::RemediationStepSelectAccount*>(identityStep.get())) {
        selectAccount(*selection);
        return;
    }
    if (auto* signals = dynamic_cast<velk::sdk::VelkIdentityStepSignalsRequestedMacOS*>(identityStep.get())) {
        signals->provide(prepareDeviceSignals(signals->requestedDeviceSignals(), signals->mdmAttestationIssuers(),
                                              signals->nonce(), signals->orgId(), signals->factorId()));
        return;
    }
    if (auto consent = std::dynamic_pointer_cast<velk::sdk::RemediationStepUserConsent>(identityStep)) {
        // A challenge that is not a signed nonce, or that carries no mediation type, reaches the
        // callback as unknown.
        std::optional<velk::sdk::_UserMediationType> mediation;
        if (const auto signedNonce =
                std::dynamic_pointer_cast<velk::sdk::SignedNonceChallengeProtocol>(consent->challenge())) {
            mediation = signedNonce->userMediation();
        }
        auto holder = std::make_shared<UserConsentHandler>(
            UserConsentHandler{consent, mediation.value_or(velk::sdk::_UserMediationType::unknown)});
        if (callbacks.handleConsent) callbacks.handleConsent(std::move(holder));
        return;
    }
    if (auto verification = std::dynamic_pointer_cast<velk::sdk::RemediationStepUserVerification>(identityStep)) {
        auto holder = std::make_shared<UserVerificationHandler>(
            UserVerificationHandler{verification, verification->userVerificationType()});
        if (callbacks.handleUserVerification) callbacks.handleUserVerification(std::move(holder));
        return;
    }
    if (auto message = std::dynamic_pointer_cast<velk::sdk::RemediationStepMessage>(identityStep)) {
        if (callbacks.handleMessage) callbacks.handleMessage(std::move(message));
        return;
    }
    // Any type not matched above gets the SDK's own default handling.
    identityStep->process();
}

// Decides in a fixed order: the login hint, a lone enrollment, the org's stored default, then the
// first local account of the org. Each stage either answers and returns or leaves the question to
// the next, so moving a stage changes which account signs in.
void IdentityStepHandler::selectAccount(velk::sdk::RemediationStepSelectAccount& step) {
    const auto& found = step.foundAuthenticators();
    if (found.empty() || !found.front()) {
        VELK_LOG_ERROR(log_, kStepEvent, "No authenticator found by SDK");
        // With no enrollment to take the org from there is nothing to choose between, so the SDK's
        // default runs instead of an answer of null.
        step.process();
        return;
    }
    // The first enrollment's org stands for the whole step; local accounts of other orgs are not
    // considered below.
    const std::string orgId = found.front()->organization().id;

    std::vector<std::shared_ptr<VelkAccount>> candidates;
    for (auto& account : enrollmentManager_->getAccounts()) {
        if (account && account->orgId() == orgId) candidates.push_back(std::move(account));
    }

    if (const auto& loginHint = step.loginHint()) {
        const auto hint = lowercased(*loginHint);
        const bool hasAt = hint.find('@') != std::string::npos;
        std::vector<std::shared_ptr<VelkAccount>> matches;
        for (const auto& candidate : candidates) {
            if (matchesLoginHint(*candidate, hint, hasAt)) matches.push_back(candidate);
        }
        // A hint that matches nobody is answered with null rather than passed to the later stages,
        // which could otherwise sign in an account other than the one asked for.
        if (matches.empty()) {
            VELK_LOG_INFO(log_, kStepEvent, "Login hint is provided but no matched account, return nil");
            step.select(nullptr);
            return;
        }
        if (matches.size() == 1) {
            VELK_LOG_INFO(log_, kStepEvent, "Login hint is provided and one matched account found");
            step.select(enrollmentOf(matches.front()->userId()));
            return;
        }
        // Several accounts answer to the hint: it decides nothing.
    }

    // The SDK's single enrollment is used without a lookup, provided a local account belongs to
    // its org. This comes before the default account, so a stored default is not consulted here.
    if (found.size() == 1) {
        step.select(candidates.empty() ? nullptr : found.front());
        return;
    }

    if (const auto org = orgStorageManager_->getOrg(orgId); org && org->defaultAccountUserId) {
        // A default whose user has no enrollment on this device is passed over, and the choice
        // falls to the local accounts.
        if (auto enrollment = enrollmentOf(*org->defaultAccountUserId)) {
            VELK_LOG_INFO(log_, kStepEvent, "No login hint, select the default account");
            step.select(std::move(enrollment));
            return;
        }
    }

    if (!candidates.empty()) {
        // This is the first account in the order getAccounts returned. It is stored as the default
        // when there were others to choose from, so the next selection can reuse it; a sole
        // candidate needs no record.
        const auto& chosen = *candidates.front();
        auto enrollment = enrollmentOf(chosen.userId());
        if (candidates.size() > 1) storeDefaultAccount(orgId, chosen);
        VELK_LOG_INFO(log_, kStepEvent, "No login hint, no default account, select a random account");
        step.select(std::move(enrollment));
        return;
    }

    VELK_LOG_INFO(log_, kStepEvent, "No login hint, no local account found, return nil");
    step.select(nullptr);
}

std::shared_ptr<AuthenticatorEnrollmentProtocol> IdentityStepHandler::enrollmentOf(const std::string& userId) {
    return devicesSDK_->enrollment(userId);
}

void IdentityStepHandler::storeDefaultAccount(const std::string& orgId, const VelkAccount& chosen) {
    VELK_LOG_INFO(log_, kStepEvent, "Set the random account selected as default account");
    // The context is passed to storeOrg by address and lives until this function ends. Its org is
    // read before the change, so it holds the record as it was without the new default.
    const Context context(std::make_shared<Scenario>(ScenarioName::handleIdentityStep),
                          orgStorageManager_->getOrg(chosen.orgId()), userStorage_->getUser(chosen.userId()));
    // The record is read, changed in one field and stored whole, which keeps its other fields.
    // Without a record nothing is stored, though the reload below is still queued.
    if (auto org = orgStorageManager_->getOrg(orgId)) {
        org->defaultAccountUserId = chosen.userId();
        orgStorageManager_->storeOrg(orgId, *org, &context);
    }
    // The task captures its own reference to the account list rather than the handler, so it can
    // run after the handler is gone.
    platform::DispatchQueue::global(platform::QualityOfService::background)->async([accountList = accountList_] {
        if (accountList) accountList->reloadAccounts();
    });
}

std::string IdentityStepHandler::displayName() const {
    // The first name that has a value wins, and the constant at the end means there is a name even
    // when the device reports none.
    if (auto pretty = deviceInfo_->prettyHostname()) return *pretty;
    if (auto host = deviceInfo_->localHostName()) return *host;
    return velk::sdk::VelkUnmanagedDeviceSignals::kFallbackDisplayName;
}

std::optional<velk::sdk::DeviceSignals> IdentityStepHandler::prepareDeviceSignals(
    const std::optional<std::vector<velk::sdk::VelkRequestedDeviceSignals>>& requestedSignals,
    const std::optional<std::vector<velk::jwt::Json>>& mdmAttestationIssuers, const std::optional<std::string>& nonce,
    const std::optional<std::string>& orgId, const std::optional<std::string>& factorId) {
    // An empty request counts as no request. Past this point a result is returned even if each
    // signal is skipped, and it then carries the display name alone.
    if (!requestedSignals || requestedSignals->empty()) return std::nullopt;

    velk::sdk::DeviceSignals signals(displayName());
    for (const auto signal : *requestedSignals) {
        // No value is gathered for this signal; it is logged and the loop goes on to the next one.
        if (signal == velk::sdk::VelkRequestedDeviceSignals::appManaged) {
            VELK_LOG_ERROR(log_, kSignalsEvent, signalName(signal));
            continue;
        }
        // A hint needs the issuers, the nonce, the org id and the factor id. The two checks differ
        // in what they log, and either one skips this signal without ending the loop.
        if (!mdmAttestationIssuers || !nonce) {
            VELK_LOG_ERROR(log_, kSignalsEvent,
                           "Management hint can not be created as did not recieve required claims from server");
            continue;
        }
        if (!orgId || !factorId) {
            VELK_LOG_ERROR(log_, kSignalsEvent,
                           "Management hint cannot be created as nonce/orgId/factorId was not recieved");
            continue;
        }
        std::vector<platform::Value> issuers;
        issuers.reserve(mdmAttestationIssuers->size());
        for (const auto& issuer : *mdmAttestationIssuers) issuers.push_back(platform::json::toValue(issuer));
        // The key store is made anew for each attestation request, so makeHintKeychain must have
        // been set; calling an empty std::function throws.
        ManagementSignalManager hintMaker(std::move(issuers), *nonce, *orgId, *factorId, makeHintKeychain_(),
                                          orgStorageManager_, log_, platform::Clock::system(),
                                          ManagementSignalManager::certificateValidityStart);
        if (auto hint = hintMaker.prepareManagementHint()) {
            // Assigned rather than appended, so a repeated request replaces the earlier hint. When
            // no hint is available the field stays as it was.
            signals.deviceAttestation = velk::sdk::_VelkCodableArbitaryType::Dictionary{{"managementHint", *hint}};
        } else {
            VELK_LOG_INFO(log_, kSignalsEvent, "Management hint is not available");
        }
    }
    return signals;
}

}  // namespace quarnel
