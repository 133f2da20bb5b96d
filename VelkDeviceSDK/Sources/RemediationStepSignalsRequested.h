#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignals.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStep.h"
#include "VelkJWT/JSONWebToken.h"

namespace velk::sdk {

// A signal the org asks the application for by name.
enum class VelkRequestedDeviceSignals { deviceAttestation = 0, appManaged = 1 };

// The case of a raw value; no value for any other number.
std::optional<VelkRequestedDeviceSignals> requestedDeviceSignalFromRawValue(int rawValue);
// The case a name gives, ignoring letter case ("DEVICEATTESTATION", "APPMANAGED"); no value for any other text.
std::optional<VelkRequestedDeviceSignals> requestedDeviceSignalFromName(std::string_view name);

// Asks the application for its device signals: the display name, its device identifier and attestations such
// as the management hint.
class RemediationStepSignalsRequested : public RemediationStep {
public:
    // The collected signals, or none.
    using CompletionClosure = platform::OnceCallback<void(std::optional<DeviceSignals>)>;

    // The requested signals are the names that name one, in their order; others are dropped.
    RemediationStepSignalsRequested(const std::optional<std::vector<std::string>>& requestedSignalNames,
                                    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                    Closure defaultProcessClosure, CompletionClosure completionClosure);

    const std::vector<VelkRequestedDeviceSignals>& requestedDeviceSignals() const { return requestedDeviceSignals_; }
    void setRequestedDeviceSignals(std::vector<VelkRequestedDeviceSignals> signals) {
        requestedDeviceSignals_ = std::move(signals);
    }
    const std::string& logEventName() const { return logEventName_; }

    // Logs "Provide method is called" and resumes the transaction with the signals unchanged; first answer only.
    void provide(std::optional<DeviceSignals> signals);

private:
    std::vector<VelkRequestedDeviceSignals> requestedDeviceSignals_;
    CompletionClosure completionClosure_;
    const std::string logEventName_ = "SignalsRequestedEvent";
};

// The signals step as the device challenge raises it: it also carries what a management attestation needs
// from the challenge. The four fields start absent and are filled before the step is handed over.
class VelkIdentityStepSignalsRequestedMacOS : public RemediationStepSignalsRequested {
public:
    using RemediationStepSignalsRequested::RemediationStepSignalsRequested;

    // The values of the challenge's "mdmAttestationIssuers" claim as they stand.
    const std::optional<std::vector<velk::jwt::Json>>& mdmAttestationIssuers() const { return mdmAttestationIssuers_; }
    void setMdmAttestationIssuers(std::optional<std::vector<velk::jwt::Json>> value) {
        mdmAttestationIssuers_ = std::move(value);
    }
    const std::optional<std::string>& nonce() const { return nonce_; }
    void setNonce(std::optional<std::string> value) { nonce_ = std::move(value); }
    const std::optional<std::string>& orgId() const { return orgId_; }
    void setOrgId(std::optional<std::string> value) { orgId_ = std::move(value); }
    const std::optional<std::string>& factorId() const { return factorId_; }
    void setFactorId(std::optional<std::string> value) { factorId_ = std::move(value); }

private:
    std::optional<std::vector<velk::jwt::Json>> mdmAttestationIssuers_;
    std::optional<std::string> nonce_;
    std::optional<std::string> orgId_;
    std::optional<std::string> factorId_;
};

}  // namespace velk::sdk
